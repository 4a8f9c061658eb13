// One open descriptor, shared by the object that owns it and by every call
// that is using it at the moment. The descriptor is closed when the last
// reference goes, never earlier: a close by one thread while another thread
// is inside send or recv cannot free the number for reuse under that call.
#ifndef TARQUEN_NET_SOCKET_HANDLE_H
#define TARQUEN_NET_SOCKET_HANDLE_H

#include "base/ref_counted.h"

class CTqSocketHandle : public CTqRefCounted<CTqSocketHandle> {
  public:
    // A handle that owns fd, with one reference; null when memory is out, in
    // which case fd has been closed.
    static CTqSocketHandle* Adopt(int fd);

    int Fd() const { return m_fd; }

  private:
    friend class CTqRefCounted<CTqSocketHandle>;

    explicit CTqSocketHandle(int fd) : m_fd(fd) {}
    // Closes the descriptor. errno is kept, so the caller of the call that
    // dropped the last reference can still read that call's error.
    ~CTqSocketHandle();

    const int m_fd;
};

using CTqSocketRef = CTqRef<CTqSocketHandle>;

#endif
