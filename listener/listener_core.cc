#include "listener/listener_core.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "base/thread_start.h"
#include "listener/connection.h"
#include "listener/connection_thread.h"
#include "listener/event_engine.h"
#include "listener/heap_text.h"
#include "listener/thread_stack.h"
#include "net/socket_internal.h"
#include "value/allocator.h"
#include "value/error.h"

namespace {

constexpr auto kStopPause = std::chrono::milliseconds(500);
// How long accepting rests after a failure, or waits for a connection to shed.
constexpr int kAcceptRetryMs = 100;
// Includes the terminating null, so a longer line is cut to 511 characters.
constexpr int kLogLineBytes = 512;

}  // namespace

thread_local const CTqListenerCore* CTqRunningCallback::t_runsFor = nullptr;

CTqListenerCore::CTqListenerCore(CTqListener* owner)
    : m_owner(owner),
      m_connections(nullptr),
      m_serviceName(nullptr),
      m_port(0),
      m_bindAddress(""),
      m_unixPath(""),
      m_backlog(TqMaxListenBacklog()),
      m_started(false),
      m_acceptCallback(nullptr),
      m_shutdownCallback(nullptr),
      m_commandCallback(nullptr),
      m_context(nullptr),
      m_budget(CTqListenerSettings::kDefaultMemoryBudgetBytes),
      m_lastConnectionId(0),
      m_stopping(false) {
    m_budget.SetShortageHandler(MakeRoom, this);
}

CTqListenerCore::~CTqListenerCore() {
    VxFree(m_serviceName);
}

int CTqListenerCore::SetBindAddress(const char* address) {
    if (m_started.load()) return EISCONN;
    if (!TqIsIPAddress(address) || std::strlen(address) >= sizeof m_bindAddress) return EINVAL;
    std::snprintf(m_bindAddress, sizeof m_bindAddress, "%s", address);
    return 0;
}

int CTqListenerCore::SetUnixSocket(const char* path, int mode) {
    if (m_started.load()) return EISCONN;
    if (path == nullptr || *path == '\0' || mode < 0 || mode > 0777) return EINVAL;
    if (std::strlen(path) > std::size_t(CTqUnixSocketFile::kMostPathBytes)) return ENAMETOOLONG;
    std::snprintf(m_unixPath, sizeof m_unixPath, "%s", path);
    m_unixMode = mode;
    return 0;
}

int CTqListenerCore::SetTls(CTqTlsContext* tls) {
    if (m_started.load()) return EISCONN;
    if (tls == nullptr) {
        m_tls = CTqRef<CTqTlsConfig>();
        return 0;
    }
    CTqTlsConfig* config = CTqTlsContextAccess::Config(*tls);
    if (config == nullptr || !config->IsServer()) return EINVAL;
    m_tls = CTqRef<CTqTlsConfig>::Share(config);
    return 0;
}

void CTqListenerCore::SetListenBacklog(int backlog) {
    if (backlog > 0 && !m_started.load()) m_backlog = backlog;
}

void CTqListenerCore::SetMemoryBudgetBytes(long long bytes) {
    if (bytes <= 0) return;
    m_budget.SetLimit(bytes);
    CTqLockGuard<CTqMutex> hold(m_lock);
    UpdateSharesLocked();
}

int CTqListenerCore::SetEngine(int engine) {
    if (m_started.load()) return EISCONN;
    if (engine != tqEngineThreads && engine != tqEngineEvents) return EINVAL;
    m_engine = engine;
    return 0;
}

void CTqListenerCore::SetEventLoops(int loops) {
    if (loops > 0 && !m_started.load()) m_eventLoops = loops;
}

std::int64_t CTqListenerCore::ConnectionShare() {
    long long share = m_connectionShare.load(std::memory_order_relaxed);
    return share > 0 ? share : std::max<std::int64_t>(1, m_budget.Limit() / 4);
}

void CTqListenerCore::SetConnectionShare(long long bytes) {
    if (bytes <= 0) return;
    m_connectionShare.store(bytes, std::memory_order_relaxed);
    CTqLockGuard<CTqMutex> hold(m_lock);
    UpdateSharesLocked();
}

void CTqListenerCore::UpdateSharesLocked() {
    const std::int64_t share = ConnectionShare();
    for (CTqConnection* record = m_connections; record != nullptr; record = record->m_next) {
        static_cast<CTqConnectionRecord*>(record)->Budget()->SetLimit(share);
    }
}

