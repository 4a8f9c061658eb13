// Whatever the encoder writes, in either form, decodes to an equal tree; only
// doubles come back rounded to 15 significant digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "value/allocator.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

namespace {

// One generator feeds all the draws, so a tree depends on the seed and on the draws before it.
// Adding or reordering a draw changes the trees that follow, and a failing round is reached again
// by running the rounds before it.
class TreeMaker {
  public:
    explicit TreeMaker(unsigned seed) : random_(seed) {}

    // Every other tree is an array at the root.
    data_any* Tree(int round) { return round % 2 == 0 ? Value(0) : Array(1); }

  private:
    data_any* Value(int depth) {
        // Depth bounds the recursion: below 4 the draw is 0 to 7 and 7 makes an array, while at 4
        // it is 0 to 6 and cannot. Value(3) may return Array(4), whose elements come from
        // Value(4), so arrays nest at most four deep.
        switch (Below(depth < 4 ? 8 : 7)) {
            case 0:
                return nullptr;
            case 1:
                return VxFromInt(Integer());
            case 2:
                return VxFromDouble(Double());
            case 3:
                return String();
            case 4:
                return Binary();
            case 5:
            case 6:
                return VxFromInt(Below(40) - 20);
            default:
                return Array(depth + 1);
        }
    }

    int Below(int n) { return int(random_() % unsigned(n)); }

    // About half the draws take a listed value, such as 127 and 128 on either side of a width
    // boundary; the rest spread over the whole range of int.
    int Integer() {
        static const int edges[] = {0,
                                    15,
                                    16,
                                    -1,
                                    -2,
                                    127,
                                    128,
                                    255,
                                    256,
                                    -128,
                                    -129,
                                    32767,
                                    -32768,
                                    32768,
                                    -32769,
                                    536870911,
                                    -536870912,
                                    2147483647,
                                    -2147483647 - 1};
        if (Below(2) == 0) return edges[Below(int(std::size(edges)))];
        return int(random_());
    }

    double Double() {
        switch (Below(4)) {
            case 0:
                return double(Below(2000000) - 1000000) / 100.0;
            case 1:
                return std::ldexp(double(random_()), Below(200) - 100);
            case 2:
                return double(Below(1000)) + 0.5;
            default:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
        }
    }

    data_any* String() {
        static const int lengths[] = {0, 1, 2, 254, 255, 256, 300};
        int n = Below(3) == 0 ? lengths[Below(int(std::size(lengths)))] : Below(20);
        std::string text;
        // Bytes run from 1 to 255 and are never zero, since the text is passed on through c_str()
        // and DescribeString stops at a zero byte.
        for (int i = 0; i < n; ++i) text += char(Below(2) == 0 ? ' ' : 1 + Below(255));
        return VxNewString(-1, text.c_str());
    }

    data_any* Binary() {
        int n = Below(3) == 0 ? Below(2000) : Below(40);
        // Builds runs of 1 to 200 equal bytes. The last run may overshoot n and the resize below
        // trims it: with n = 40, a first run of 150 is cut to 40.
        std::string bytes;
        while (int(bytes.size()) < n) bytes.append(std::size_t(1 + Below(200)), char(Below(4)));
        if (Below(2) == 0) {
            for (char& b : bytes) b = char(Below(256));
        }
        bytes.resize(std::size_t(n));
        return VxNewBinary(n, bytes.data());
    }

    data_any* Array(int depth) {
        static const int counts[] = {0, 4, 5, 127, 128, 255, 256, 300, 700};
        // Long arrays near the root only, so that trees stay a few thousand values.
        int n = depth <= 1 && Below(3) == 0 ? counts[Below(int(std::size(counts)))] : Below(12);
        data_any* array = VxNewArray(n);
        bool sparse = Below(2) == 0;
        // A skip may carry i past n, which just ends the loop. Skipped slots keep what VxNewArray
        // put there, and DescribeValue reads them.
        for (int i = 0; i < n;) {
            if (sparse && Below(3) == 0) {
                i += 1 + Below(400);  // a run of empty slots
                continue;
            }
            VxAsArray(array)->slots[i++] = Value(depth);
        }
        return array;
    }

    std::mt19937 random_;
};

TEST(RoundTrip, RandomTreesComeBackInBothForms) {
    TreeMaker maker(2024);
    for (int round = 0; round < 400; ++round) {
        data_any* tree = maker.Tree(round);
        std::string expected = DescribeValue(tree, Doubles::kAsSent);
        for (int compact : {1, 0}) {
            char* message = nullptr;
            int length = VxEncodeMessage(tree, compact, &message);
            data_any* back = VxDecodeMessage(message + 4, length - 4);
            std::string got = DescribeValue(back);
            std::size_t differ =
                std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
            // Compares 120 characters starting 40 before the first difference: for one at 500,
            // characters 460 to 579. When the texts agree, differ is got's length and the last 40
            // characters are compared.
            EXPECT_EQ(got.substr(differ > 40 ? differ - 40 : 0, 120),
                      expected.substr(differ > 40 ? differ - 40 : 0, 120))
                << "round " << round << " compact " << compact;
            VxTaskFreeData(back);
            VxFree(message);
        }
        VxTaskFreeData(tree);
    }
}

}  // namespace
