#include "net/server_probe.h"

#include <netinet/in.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <new>
#include <string>

#include "base/mutex.h"
#include "base/thread_start.h"
#include "net/socket_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

// One name lookup, shared by the prober and the thread that resolves, so
// that whichever of them ends last releases it.
struct CLookup {
    explicit CLookup(const char* name) : host(name != nullptr ? name : "") {}

    const std::string host;
    CTqMutex mutex;
    std::condition_variable_any finished;  // waited on with mutex
    bool done TQ_GUARDED_BY(mutex) = false;
    int error TQ_GUARDED_BY(mutex) = 0;
    in_addr address TQ_GUARDED_BY(mutex) = {};
};

void* ResolveOnOwnThread(void* argument) {
    std::unique_ptr<std::shared_ptr<CLookup>> held(
        static_cast<std::shared_ptr<CLookup>*>(argument));
    std::shared_ptr<CLookup> lookup = std::move(*held);
    in_addr address{};
    int error = TqSockResolveIPv4(lookup->host.c_str(), &address);
    {
        CTqLockGuard<CTqMutex> hold(lookup->mutex);
        lookup->error = error;
        lookup->address = address;
        lookup->done = true;
    }
    lookup->finished.notify_one();
    return nullptr;
}

// Resolves host by deadline; ETIMEDOUT when the lookup takes longer. A
// lookup that no thread can be started for runs here, bounded only by the
// resolver's own time-outs.
int ResolveBy(const char* host, Clock::time_point deadline, in_addr* address) {
    auto lookup = std::make_shared<CLookup>(host);
    auto* handed = new (std::nothrow) std::shared_ptr<CLookup>(lookup);
    if (handed == nullptr || TqStartDetachedThread(ResolveOnOwnThread, handed, 0) != 0) {
        delete handed;
        return TqSockResolveIPv4(lookup->host.c_str(), address);
    }
    CTqLockGuard<CTqMutex> hold(lookup->mutex);
    while (!lookup->done) {
        if (lookup->finished.wait_until(lookup->mutex, deadline) == std::cv_status::timeout &&
            !lookup->done) {
            return ETIMEDOUT;
        }
    }
    *address = lookup->address;
    return lookup->error;
}

}  // namespace

int TqProbeServer(const char* host, const char* service, int port,
                  std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    in_addr address{};
    int error = ResolveBy(host, deadline, &address);
    if (error != 0) return error;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    int fd = -1;
    error = TqSockOpenStream(&fd);
    if (error != 0) return error;
    error = TqSockConnectWithin(fd, address, TqSockChoosePort(service, port), int(left.count()));
    TqSockClose(fd);
    return error;
}
