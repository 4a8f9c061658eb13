/*
 * Trades the reserved descriptor for one accept: closing it leaves room for the connection's
 * descriptor, and closing that leaves room to open the reserve again. The acquired handle keeps
 * the listening socket's descriptor open meanwhile.
 */
#include "net/spare_descriptor.h"

#include <cerrno>

#include "net/socket_ops.h"
#include "net/socket_state.h"

CTqSpareDescriptor::~CTqSpareDescriptor() {
    if (m_fd >= 0) TqSockClose(m_fd);
}

void CTqSpareDescriptor::Reserve() {
    if (m_fd < 0) m_fd = TqSockOpenSpare();
}

int CTqSpareDescriptor::Shed(CBasicSocket* listening) {
    CTqSocketState* state = CTqSocketAccess::State(*listening);
    if (state == nullptr) return ESHUTDOWN;
    CTqSocketRef handle = state->Acquire();
    if (!handle) return ESHUTDOWN;
    // Makes up for an earlier attempt that failed; without a spare there is nothing to free.
    Reserve();
    if (m_fd < 0) return EMFILE;
    TqSockClose(m_fd);
    int accepted = -1;
    int error = state->Accept(handle->Fd(), &accepted);
    if (error == 0) TqSockClose(accepted);
    m_fd = TqSockOpenSpare();
    return error;
}
