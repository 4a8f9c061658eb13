#include "load_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "answer_scan.h"
#include "load_failures.h"
#include "load_socket.h"

namespace {

const char kClientName[] = "tqbench";
// The sequence of the set-up request; the measured ones count from 1.
constexpr int kSetUpSequence = 0;
constexpr int kEventsPerWait = 256;
// The epoll key of the wake-up; connections are keyed by their index.
constexpr std::uint64_t kWakeKey = ~std::uint64_t(0);

constexpr std::uint32_t kReadable = EPOLLIN;
constexpr std::uint32_t kWritable = EPOLLOUT;
// What a receive must look at: bytes, or the end of the connection.
constexpr std::uint32_t kReceiveEvents = EPOLLIN | EPOLLHUP | EPOLLERR;

std::int64_t Nanoseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

}  // namespace

CLoadLoop::CLoadLoop(CLoadShared& shared, int index, const std::vector<int>& connectionNumbers)
    : m_shared(shared),
      m_wakeFd(shared.WakeFd(index)),
      m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_unsettled(connectionNumbers.size()) {
    for (int number : connectionNumbers) {
        m_entries.push_back({std::make_unique<CLoadConnection>(number, shared.options.inFlight)});
    }
    epoll_event event{};
    event.events = kReadable;
    event.data.u64 = kWakeKey;
    if (m_epoll >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) != 0) {
        close(m_epoll);
        m_epoll = -1;
    }
}

CLoadLoop::~CLoadLoop() {
    if (m_epoll >= 0) close(m_epoll);
}

void CLoadLoop::Run() {
    m_threadId.store(gettid());
    SetUp();
    m_shared.go.wait(false, std::memory_order_acquire);
    if (!Stopping()) StartLoad();
    while (!Stopping()) HandleEvents(&CLoadLoop::OnLoadEvent);
}

// Waits for events and hands each to handler; a wake-up is only cleared, as
// the caller looks at what it may have changed.
void CLoadLoop::HandleEvents(Handler handler) {
    epoll_event events[kEventsPerWait];
    int ready = epoll_wait(m_epoll, events, kEventsPerWait, -1);
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kWakeKey) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t taken = read(m_wakeFd, &count, sizeof count);
            continue;
        }
        (this->*handler)(m_entries[events[i].data.u64], events[i].events);
    }
}

// ---- Set-up: connect, hello and one request answered, not counted.

void CLoadLoop::SetUp() {
    while (m_unsettled > 0 && !Stopping()) {
        StartConnects();
        if (m_unsettled > 0) HandleEvents(&CLoadLoop::OnSetUpEvent);
    }
}

void CLoadLoop::StartConnects() {
    while (m_nextToConnect < m_entries.size() && m_shared.TakeSetUpTicket()) {
        Entry& e = m_entries[m_nextToConnect++];
        CLoadConnection& c = *e.connection;
        c.connectBegin = Clock::now();
        e.phase = Phase::kConnecting;
        bool connected = false;
        c.openError = c.Connect(m_shared.server, &connected);
        if (c.openError != 0) {
            End(e);
        } else if (connected) {
            OnConnected(e);
        } else {
            Watch(e, kWritable);
        }
    }
}

void CLoadLoop::OnSetUpEvent(Entry& e, std::uint32_t events) {
    if (e.phase != Phase::kConnecting && e.phase != Phase::kSettingUp) return;
    if (e.phase == Phase::kConnecting) {
        e.connection->openError = ConnectResult(e.connection->Fd());
        if (e.connection->openError != 0) {
            End(e);
        } else {
            OnConnected(e);
        }
        return;
    }
    if ((events & kWritable) != 0 && !Flush(e)) return;
    if ((events & kReceiveEvents) != 0) OnSetUpAnswer(e);
}

// The hello and the set-up request go out together.
void CLoadLoop::OnConnected(Entry& e) {
    CLoadConnection& c = *e.connection;
    e.phase = Phase::kSettingUp;
    c.Queue(HelloFrame(c.Number(), kClientName));
    c.QueueRequest(m_shared.request, kSetUpSequence);
    if (!Flush(e)) return;
    c.helloSent = Clock::now();
}

void CLoadLoop::OnSetUpAnswer(Entry& e) {
    if (Receive(e) <= 0) return;
    int sequence = 0;
    Next next = NextAnswer(e, &sequence);
    if (next != Next::kAnswer) return;
    if (sequence != kSetUpSequence) {
        Fail(e, StrayAnswerReason(e.connection->Number()));
        return;
    }
    e.connection->firstAnswer = Clock::now();
    e.connection->setUp = true;
    // Nothing is read until the go: out of the epoll set till then, so that
    // a peer that closes meanwhile is no event.
    Unwatch(e);
    e.phase = Phase::kSetUp;
    Settle();
}

// The findings of the set-up are written before settled counts it.
void CLoadLoop::Settle() {
    --m_unsettled;
    m_shared.settled.fetch_add(1, std::memory_order_release);
    m_shared.ReturnSetUpTicket();
}

// ---- The load: inFlight requests on every connection, until the stop.

