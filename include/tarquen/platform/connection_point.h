// Events: an object that fires events is a connection point container with
// one connection point per event interface. A client connects its sink (an
// object that implements the event interface) with Advise and gets a cookie
// back, which Unadvise takes to disconnect it. CTqConnectionPoint is a
// connection point that any such object can hold.
#ifndef TARQUEN_PLATFORM_CONNECTION_POINT_H
#define TARQUEN_PLATFORM_CONNECTION_POINT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarquen/platform/export.h"
#include "tarquen/platform/mutex.h"
#include "tarquen/platform/object_runtime.h"

constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class IConnectionPoint;

class IConnectionPointContainer : public IUnknown {
  public:
    // A counted reference to the connection point for the event interface
    // iid in *point: S_OK. CONNECT_E_NOCONNECTION (and null) when the object
    // fires no such events; E_POINTER for a null point.
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

  protected:
    ~IConnectionPointContainer() override = default;
};

class IConnectionPoint : public IUnknown {
  public:
    // The event interface's identity in *iid: S_OK, or E_POINTER.
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    // A counted reference to the container in *container: S_OK, or E_POINTER.
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // Connects sink, which is asked for the event interface; the point keeps
    // that reference until Unadvise. S_OK and a cookie not 0 in *cookie;
    // E_POINTER for a null sink or cookie; CONNECT_E_CANNOTCONNECT when the
    // sink lacks the interface; CONNECT_E_ADVISELIMIT once every cookie has
    // been handed out; E_OUTOFMEMORY. *cookie is 0 on failure.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    // Disconnects and releases the sink of cookie: S_OK, or
    // CONNECT_E_NOCONNECTION for a cookie of no connected sink.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

  protected:
    ~IConnectionPoint() override = default;
};

// A connection point that lives inside its container: its references are
// the container's (AddRef and Release go to the container), so a client that
// holds the point keeps the container alive. Sinks are kept in the order of
// their Advise calls under a lock of the point's own, which is never held
// while a sink is called or released. Thread safe.
class TQ_PLATFORM_EXPORT CTqConnectionPoint final : public IConnectionPoint {
  public:
    // REQUIRES: container outlives the point (it holds it).
    CTqConnectionPoint(IConnectionPointContainer* container, const IID& eventIid);
    ~CTqConnectionPoint() override;  // releases every sink still connected

    CTqConnectionPoint(const CTqConnectionPoint&) = delete;
    CTqConnectionPoint& operator=(const CTqConnectionPoint&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override TQ_EXCLUDES(m_lock);
    HRESULT Unadvise(std::uint32_t cookie) override TQ_EXCLUDES(m_lock);

    // For the container's event firing. SinkCount is the number of sinks
    // connected now. SinkAt gives a counted reference to the sink at
    // position index (in Advise order), as the event interface's pointer
    // that Advise was given, or null when fewer sinks are connected by now;
    // the caller releases it.
    std::size_t SinkCount() TQ_EXCLUDES(m_lock);
    IUnknown* SinkAt(std::size_t index) TQ_EXCLUDES(m_lock);

    // Disconnects and releases every sink.
    void UnadviseAll() TQ_EXCLUDES(m_lock);

  private:
    struct Connection {
        std::uint32_t cookie;
        IUnknown* sink;  // counted
    };

    IConnectionPointContainer* const m_container;
    const IID m_eventIid;
    // A leaf: nothing is taken, called or released while it is held.
    CTqMutex m_lock;
    std::vector<Connection> m_connections TQ_GUARDED_BY(m_lock);
    std::uint32_t m_lastCookie TQ_GUARDED_BY(m_lock) = 0;
};

#endif
