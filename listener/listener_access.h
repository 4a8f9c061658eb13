// The module's way from a CTqListener to its state, for the listener's own
// faces towards hosts that live in the module (host_log.h, host_budget.h).
#ifndef TARQUEN_LISTENER_LISTENER_ACCESS_H
#define TARQUEN_LISTENER_LISTENER_ACCESS_H

#include "tarquen/tq_listener.h"

class CTqListenerCore;

class CTqListenerAccess {
  public:
    // Null when the listener could not make its state.
    static CTqListenerCore* Core(CTqListener& listener) { return listener.m_core; }
};

#endif
