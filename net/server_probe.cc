#include "net/server_probe.h"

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
    CLookup(const char* name, int port) : host(name != nullptr ? name : ""), port(port) {}

    const std::string host;
    const int port;
    CTqMutex mutex;
    std::condition_variable_any finished;  // waited on with mutex
    bool done TQ_GUARDED_BY(mutex) = false;
    int error TQ_GUARDED_BY(mutex) = 0;
    TqSockAddressList addresses TQ_GUARDED_BY(mutex);
};

void* ResolveOnOwnThread(void* argument) {
    std::unique_ptr<std::shared_ptr<CLookup>> held(
        static_cast<std::shared_ptr<CLookup>*>(argument));
    std::shared_ptr<CLookup> lookup = std::move(*held);
    TqSockAddressList addresses;
    int error = TqSockResolve(lookup->host.c_str(), lookup->port, &addresses);
    {
        CTqLockGuard<CTqMutex> hold(lookup->mutex);
        lookup->error = error;
        lookup->addresses = addresses;
        lookup->done = true;
    }
    lookup->finished.notify_one();
    return nullptr;
}

// Resolves host by deadline; ETIMEDOUT when the lookup takes longer. A
// lookup that no thread can be started for runs here, bounded only by the
// resolver's own time-outs.
int ResolveBy(const char* host, int port, Clock::time_point deadline,
              TqSockAddressList* addresses) {
    auto lookup = std::make_shared<CLookup>(host, port);
    auto* handed = new (std::nothrow) std::shared_ptr<CLookup>(lookup);
    if (handed == nullptr || TqStartDetachedThread(ResolveOnOwnThread, handed, 0) != 0) {
        delete handed;
        return TqSockResolve(lookup->host.c_str(), port, addresses);
    }
    CTqLockGuard<CTqMutex> hold(lookup->mutex);
    while (!lookup->done) {
        if (lookup->finished.wait_until(lookup->mutex, deadline) == std::cv_status::timeout &&
            !lookup->done) {
            return ETIMEDOUT;
        }
    }
    *addresses = lookup->addresses;
    return lookup->error;
}

}  // namespace

int TqProbeServer(const char* host, const char* service, int port,
                  std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    TqSockAddressList addresses;
    int error = ResolveBy(host, TqSockChoosePort(service, port), deadline, &addresses);
    // Each address in turn, as a client tries them, while time is left.
    for (int i = 0; error == 0 && i < addresses.count; ++i) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        const TqSockAddress& address = addresses.addresses[i];
        int fd = -1;
        error = TqSockOpenStream(address.Family(), &fd);
        if (error != 0) return error;
        error = TqSockConnectWithin(fd, address, int(left.count()));
        TqSockClose(fd);
        if (error == 0) return 0;
        if (i + 1 < addresses.count && error != ETIMEDOUT) error = 0;
    }
    return error;
}
