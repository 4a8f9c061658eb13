// A descriptor kept in reserve for a listening socket, so that a process out
// of descriptors can still take waiting connections off the backlog and close
// them: their clients are refused at once instead of being left hanging.
#ifndef TARQUEN_NET_SPARE_DESCRIPTOR_H
#define TARQUEN_NET_SPARE_DESCRIPTOR_H

#include "tarquen/basic_socket.h"

class CTqSpareDescriptor {
  public:
    CTqSpareDescriptor() = default;  // holds no descriptor until Reserve
    ~CTqSpareDescriptor();           // closes the spare, if any
    CTqSpareDescriptor(const CTqSpareDescriptor&) = delete;
    CTqSpareDescriptor& operator=(const CTqSpareDescriptor&) = delete;

    // Opens the spare if there is none (none when the process has no
    // descriptor left; Shed tries again).
    void Reserve();

    // Frees the spare, accepts one connection on listening and closes it at
    // once, then takes the spare again. Returns 0 when a connection was shed,
    // else the errno value of the failed accept (EMFILE again when there was
    // no spare to free). Blocks in accept when no connection waits.
    // Thread rule: one thread at a time, the listening socket's acceptor.
    int Shed(CBasicSocket* listening);

  private:
    int m_fd = -1;
};

#endif
