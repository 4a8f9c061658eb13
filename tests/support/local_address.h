// The machine's addresses, for tests of what a socket bound to one address
// accepts.
#ifndef TARQUEN_TESTS_SUPPORT_LOCAL_ADDRESS_H
#define TARQUEN_TESTS_SUPPORT_LOCAL_ADDRESS_H

#include <string>

// A dotted IPv4 address of this machine outside 127.0.0.0/8, or "" when the
// machine has only loopback.
std::string OtherLocalAddress();

// Whether this machine has the IPv6 loopback address ::1 (a system without
// IPv6, or with it turned off, has not).
bool HasIPv6Loopback();

#endif
