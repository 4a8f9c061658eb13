// The connection record as the listener keeps it: the public CTqConnection
// plus a reference count and the listener state it belongs to.
//
// Lifetime: the connection thread holds one reference and every request
// handed to the worker pool holds one (CTqRef<CTqConnectionRecord>). The last
// release closes and deletes the socket object, frees the client name and the
// record, and releases the record's hold on the listener state. So a worker
// may still use a record whose thread has ended, and a record may outlive its
// listener.
#ifndef TARQUEN_LISTENER_CONNECTION_H
#define TARQUEN_LISTENER_CONNECTION_H

#include "base/ref_counted.h"
#include "tarquen/tq_listener.h"

class CTqListenerCore;

class CTqConnectionRecord : public CTqConnection, public CTqRefCounted<CTqConnectionRecord> {
  public:
    // Waiting in accept: no socket, client number -1, no name, not force-closed,
    // attached to listener; one reference, held for the connection thread.
    // Holds a reference on core.
    CTqConnectionRecord(CTqListenerCore* core, CTqListener* listener, void* context);

    CTqListenerCore* Core() const { return m_core.Get(); }

    // False once the listener has force-closed the connection. Thread safe.
    bool IsActive() const { return m_forceClosed.load() == 0; }

  private:
    friend class CTqListenerCore;
    friend class CTqRefCounted<CTqConnectionRecord>;

    ~CTqConnectionRecord();

    // Marks the record force-closed and force-closes its socket, if any: a
    // thread blocked on it returns, and unsent data is not waited for. Called
    // by the core under its lock, which guards the writes of m_clientSocket.
    void ForceClose();

    const CTqRef<CTqListenerCore> m_core;
};

using CTqConnectionRef = CTqRef<CTqConnectionRecord>;

#endif
