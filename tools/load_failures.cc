#include "load_failures.h"

#include "client_messages.h"

namespace {

std::string Connection(int number) {
    return "connection " + std::to_string(number);
}

const char kCheckPort[] = "; check that --port reaches a listener";

}  // namespace

std::string ClosedReason(const LoadOptions& o, int number, bool answered) {
    if (answered || o.requestsFitFrameLimit) {
        return Connection(number) + ": the server closed the connection (stopped or restarted?)";
    }
    return "the server closed " + Connection(number) +
           " before its first answer; a request above the server's frame limit (they take up "
           "to " +
           std::to_string(o.payloadBytes + kRequestOverheadBytes) +
           " bytes; see --max-payload) or a frame that it found malformed are the likely causes; "
           "check the server's log";
}

std::string RefusedFrameReason(int number, std::uint32_t length) {
    return Connection(number) + " got a frame that announces " + std::to_string(length) +
           " bytes, which a client refuses (0, or more than 64 MiB)" + kCheckPort;
}

std::string MalformedAnswerReason(int number) {
    return Connection(number) + " got an answer that is not a well-formed value" + kCheckPort;
}

std::string StrayAnswerReason(int number) {
    return Connection(number) + " got an answer that matched no request in flight" + kCheckPort;
}
