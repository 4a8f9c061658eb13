// The retry rules of ReceiveExactly, fed from a script of receive results.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framing/framing.h"

namespace {

// One scripted receive: bytes > 0 delivers that many bytes of the message;
// otherwise the call fails with result bytes and error code.
struct Step {
    int bytes;
    int code;
};
constexpr Step Fail(int code) {
    return {-1, code};
}
constexpr Step Bytes(int n) {
    return {n, 0};
}
// The result 0 of a peer's orderly close; it differs from Fail(0) only in giving 0 bytes rather
// than -1.
constexpr Step kClosed = {0, 0};

class ScriptedReceiver {
  public:
    ScriptedReceiver(std::vector<Step> steps, std::string message)
        : m_steps(std::move(steps)), m_message(std::move(message)) {}

    // Plays the next step on each call. Past the end of the script it records a test failure and
    // returns an error instead of reading beyond m_steps. m_calls stays as it was then, so only
    // the ADD_FAILURE shows the extra call.
    int operator()(char* at, int length, int* code) {
        if (m_calls >= m_steps.size()) {
            ADD_FAILURE() << "receive called after the script ended";
            *code = ECANCELED;
            return -1;
        }
        Step step = m_steps[m_calls++];
        if (step.bytes <= 0) {
            *code = step.code;
            return step.bytes;
        }
        // Delivers no more than the caller asked for and moves m_delivered by the same amount, so
        // steps of 3, 3 and 4 hand out "012", "345" and "6789". A script must not deliver more
        // bytes than the message holds.
        int n = std::min(step.bytes, length);
        std::memcpy(at, m_message.data() + m_delivered, std::size_t(n));
        m_delivered += std::size_t(n);
        return n;
    }

    std::size_t Calls() const { return m_calls; }

  private:
    std::vector<Step> m_steps;
    std::string m_message;
    std::size_t m_calls = 0;
    std::size_t m_delivered = 0;
};

// Puts the given number of copies of step in front of then. Calls can nest: the would-block case
// comes to 100 + 100 + 1 = 201 steps.
std::vector<Step> Repeated(Step step, int times, std::vector<Step> then) {
    std::vector<Step> steps(std::size_t(times), step);
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

TEST(ReceiveExactly, RetryRules) {
    const std::string message = "0123456789";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int error;
    };
    // Each script is as long as the number of receives expected. Interruptions count over the
    // whole message: three before the 4 bytes and three after them make six, which ends it just as
    // six in a row do.
    const Case cases[] = {
        {"one receive", {Bytes(10)}, 0},
        {"several receives", {Bytes(3), Bytes(3), Bytes(4)}, 0},
        {"five interruptions are tolerated", Repeated(Fail(EINTR), 5, {Bytes(10)}), 0},
        {"the sixth interruption ends it", Repeated(Fail(EINTR), 6, {}), ESHUTDOWN},
        {"progress does not reset the count",
         {Fail(EINTR), Fail(EINTR), Fail(EINTR), Bytes(4), Fail(EINTR), Fail(EINTR), Fail(EINTR)},
         ESHUTDOWN},
        {"would-block is retried without limit",
         Repeated(Fail(EWOULDBLOCK), 100, Repeated(Fail(EAGAIN), 100, {Bytes(10)})), 0},
        {"orderly close", {Bytes(4), kClosed}, ESHUTDOWN},
        {"failure without a code", {Fail(0)}, ESHUTDOWN},
        {"other codes end it with the code", {Bytes(2), Fail(ECONNRESET)}, ECONNRESET},
    };
    for (const Case& test : cases) {
        ScriptedReceiver receiver(test.steps, message);
        std::string buffer(message.size(), '\0');
        // No case expects -1, so an error that is never written fails the comparison.
        int error = -1;
        ReceiveExactlyWith(receiver, int(message.size()), buffer.data(), &error);
        EXPECT_EQ(error, test.error) << test.name;
        // A lower count means the receiving stopped before the script did. The receiver has to be
        // used in place, since calls counted in a copy would not show here.
        EXPECT_EQ(receiver.Calls(), test.steps.size()) << test.name;
        if (test.error == 0) {
            EXPECT_EQ(buffer, message) << test.name;
        }
    }
}

TEST(ReceiveExactly, ZeroBytesReadAsAClosedConnection) {
    // With an empty script a single receive would fail the test, so ESHUTDOWN has to come without
    // one.
    ScriptedReceiver receiver({}, "");
    char byte = 0;
    int error = -1;
    ReceiveExactlyWith(receiver, 0, &byte, &error);
    EXPECT_EQ(error, ESHUTDOWN);
}

}  // namespace
