#include "test_host.h"

#include <gtest/gtest.h>

#include "support/test_engine.h"
#include "support/wait.h"

CTqData* TestHost::Echo(CTqConnection*, int code, CTqData* data, CTqData* header) {
    CTqData* result = new CTqData();
    result->AddDataToArray(0, code);
    result->AddDataToArray(1, header);
    result->AddDataToArray(2, data);
    return result;
}

int TestHost::Start(CTqListener& listener, int port) {
    ApplyTestEngine(listener);
    return listener.Startup(this, "", port, OnAccept, OnShutdown, OnCommand);
}

// Searches from the newest event back and returns a copy, since the vector may grow once the mutex
// is released.
HostEvent TestHost::Last(HostEvent::Kind kind) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto event = m_events.rbegin(); event != m_events.rend(); ++event) {
        if (event->kind == kind) return *event;
    }
    ADD_FAILURE() << "no such event";
    return {};
}

int TestHost::Count(HostEvent::Kind kind) {
    std::lock_guard<std::mutex> hold(m_mutex);
    int count = 0;
    for (const HostEvent& event : m_events) count += event.kind == kind ? 1 : 0;
    return count;
}

bool TestHost::WaitForCount(HostEvent::Kind kind, int count) {
    // Count takes the mutex itself, and std::mutex is not recursive, so it must not be held here.
    return WaitUntil([&] { return Count(kind) >= count; });
}

void TestHost::OnAccept(CTqConnection* connection) {
    static_cast<TestHost*>(connection->m_context)->Record(HostEvent::kAccept, connection);
}

void TestHost::OnShutdown(CTqConnection* connection) {
    static_cast<TestHost*>(connection->m_context)->Record(HostEvent::kShutdown, connection);
}

CTqData* TestHost::OnCommand(CTqConnection* connection, int code, CTqData* data, CTqData* header,
                             int*) {
    return static_cast<TestHost*>(connection->m_context)->m_handler(connection, code, data, header);
}

void TestHost::Record(HostEvent::Kind kind, CTqConnection* connection) {
    // Copies the strings, because the event is read after the callback has returned. A null name
    // becomes hasName false with empty text, which keeps it apart from a name that is empty.
    HostEvent event{kind, connection->m_clientNumber, connection->m_clientName != nullptr,
                    connection->m_clientName != nullptr ? connection->m_clientName : "",
                    connection->m_peerAddress};
    std::lock_guard<std::mutex> hold(m_mutex);
    m_events.push_back(event);
}
