// Firing an event of the listener object to the sinks of its connection
// point.
#ifndef TARQUEN_AUTOMATION_EVENT_FIRING_H
#define TARQUEN_AUTOMATION_EVENT_FIRING_H

#include "tarquen/platform/connection_point.h"
#include "tarquen/platform/dispatch.h"

// Calls event on every sink of sinks, one after another on this thread, in
// the order they were connected: Invoke with DISPATCH_METHOD, IID_NULL,
// LOCALE_USER_DEFAULT and the count arguments args (last first, as Invoke
// takes them), and a result VARIANT when hasResult, which is then cleared.
// The number of sinks is read once; a sink is taken, with a reference of
// its own, only when its turn comes (none when the list has shrunk below
// its position meanwhile). Every sink but the last gets deep copies of the
// arguments (a copy that fails is VT_ERROR with the failure's code); the
// last one gets args itself. Sinks' results are not used: a failing sink
// does not stop the others, and one that disconnects or releases itself
// during its event is still held until it returns.
// The caller owns args and clears them afterwards. The point's lock is not
// held while a sink runs. REQUIRES: count <= kTqMaxParams.
void TqFireEvent(CTqConnectionPoint& sinks, DISPID event, VARIANT* args, unsigned count,
                 bool hasResult);

#endif
