// A socket watched by an event loop. It holds the socket's descriptor open
// for as long as it is watched, so that the number on the poller never comes
// to name another socket, also when the socket is closed meanwhile (closing
// shuts it down, which the loop sees, and the watch lets it go).
//
// Thread rule: its loop's thread, but for Start, which may come first on any.
#ifndef TARQUEN_NET_SOCKET_WATCH_H
#define TARQUEN_NET_SOCKET_WATCH_H

#include "base/ref_counted.h"
#include "net/event_loop.h"
#include "tarquen/basic_socket.h"

class CTqSocketHandle;

class CTqSocketWatch {
  public:
    // handler(context, events) runs on the loop for each report.
    CTqSocketWatch(void (*handler)(void* context, unsigned events), void* context);
    ~CTqSocketWatch();  // stops watching
    CTqSocketWatch(const CTqSocketWatch&) = delete;
    CTqSocketWatch& operator=(const CTqSocketWatch&) = delete;

    // Makes socket's calls return EAGAIN instead of waiting, and watches it
    // on loop for events (kTqReadable, kTqWritable; 0 for hang-ups only).
    // Returns 0, ESHUTDOWN for a closed socket, or an errno value.
    int Start(CTqEventLoop* loop, CBasicSocket* socket, unsigned events);
    // Watches for events instead. Returns 0 or an errno value.
    int Change(unsigned events);
    // Takes the socket off the poller and lets its descriptor go.
    void Stop();

  private:
    CTqEventLoop::CWatch m_watch;
    CTqEventLoop* m_loop = nullptr;
    CTqRef<CTqSocketHandle> m_handle;
};

#endif