bool CTqListenerCore::MakeRoom(void* context, CTqByteBudget* share, std::int64_t bytes) {
    auto* core = static_cast<CTqListenerCore*>(context);
    CTqByteBudget& budget = core->m_budget;
    // Room made this way is borrowed until it comes free; the budget never
    // lends more than itself.
    if (budget.Held() + bytes > 2 * budget.Limit()) return false;
    CTqLockGuard<CTqMutex> hold(core->m_lock);
    CTqConnectionRecord* most = nullptr;
    std::int64_t mostHeld = share->Held();
    std::int64_t listedHeld = 0;
    for (CTqConnection* each = core->m_connections; each != nullptr; each = each->m_next) {
        auto* record = static_cast<CTqConnectionRecord*>(each);
        std::int64_t held = record->Budget()->Held();
        listedHeld += held;
        if (held > mostHeld) {
            most = record;
            mostHeld = held;
        }
    }
    // What connections that have ended still hold comes free as their
    // commands finish.
    if (budget.Held() - listedHeld >= bytes) return true;
    if (most == nullptr) return false;
    if (most->ClosedFor() == CTqCloseCause::kNone) most->CloseFor(CTqCloseCause::kMemoryBudget);
    return true;
}

int CTqListenerCore::Start(void* context, const char* serviceName, int port,
                           TqConnectionCallback acceptCallback,
                           TqConnectionCallback shutdownCallback,
                           TqCommandCallback commandCallback) {
    if (serviceName == nullptr || acceptCallback == nullptr || shutdownCallback == nullptr ||
        commandCallback == nullptr) {
        return EINVAL;
    }
    if (m_started.exchange(true)) return EALREADY;
    m_serviceName = TqCopyText(serviceName);
    m_port = port;
    m_acceptCallback = acceptCallback;
    m_shutdownCallback = shutdownCallback;
    m_commandCallback = commandCallback;
    m_context = context;
    m_listenSocket.Initialize();
    // Accepted sockets queue what their peers do not take at once; the thread
    // that sends it must run before any is accepted.
    int error = TqStartOutputDrainer();
    if (error != 0) return error;
    if (m_unixPath[0] != '\0') {
        error = m_unixFile.Listen(&m_listenSocket, m_unixPath, m_unixMode, m_backlog);
    } else {
        const char* address = m_bindAddress[0] != '\0' ? m_bindAddress : nullptr;
        error = TqListenOn(&m_listenSocket, address, m_serviceName, m_port, m_backlog);
    }
    if (error != 0) return error;
    m_spareDescriptor.Reserve();
    if (m_engine == tqEngineEvents) {
        m_eventEngine = CTqEventEngine::Start(this, m_eventLoops, &error);
    } else {
        error = StartAcceptor();
    }
    // A listener whose engine could not start stays idle.
    if (error != 0) {
        m_listenSocket.ForceCloseDownSocket();
        m_unixFile.Remove();
    }
    return error;
}

void CTqListenerCore::Stop() {
    if (CTqRunningCallback::RunsFor(this)) {
        VxError(VxErrBadUse, "~CTqListener called from one of the listener's own callbacks",
                "it would wait for that callback for ever");
    }
    // The force-closed connections are logged once no callback runs; their
    // numbers are kept as far as memory allows.
    std::vector<std::uint64_t> forceClosed;
    TqLogCallback hook = m_settings.LogHook();
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        m_stopping.store(true);
        while (m_connections != nullptr) {
            auto* record = static_cast<CTqConnectionRecord*>(m_connections);
            if (hook != nullptr && record->m_clientSocket != nullptr) {
                try {
                    forceClosed.push_back(record->Id());
                } catch (const std::bad_alloc&) {
                }
            }
            ForceCloseLocked(record);
        }
        m_listenSocket.ForceCloseDownSocket();
        m_unixFile.Remove();
        std::this_thread::sleep_for(kStopPause);
        // Detached records start no callback; wait for those already running.
        while (m_runningCallbacks.load() > 0) m_callbacksDone.wait(m_lock);
    }
    // Its loops may take the lock until they end.
    m_eventEngine.reset();
    for (std::uint64_t id : forceClosed) {
        char line[kLogLineBytes];
        std::snprintf(line, sizeof line, "connection %llu closed: force-closed",
                      static_cast<unsigned long long>(id));
        hook(tqLogInfo, line);
    }
}

