/*
 * These tests check the request/answer pairing table and isAnswerAccepted. Each row must be
 * accepted, and a row with kAnyAnswer must accept all 256 answer bytes. The generated middle of
 * the table must follow its pattern. A parameterised list of pairs pins decisions that the rows
 * alone do not show: codes with no rows accept any answer, answer 10 is accepted after any
 * request, and 55 and 63 are answered by the code below them.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "protocol/answer_pairing.h"

namespace protocol {
namespace {

// The row positions checked in GeneratedRowsInOrder depend on this size.
static_assert(kAnswerPairingTable.size() == 72, "the device documentation lists 72 rows");

TEST(AnswerPairingTable, EveryRowIsAccepted) {
    for (const AnswerPairingRow& row : kAnswerPairingTable) {
        if (row.answer == kAnyAnswer) {
            // Any-answer rows are checked against every possible byte value.
            for (int a = 0; a < 256; ++a)
                EXPECT_TRUE(isAnswerAccepted(row.request, static_cast<std::uint8_t>(a)))
                    << "request " + std::to_string(row.request) + " answer " + std::to_string(a);
        } else {
            EXPECT_TRUE(isAnswerAccepted(row.request, static_cast<std::uint8_t>(row.answer)))
                << "request " + std::to_string(row.request) + " answer " + std::to_string(row.answer);
        }
    }
}

TEST(AnswerPairingTable, GeneratedRowsInOrder) {
    // Rows 22.. are the odd codes 19..53 answered by n + 1, then the even
    // codes 18..54 answered by anything.
    std::size_t i = 22;
    // There are 18 odd codes, 19 to 53, which fill rows 22 to 39. Then 19 even codes, 18 to 54,
    // fill rows 40 to 58. So row 59 must be request 55, and the last row, 71, is request 68.
    for (int n = 19; n <= 53; n += 2, ++i) {
        EXPECT_EQ(kAnswerPairingTable[i].request, n);
        EXPECT_EQ(kAnswerPairingTable[i].answer, n + 1);
    }
    for (int n = 18; n <= 54; n += 2, ++i) {
        EXPECT_EQ(kAnswerPairingTable[i].request, n);
        EXPECT_EQ(kAnswerPairingTable[i].answer, kAnyAnswer);
    }
    EXPECT_EQ(kAnswerPairingTable[i].request, 55);
    EXPECT_EQ(kAnswerPairingTable.back().request, 68);
}

// One request code, one answer code, and whether the pair should be accepted.
struct Pair {
    int request;
    int answer;
    bool accepted;
};

// Keeps test names readable.
void PrintTo(const Pair& c, std::ostream* os) { *os << "request " << c.request << " answer " << c.answer; }

class AnswerPairs : public ::testing::TestWithParam<Pair> {};

TEST_P(AnswerPairs, Decision) {
    const Pair& p = GetParam();
    EXPECT_EQ(isAnswerAccepted(static_cast<std::uint8_t>(p.request), static_cast<std::uint8_t>(p.answer)),
              p.accepted);
}

// Each case is named from its codes, so request 55 with answer 54 runs as R55A54.
INSTANTIATE_TEST_SUITE_P(
    Codes, AnswerPairs,
    ::testing::Values(
        // Poll: only the four event/no-event answers (and 10).
        Pair{1, 2, true}, Pair{1, 4, true}, Pair{1, 12, true}, Pair{1, 14, true}, Pair{1, 3, false},
        Pair{1, 0, false}, Pair{1, 10, true},
        Pair{13, 0, true}, Pair{13, 1, false}, Pair{15, 16, true}, Pair{15, 15, false},
        // 17 has a specific row and an "any" row.
        Pair{17, 18, true}, Pair{17, 99, true},
        Pair{19, 20, true}, Pair{19, 21, false}, Pair{53, 54, true}, Pair{53, 52, false},
        Pair{18, 200, true}, Pair{54, 0, true},
        // 55 and 63 are answered by the code below them, not above.
        Pair{55, 54, true}, Pair{55, 56, false}, Pair{63, 62, true}, Pair{63, 64, false},
        Pair{61, 62, true}, Pair{65, 66, true}, Pair{65, 64, false}, Pair{67, 68, true},
        // No rows: anything goes.
        Pair{64, 7, true}, Pair{69, 0, true}, Pair{255, 123, true},
        // 10 after anything.
        Pair{4, 10, true}, Pair{55, 10, true}, Pair{63, 10, true}),
    [](const auto& info) {
        return std::string("R") + std::to_string(info.param.request) + "A" + std::to_string(info.param.answer);
    });

}  // namespace
}  // namespace protocol
