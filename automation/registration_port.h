// RegisterServer's port argument (varDefaultPort): the port it gives a new
// record, and the service text that the probe of an existing record's
// address looks up first.
#ifndef TARQUEN_AUTOMATION_REGISTRATION_PORT_H
#define TARQUEN_AUTOMATION_REGISTRATION_PORT_H

#include <cstdint>
#include <string>

#include "tarquen/platform/variant.h"

struct TqRegistrationPort {
    std::int32_t port = 0;
    std::string service;  // UTF-8; empty when the argument named no service
};

// Reads argument (followed through one reference first) into *port:
//   missing (VT_ERROR) or VT_EMPTY: defaultPort, no service;
//   VT_I2, VT_I4, VT_UI1: its value;
//   a VT_BSTR that VariantChangeType takes as a VT_I4: that number;
//   any other VT_BSTR: the service of that name, whose TCP port the services
//     database gives (0 when it does not know the name).
// Returns false, with *port untouched, for every other type (VT_NULL among
// them), for the empty string and for a string that holds a zero
// character, which names neither a number nor a service. Thread safe.
bool TqReadRegistrationPort(const VARIANT& argument, std::int32_t defaultPort,
                            TqRegistrationPort* port);

#endif
