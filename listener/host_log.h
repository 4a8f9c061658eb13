// Log lines of a host that lives in the module (the automation object),
// written through a listener's log hook as the listener's own lines are:
// nothing without a hook, and nothing once the listener stops. Thread safe.
#ifndef TARQUEN_LISTENER_HOST_LOG_H
#define TARQUEN_LISTENER_HOST_LOG_H

#include "tarquen/tq_listener.h"

// A line about connection, which a callback was given; "connection N: "
// and the line.
void TqLogForConnection(CTqConnection* connection, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A line of listener's.
void TqLogForListener(CTqListener& listener, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
