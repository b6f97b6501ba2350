// Which bytes of a logged frame hide a card code, and how the log shows
// them.

#include <gtest/gtest.h>

#include "protocol/card_code_redaction.h"
#include "protocol/session_send.h"

namespace protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each row gives a frame, whether it is an answer rather than a request, and the expected hidden
// range [from, to). In "full code answer" the code bytes sit at indices 4..11; 4..9 are hidden,
// and 7, 8 and the 0xCC checksum stay visible. A cut-short code of three bytes hides only index 4,
// and a two-byte code hides nothing.
TEST(CardCodeRedactionTest, CodesAreHiddenButTheirLastTwoBytes) {
    struct Case {
        const char* what;
        Bytes frame;
        bool isAnswer;
        std::size_t from, to;  // hidden [from, to); from == to: nothing
    };
    const Case cases[] = {
        {"full code answer", {5, 13, 30, 10, 1, 2, 3, 4, 5, 6, 7, 8, 0xCC}, true, 4, 10},
        {"full code answer cut short", {5, 8, 30, 10, 1, 2, 3, 0xCC}, true, 4, 5},
        {"access event 32 with 8 code bytes", {5, 14, 4, 32, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xCC}, true, 6, 12},
        {"key event 26 on answer code 12", {5, 14, 12, 26, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xCC}, true, 6, 12},
        {"initiative answer 14, event 4", {5, 14, 14, 4, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xCC}, true, 6, 12},
        {"expanded event: time and mark stay", {5, 22, 4, 26, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 0xFF,
                                                0xFF, 0xCC},
         true, 6, 12},
        {"short key event: two bytes only", {5, 8, 4, 26, 2, 0, 7, 8, 0xCC}, true, 0, 0},
        {"short key event: three bytes", {5, 9, 4, 26, 2, 0, 6, 7, 8, 0xCC}, true, 6, 7},
        {"event without a code", {5, 14, 4, 40, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xCC}, true, 0, 0},
        {"value answer", {5, 5, 28, 1, 60, 0xCC}, true, 0, 0},
        {"relay request of an access code", {0, 22, 1, 43, 19, 5, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, false, 8, 14},
        {"relay request of a reader", {0, 22, 1, 43, 20, 5, 1, 0, 1, 2, 3}, false, 8, 9},
        {"end of reading", {5, 6, 0, 43, 5, 1}, false, 0, 0},
        {"poll", {5, 6, 0, 1, 0, 1}, false, 0, 0},
        {"too short to say", {5, 4, 30}, true, 0, 0},
    };
    for (const Case& c : cases) {
        const HiddenBytes h = hiddenCardCodeBytes(c.frame, c.isAnswer);
        // A range whose end is not past its start means nothing is hidden, so every empty range
        // matches a row with from == to.
        const std::size_t hidden = h.to > h.from ? h.to - h.from : 0;
        EXPECT_EQ(hidden, c.to - c.from) << c.what;
        // The start is compared only when bytes are hidden, because an empty range may report any
        // start.
        if (hidden) {
            EXPECT_EQ(h.from, c.from) << c.what;
        }
    }
}

// logFrameHex prints uppercase hex pairs separated by spaces and writes ** for each hidden byte.
// hexWithHidden does the same with the separator it is given. Access event 32 hides indices 6..11,
// leaving 0x97, 0x98 and the checksum readable.
TEST(CardCodeRedactionTest, LogLinesShowHiddenBytesAsStars) {
    const Bytes event{5, 14, 4, 32, 1, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x97, 0x98, 0xCC};
    EXPECT_EQ(logFrameHex(event, false, true), "05 0E 04 20 01 00 ** ** ** ** ** ** 97 98 CC");
    EXPECT_EQ(hexWithHidden(event, hiddenCardCodeBytes(event, true), '-'),
              "05-0E-04-20-01-00-**-**-**-**-**-**-97-98-CC");
    // The protected form of a relay: the code is found in the plain form,
    // whose request code the wire form no longer shows.
    const Bytes plain{0, 16, 1, 43, 19, 5, 1, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x97, 0x98};
    // The wire form XORs every byte from index 2 with 0x5A and adds a trailing byte, so its
    // request code 43 no longer reads as such.
    Bytes wire = plain;
    for (std::size_t i = 2; i < wire.size(); ++i) wire[i] ^= 0x5A;
    wire.push_back(0x11);
    // With plain passed in, the range comes from the plain form, and indices 8..13 of the wire
    // bytes print as stars. The two shown code bytes appear masked: 0x97 ^ 0x5A = 0xCD and 0x98 ^
    // 0x5A = 0xC2.
    EXPECT_EQ(logFrameHex(wire, false, false, plain), "00 10 5B 71 49 5F 5B 5A ** ** ** ** ** ** CD C2 11");
    // Key material stays hidden whole.
    EXPECT_EQ(logFrameHex(Bytes{4, 6, 0, 17, 0xA7, 0xA7}, true, false), "04 06 00 11 ** **");
}

}  // namespace
}  // namespace protocol
