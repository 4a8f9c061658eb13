/*
 * Ties a descriptor's lifetime to a counted handle, closing it at once if the handle cannot be
 * allocated.
 */
#include "net/socket_handle.h"

#include <cerrno>
#include <new>

#include "net/socket_ops.h"

CTqSocketHandle* CTqSocketHandle::Adopt(int fd) {
    CTqSocketHandle* handle = new (std::nothrow) CTqSocketHandle(fd);
    if (handle == nullptr) TqSockClose(fd);
    return handle;
}

CTqSocketHandle::~CTqSocketHandle() {
    int saved = errno;
    TqSockClose(m_fd);
    errno = saved;
}
