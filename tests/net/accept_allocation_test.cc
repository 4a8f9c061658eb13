// AcceptConnection when memory for the accepted object runs out: the
// accepted connection is closed (the peer sees it end), the call returns
// null with ENOMEM, and the listening socket goes on accepting. This program
// replaces the non-throwing operator new, which the socket objects are made
// with, so that a test can make the nth such allocation on its thread fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <new>

#include "loopback.h"

namespace {

thread_local int t_allocationsBeforeFailure = -1;  // -1: none fails

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (t_allocationsBeforeFailure == 0) {
        t_allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (t_allocationsBeforeFailure > 0) --t_allocationsBeforeFailure;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

TEST(AcceptAllocation, AnAcceptedConnectionWithoutMemoryIsClosedAndAcceptingGoesOn) {
    // The object, its state, then the descriptor's handle.
    for (int failing : {0, 1, 2}) {
        SCOPED_TRACE(failing);
        Listening listening;
        CBasicSocket client;
        ASSERT_EQ(client.ConnectToServer("127.0.0.1", nullptr, listening.port), 0);
        t_allocationsBeforeFailure = failing;
        errno = 0;
        std::unique_ptr<CBasicSocket> accepted(listening.socket.AcceptConnection());
        t_allocationsBeforeFailure = -1;
        EXPECT_EQ(accepted, nullptr);
        EXPECT_EQ(errno, ENOMEM);
        char byte = 0;
        EXPECT_LE(client.Receive(&byte, 1, 0), 0);  // closed: 0, or -1 for a reset

        CBasicSocket next;
        EXPECT_NE(listening.Connect(next), nullptr);
    }
}

}  // namespace
