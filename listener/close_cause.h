// Why a connection ended, as the listener logs it.
#ifndef TARQUEN_LISTENER_CLOSE_CAUSE_H
#define TARQUEN_LISTENER_CLOSE_CAUSE_H

#include "tarquen/tq_listener.h"

enum class CTqCloseCause {
    kNone,  // not known yet
    kPeerClosed,
    kEmptyMessage,  // a message whose value is empty, which ends a connection as a close does
    kForceClosed,   // by the listener's destruction
    kFrameTooLarge,
    kMalformedFrame,
    kSendTimeout,
    kIdleTimeout,
    kFrameTimeout,
    kMemoryBudget,  // the listener-wide budget could not give what the connection asked for
    kOutOfMemory,
    kReceiveFailed,  // any other receive error; its errno value goes with it
};

// The public reason of a cause other than kNone (their orders match).
inline int TqCloseReasonOf(CTqCloseCause cause) {
    return int(cause) - 1;
}
static_assert(int(CTqCloseCause::kReceiveFailed) == tqCloseReasons, "one reason per cause");

// The cause of a read that delivered nothing, from its error (0: the message
// was empty).
CTqCloseCause TqCloseCauseOfRead(int error);

// "peer closed", "frame too large", ...
const char* TqCloseCauseText(CTqCloseCause cause);

// tqLogInfo for the ends a server sees every day, tqLogWarning for a client
// ended for what it did or failed to do, tqLogError for the server's own
// shortage.
int TqCloseCauseLevel(CTqCloseCause cause);

#endif
