#include "load_shared.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

CLoadShared::CLoadShared(const LoadOptions& o, const sockaddr_in& address, int loops)
    : options(o),
      server(address),
      request(o.commandCode, o.payloadBytes),
      m_setUpTickets(o.connectsAtOnce > 0 ? o.connectsAtOnce : o.connections),
      m_requestTickets(o.requests) {
    for (int i = 0; i < loops; ++i) m_wakeFds.push_back(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

CLoadShared::~CLoadShared() {
    for (int fd : m_wakeFds) {
        if (fd >= 0) close(fd);
    }
}

bool CLoadShared::Ready() const {
    return std::none_of(m_wakeFds.begin(), m_wakeFds.end(), [](int fd) { return fd < 0; });
}

bool CLoadShared::TakeSetUpTicket() {
    int tickets = m_setUpTickets.load();
    while (tickets > 0) {
        if (m_setUpTickets.compare_exchange_weak(tickets, tickets - 1)) return true;
    }
    return false;
}

void CLoadShared::ReturnSetUpTicket() {
    m_setUpTickets.fetch_add(1);
    WakeAll();
}

bool CLoadShared::TakeRequestTicket() {
    if (stop.load(std::memory_order_relaxed)) return false;
    return options.requests == 0 || m_requestTickets.fetch_sub(1) > 0;
}

void CLoadShared::Go() {
    go.store(true, std::memory_order_release);
    go.notify_all();
}

void CLoadShared::Stop() {
    stop.store(true);
    Go();
    WakeAll();
}

void CLoadShared::WakeAll() const {
    for (int fd : m_wakeFds) {
        std::uint64_t one = 1;
        // A wake-up that is already pending serves as well: a failed write is harmless.
        [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
    }
}
