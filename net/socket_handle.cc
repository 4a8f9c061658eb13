#include "net/socket_handle.h"

#include <cerrno>
#include <new>

#include "net/socket_ops.h"

CTqSocketHandle* CTqSocketHandle::Adopt(int fd) {
    CTqSocketHandle* handle = new (std::nothrow) CTqSocketHandle(fd);
    if (handle == nullptr) TqSockClose(fd);
    return handle;
}

void CTqSocketHandle::Release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    int saved = errno;
    TqSockClose(m_fd);
    delete this;
    errno = saved;
}
