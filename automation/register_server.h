// RegisterServer: records where a TqListener object can be reached (the
// local host name and a port) under a server name in the host
// application's server registry, through the host's session object and a
// virtual form it makes (tarquen/tq_session.h), and starts the object when
// asked. Before it takes over a record that exists, it probes the address
// recorded there and refuses while a server answers.
//
// Threads: runs on the caller's thread and calls the host's objects there,
// one call at a time. It holds no lock of the object: each call of the
// target takes the object's state lock for a moment at most, never while
// the host is called or the address probed.
#ifndef TARQUEN_AUTOMATION_REGISTER_SERVER_H
#define TARQUEN_AUTOMATION_REGISTER_SERVER_H

#include <chrono>
#include <cstdint>
#include <string>

#include "tarquen/platform/variant.h"
#include "tarquen/tq_listener_object.h"

// What RegisterServer needs of the object it registers.
class ITqRegistrationTarget {
  public:
    // The HostName property, asked of the system again when it is empty.
    virtual std::string LocalHostName() = 0;
    virtual std::int32_t DefaultPort() = 0;
    virtual void SetDefaultPort(std::int32_t port) = 0;
    // Start; its result is not used.
    virtual void StartListening() = 0;

  protected:
    ~ITqRegistrationTarget() = default;
};

// The longest the probe of a registered address takes: the lookup of its
// host name and the connect together. A probe that runs out counts as no
// server there.
constexpr std::chrono::seconds kRegistrationProbeLimit{3};

// ITqListener::RegisterServer for target (see tarquen/tq_listener_object.h
// for the arguments and what each gives). S_OK, or DISP_E_EXCEPTION with
// target's DefaultPort set to 0 and the calling thread's error object
// describing the failure. Every host object it got is released before it
// returns. REQUIRES: serverName is null or addresses a VARIANT.
HRESULT TqRegisterServer(ITqRegistrationTarget& target, const VARIANT& session, VARIANT* serverName,
                         VARIANT_BOOL start, const VARIANT& port, ServerType serverType,
                         const VARIANT& formName);

#endif