int CTqListenerCore::ListeningPort() {
    return m_listenSocket.GetLocalPort();
}

int CTqListenerCore::StartAcceptor() {
    auto* record = new (std::nothrow) CTqConnectionRecord(this, m_owner, m_context);
    if (record == nullptr) return ENOMEM;
    // Fails only when Stop has begun; no thread exists yet, so the reference is given back here.
    if (!AddConnection(record)) {
        record->Release();
        return ECANCELED;
    }
    // The thread takes over the record's first reference.
    int error = TqStartDetachedThread(ConnectionThread, record, kTqThreadStackBytes);
    if (error != 0) {
        // Stop may have unlinked the record already; RemoveConnection then finds nothing to take
        // off the list.
        RemoveConnection(record);
        record->Release();
    }
    return error;
}

CBasicSocket* CTqListenerCore::AcceptClient(CTqConnectionRecord* record) {
    bool connectionWaits = false;
    for (;;) {
        if (!IsAttached(record)) return nullptr;
        int error = 0;
        CBasicSocket* socket = Accept(&error);
        if (socket != nullptr) {
            if (m_acceptedHook != nullptr) m_acceptedHook(this, record);
            HoldClient(record, socket);
            return socket;
        }
        if (!TqSocketIsOpen(&m_listenSocket)) return nullptr;
        if (error == EMFILE || error == ENFILE) {
            // accept takes a descriptor before it waits, so this says nothing
            // of a waiting connection: shed one only when one waits, and
            // otherwise wait for one (or for descriptors to come free).
            if (connectionWaits && m_spareDescriptor.Shed(&m_listenSocket) == 0) {
                Log(tqLogError, "accept failed: %s; one waiting connection shed",
                    std::strerror(error));
            }
            connectionWaits = TqAwaitReadable(&m_listenSocket, kAcceptRetryMs) == 0;
            continue;
        }
        Log(tqLogError, "accept failed: %s; accepting again in %d ms", std::strerror(error),
            kAcceptRetryMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
    }
}

CBasicSocket* CTqListenerCore::Accept(int* error) {
    *error = m_acceptFault != nullptr ? m_acceptFault() : 0;
    if (*error != 0) return nullptr;
    CBasicSocket* socket = m_listenSocket.AcceptConnection();
    if (socket == nullptr) *error = errno;
    return socket;
}

void CTqListenerCore::HoldClient(CTqConnectionRecord* record, CBasicSocket* socket) {
    record->SetId(++m_lastConnectionId);
    CTqLockGuard<CTqMutex> hold(m_lock);
    record->m_clientSocket = socket;
}

CTqConnectionRecord* CTqListenerCore::AdmitClient(CBasicSocket* socket) {
    auto* record = new (std::nothrow) CTqConnectionRecord(this, m_owner, m_context);
    if (record == nullptr) {
        Log(tqLogError, "connection shed: out of memory");
        delete socket;
        return nullptr;
    }
    if (!AddConnection(record)) {
        delete socket;
        record->Release();
        return nullptr;
    }
    if (m_acceptedHook != nullptr) m_acceptedHook(this, record);
    HoldClient(record, socket);
    if (record->IsActive()) return record;
    // Force-closed as it came: the listener is going.
    ShedClient(record);
    RemoveConnection(record);
    record->Release();
    return nullptr;
}

bool CTqListenerCore::ShedWaitingClient() {
    return m_spareDescriptor.Shed(&m_listenSocket) == 0;
}

void CTqListenerCore::ShedClient(CTqConnectionRecord* record) {
    CBasicSocket* socket = nullptr;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        std::swap(socket, record->m_clientSocket);
    }
    delete socket;
}

bool CTqListenerCore::AddConnection(CTqConnectionRecord* record) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (m_stopping.load()) return false;
    record->m_next = m_connections;
    m_connections = record;
    return true;
}

void CTqListenerCore::RemoveConnection(CTqConnectionRecord* record) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    UnlinkLocked(record);
}

void CTqListenerCore::ForceCloseLocked(CTqConnectionRecord* record) {
    record->ForceClose();
    UnlinkLocked(record);
}

