#include "tarquen/platform/connection_point.h"

#include <new>

CTqConnectionPoint::CTqConnectionPoint(IConnectionPointContainer* container, const IID& eventIid)
    : m_container(container), m_eventIid(eventIid) {}

CTqConnectionPoint::~CTqConnectionPoint() {
    UnadviseAll();
}

HRESULT CTqConnectionPoint::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (!(iid == IID_IUnknown || iid == IID_IConnectionPoint)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

std::uint32_t CTqConnectionPoint::AddRef() {
    return m_container->AddRef();
}

std::uint32_t CTqConnectionPoint::Release() {
    return m_container->Release();
}

HRESULT CTqConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = m_eventIid;
    return S_OK;
}

HRESULT CTqConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) return E_POINTER;
    m_container->AddRef();
    *container = m_container;
    return S_OK;
}

HRESULT CTqConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (sink == nullptr) return E_POINTER;
    void* events = nullptr;
    if (FAILED(sink->QueryInterface(m_eventIid, &events)) || events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    auto* counted = static_cast<IUnknown*>(events);
    HRESULT result = S_OK;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        if (m_lastCookie == UINT32_MAX) {
            result = CONNECT_E_ADVISELIMIT;
        } else {
            try {
                m_connections.push_back({m_lastCookie + 1, counted});
                *cookie = ++m_lastCookie;
            } catch (const std::bad_alloc&) {
                result = E_OUTOFMEMORY;
            }
        }
    }
    if (FAILED(result)) counted->Release();
    return result;
}

HRESULT CTqConnectionPoint::Unadvise(std::uint32_t cookie) {
    IUnknown* sink = nullptr;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->cookie == cookie) {
                sink = it->sink;
                m_connections.erase(it);
                break;
            }
        }
    }
    if (sink == nullptr) return CONNECT_E_NOCONNECTION;
    sink->Release();
    return S_OK;
}

std::size_t CTqConnectionPoint::SinkCount() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    return m_connections.size();
}

IUnknown* CTqConnectionPoint::SinkAt(std::size_t index) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (index >= m_connections.size()) return nullptr;
    IUnknown* sink = m_connections[index].sink;
    sink->AddRef();
    return sink;
}

void CTqConnectionPoint::UnadviseAll() {
    std::vector<Connection> connections;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        connections.swap(m_connections);
    }
    for (const Connection& connection : connections) connection.sink->Release();
}