void CLoadLoop::StartLoad() {
    for (Entry& e : m_entries) {
        if (e.phase != Phase::kSetUp) continue;
        e.phase = Phase::kLoading;
        Watch(e, kReadable);
        // Bytes that came with the set-up's answer come first.
        if (TakeAnswers(e, Clock::now())) Refill(e);
    }
}

void CLoadLoop::OnLoadEvent(Entry& e, std::uint32_t events) {
    if (e.phase != Phase::kLoading) return;  // ended by an event before this one
    if ((events & kWritable) != 0 && !Flush(e)) return;
    if ((events & kReceiveEvents) == 0 || Receive(e) <= 0) return;
    if (!TakeAnswers(e, Clock::now())) return;
    if (!m_shared.options.burst || e.connection->Outstanding().Empty()) Refill(e);
}

// Matches every whole frame received to its request; now is when they were
// all there. False when the connection failed.
bool CLoadLoop::TakeAnswers(Entry& e, Clock::time_point now) {
    CLoadConnection& c = *e.connection;
    bool counts = m_shared.CountsAt(now);
    std::int64_t answers = 0;
    int sequence = 0;
    Next next = Next::kNone;
    while ((next = NextAnswer(e, &sequence)) == Next::kAnswer) {
        Clock::time_point sent;
        if (!c.Outstanding().Complete(sequence, &sent)) {
            Fail(e, StrayAnswerReason(c.Number()));
            next = Next::kFailed;
            break;
        }
        ++answers;
        if (counts) m_latency.Record(Nanoseconds(now - sent));
    }
    if (counts && answers > 0) {
        m_counted += answers;
        m_lastAnswer = now;
    }
    m_answers.fetch_add(answers, std::memory_order_relaxed);
    return next != Next::kFailed;
}

// Sends requests until inFlight are in flight; a connection with none in
// flight and no ticket for another is done.
void CLoadLoop::Refill(Entry& e) {
    CLoadConnection& c = *e.connection;
    Clock::time_point now = Clock::now();
    while (!c.Outstanding().Full() && m_shared.TakeRequestTicket()) {
        c.QueueRequest(m_shared.request, c.Outstanding().Add(now));
    }
    if (!Flush(e)) return;
    if (c.Outstanding().Empty()) End(e);
}

// ---- Both phases.

// One receive; the end of the connection fails it. Returns what Receive did.
ssize_t CLoadLoop::Receive(Entry& e) {
    CLoadConnection& c = *e.connection;
    ssize_t received = c.Receive();
    if (received == 0 || (received < 0 && received != -EAGAIN)) {
        Fail(e, ClosedReason(m_shared.options, c.Number(), c.answered));
    }
    return received;
}

// The sequence of the next whole answer received; a frame that is no answer
// fails the connection.
CLoadLoop::Next CLoadLoop::NextAnswer(Entry& e, int* sequence) {
    CLoadConnection& c = *e.connection;
    const char* payload = nullptr;
    std::size_t length = 0;
    switch (c.NextFrame(&payload, &length)) {
        case CLoadConnection::Frame::kPartial:
            return Next::kNone;
        case CLoadConnection::Frame::kRefused:
            Fail(e, RefusedFrameReason(c.Number(), std::uint32_t(length)));
            return Next::kFailed;
        case CLoadConnection::Frame::kWhole:
            break;
    }
    c.answered = true;
    switch (ScanAnswer(payload, length, sequence)) {
        case AnswerScan::kAnswer:
            return Next::kAnswer;
        case AnswerScan::kMalformed:
            Fail(e, MalformedAnswerReason(c.Number()));
            return Next::kFailed;
        case AnswerScan::kNoReplyTag:
            break;
    }
    Fail(e, StrayAnswerReason(c.Number()));
    return Next::kFailed;
}

// Sends what is queued and watches for the socket to take the rest. False
// when the connection failed.
bool CLoadLoop::Flush(Entry& e) {
    CLoadConnection& c = *e.connection;
    if (c.Flush() != 0) {
        Fail(e, ClosedReason(m_shared.options, c.Number(), c.answered));
        return false;
    }
    Watch(e, kReadable | (c.Sending() ? kWritable : 0));
    return true;
}

void CLoadLoop::Watch(Entry& e, std::uint32_t events) {
    if (e.inEpoll && e.watched == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = std::uint64_t(&e - m_entries.data());
    epoll_ctl(m_epoll, e.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, e.connection->Fd(), &event);
    e.inEpoll = true;
    e.watched = events;
}

void CLoadLoop::Unwatch(Entry& e) {
    if (!e.inEpoll) return;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, e.connection->Fd(), nullptr);
    e.inEpoll = false;
}

// A failure while the run stops is no failure: the run ended first.
void CLoadLoop::Fail(Entry& e, const std::string& reason) {
    if (!Stopping()) e.connection->failure = reason;
    End(e);
}

// The connection takes no further part; its socket stays open until the loop
// is destroyed, as a connection of the run would.
void CLoadLoop::End(Entry& e) {
    Phase was = e.phase;
    Unwatch(e);
    e.phase = Phase::kEnded;
    if (was == Phase::kConnecting || was == Phase::kSettingUp) {
        Settle();
    } else if (was == Phase::kLoading) {
        m_shared.finished.fetch_add(1);
    }
}
