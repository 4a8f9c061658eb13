#include "outstanding_requests.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Clock = COutstandingRequests::Clock;

Clock::time_point At(int microseconds) {
    return Clock::time_point(std::chrono::microseconds(microseconds));
}

TEST(OutstandingRequests, AnswersInAnyOrderFindTheirRequests) {
    COutstandingRequests requests(4);
    EXPECT_TRUE(requests.Empty());
    std::vector<int> sequences;
    for (int i = 0; i < 4; ++i) sequences.push_back(requests.Add(At(i)));
    EXPECT_TRUE(requests.Full());
    EXPECT_EQ(std::set<int>(sequences.begin(), sequences.end()).size(), 4u);
    for (int i : {2, 0, 3, 1}) {
        Clock::time_point sent;
        ASSERT_TRUE(requests.Complete(sequences[std::size_t(i)], &sent)) << i;
        EXPECT_EQ(sent, At(i));
        EXPECT_FALSE(requests.Full());
    }
    EXPECT_TRUE(requests.Empty());
}

TEST(OutstandingRequests, AnAnswerThatMatchesNoRequestInFlightFindsNothing) {
    COutstandingRequests requests(3);
    int first = requests.Add(At(1));
    int second = requests.Add(At(2));
    Clock::time_point sent = At(99);
    ASSERT_TRUE(requests.Complete(first, &sent));
    // The slot of the first request is taken again, under a new sequence.
    int third = requests.Add(At(3));
    EXPECT_NE(third, first);
    const int strays[] = {
        first, 0, -1, third + 3, third + 1000, COutstandingRequests::kMaxSequence};
    for (int stray : strays) {
        sent = At(99);
        EXPECT_FALSE(requests.Complete(stray, &sent)) << stray;
        EXPECT_EQ(sent, At(99));
    }
    EXPECT_TRUE(requests.Complete(second, &sent));
    EXPECT_TRUE(requests.Complete(third, &sent));
    EXPECT_FALSE(requests.Complete(third, &sent));  // answered twice
}

// A slot's sequences stay integers of the value model and repeat only after
// kMaxSequence / capacity uses.
TEST(OutstandingRequests, SequencesWrapWithinTheIntegers) {
    const int capacity = 100000;
    const int rounds = COutstandingRequests::kMaxSequence / capacity;
    COutstandingRequests requests(capacity);
    Clock::time_point sent;
    int first = requests.Add(At(0));
    ASSERT_TRUE(requests.Complete(first, &sent));
    std::set<int> seen = {first};
    for (int use = 1; use < rounds; ++use) {
        int sequence = requests.Add(At(use));
        ASSERT_GE(sequence, 1);
        ASSERT_LE(sequence, COutstandingRequests::kMaxSequence);
        ASSERT_TRUE(seen.insert(sequence).second) << use;
        ASSERT_TRUE(requests.Complete(sequence, &sent));
    }
    EXPECT_EQ(requests.Add(At(0)), first);
}

}  // namespace
