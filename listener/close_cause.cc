#include "listener/close_cause.h"

#include <cerrno>

#include "tarquen/tq_listener.h"

CTqCloseCause TqCloseCauseOfRead(int error) {
    switch (error) {
        case 0:
            return CTqCloseCause::kEmptyMessage;
        case ESHUTDOWN:
        case ECONNRESET:
            return CTqCloseCause::kPeerClosed;
        case EMSGSIZE:
            return CTqCloseCause::kFrameTooLarge;
        case EBADMSG:
            return CTqCloseCause::kMalformedFrame;
        case ETIMEDOUT:
            return CTqCloseCause::kFrameTimeout;
        // Kept apart from ENOMEM because the levels differ: an exhausted budget is logged as a
        // warning, lack of memory as an error.
        case ENOBUFS:
            return CTqCloseCause::kMemoryBudget;
        case ENOMEM:
            return CTqCloseCause::kOutOfMemory;
        default:
            return CTqCloseCause::kReceiveFailed;
    }
}

const char* TqCloseCauseText(CTqCloseCause cause) {
    switch (cause) {
        case CTqCloseCause::kNone:
            return "unknown";
        case CTqCloseCause::kPeerClosed:
            return "peer closed";
        case CTqCloseCause::kEmptyMessage:
            return "empty message";
        case CTqCloseCause::kForceClosed:
            return "force-closed";
        case CTqCloseCause::kFrameTooLarge:
            return "frame too large";
        case CTqCloseCause::kMalformedFrame:
            return "malformed frame";
        case CTqCloseCause::kSendTimeout:
            return "send time-out";
        case CTqCloseCause::kIdleTimeout:
            return "idle time-out";
        case CTqCloseCause::kFrameTimeout:
            return "frame time-out";
        case CTqCloseCause::kMemoryBudget:
            return "memory budget exhausted";
        case CTqCloseCause::kOutOfMemory:
            return "out of memory";
        case CTqCloseCause::kReceiveFailed:
            return "receive failed";
        case CTqCloseCause::kTlsFailed:
            return "TLS handshake failed";
    }
    return "unknown";
}

int TqCloseCauseLevel(CTqCloseCause cause) {
    switch (cause) {
        case CTqCloseCause::kPeerClosed:
        case CTqCloseCause::kEmptyMessage:
        case CTqCloseCause::kForceClosed:
            return tqLogInfo;
        case CTqCloseCause::kOutOfMemory:
            return tqLogError;
        // A cause added without a case here is logged as a warning.
        default:
            return tqLogWarning;
    }
}