void CTqListenerCore::UnlinkLocked(CTqConnectionRecord* record) {
    CTqConnection** link = &m_connections;
    while (*link != nullptr && *link != record) link = &(*link)->m_next;
    if (*link != nullptr) *link = record->m_next;
    record->m_next = nullptr;
    record->m_listener = nullptr;
    record->m_attached.store(false);
}

bool CTqListenerCore::IsAttached(CTqConnectionRecord* record) {
    return record->m_attached.load();
}

// The count and the attachment are both sequentially consistent, and so are
// Stop's detachment and its reading of the count: either a callback that
// begins sees its record detached, or Stop sees it counted and waits for it.
bool CTqListenerCore::BeginCallback(CTqConnectionRecord* record) {
    m_runningCallbacks.fetch_add(1);
    if (record->m_attached.load()) return true;
    EndCallback();
    return false;
}

void CTqListenerCore::EndCallback() {
    // Stop sets m_stopping before it reads the count, and waits under the
    // lock: the last callback to end, taking the lock, wakes it.
    if (m_runningCallbacks.fetch_sub(1) == 1 && m_stopping.load()) {
        CTqLockGuard<CTqMutex> hold(m_lock);
        m_callbacksDone.notify_all();
    }
}

void CTqListenerCore::AddLive(CTqConnectionRecord* record) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    record->m_liveNext = m_live;
    if (m_live != nullptr) m_live->m_livePrev = record;
    m_live = record;
}

void CTqListenerCore::RemoveLive(CTqConnectionRecord* record) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (record->m_livePrev != nullptr) {
        record->m_livePrev->m_liveNext = record->m_liveNext;
    } else {
        m_live = record->m_liveNext;
    }
    if (record->m_liveNext != nullptr) record->m_liveNext->m_livePrev = record->m_livePrev;
    // Under the lock, so that a count never sees the record both gone and
    // not yet added.
    m_endedTraffic.Add(record->Traffic());
}

void CTqListenerCore::GetMetrics(TqListenerMetrics* metrics) {
    TqListenerMetrics out{};
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        out.bytesReceivedTotal = m_endedTraffic.BytesReceived();
        out.commandsTotal = m_endedTraffic.Commands();
        out.bytesSentTotal = m_endedTraffic.BytesSent();
        for (CTqConnectionRecord* record = m_live; record != nullptr; record = record->m_liveNext) {
            out.bytesReceivedTotal += record->Traffic().BytesReceived();
            out.commandsTotal += record->Traffic().Commands();
            out.bytesSentTotal += record->Traffic().BytesSent();
        }
        for (CTqConnection* each = m_connections; each != nullptr; each = each->m_next) {
            if (each->m_clientSocket == nullptr) continue;
            ++out.connectionsOpen;
            out.outputQueuedBytes += TqQueuedOutputBytes(each->m_clientSocket);
        }
    }
    out.connectionsTotal = m_connectionsTotal.load(std::memory_order_relaxed);
    for (int reason = 0; reason < tqCloseReasons; ++reason) {
        out.connectionsClosedTotal[reason] = m_closed[reason].load(std::memory_order_relaxed);
    }
    out.responsesDroppedTotal = m_responsesDropped.load(std::memory_order_relaxed);
    out.commandsDroppedTotal = m_commandsDropped.load(std::memory_order_relaxed);
    out.memoryHeldBytes = m_budget.Held();
    TqShareCounts share = GetShareCounts(this);
    out.workersBusy = share.busy;
    out.commandsWaiting = share.waiting;
    TqWorkerCounts pool = GetWorkerCounts();
    out.workersTotal = pool.workers;
    out.workersIdle = pool.idle;
    *metrics = out;
}

bool CTqListenerCore::BeginLogLine() {
    m_runningCallbacks.fetch_add(1);
    if (!m_stopping.load()) return true;
    EndCallback();
    return false;
}

void CTqListenerCore::Log(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogV(level, format, arguments);
    va_end(arguments);
}

void CTqListenerCore::LogV(int level, const char* format, va_list arguments) {
    TqLogCallback hook = m_settings.LogHook();
    if (hook == nullptr || !BeginLogLine()) return;
    char line[kLogLineBytes];
    std::vsnprintf(line, sizeof line, format, arguments);
    hook(level, line);
    EndCallback();
}
