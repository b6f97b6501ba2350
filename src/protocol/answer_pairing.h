#pragma once
// Which answer codes answer which request codes.
//
// The table is kept as the device documentation lists it, row by row, and
// the check is derived from it: answer code 10 is always accepted; a request
// code that has rows accepts the answer codes its rows name (or any code
// when one of its rows says so); a request code without rows accepts any
// answer code.

#include <array>
#include <cstddef>
#include <cstdint>

namespace protocol {

// Accepted after every request (the device's "cannot do that" answer).
inline constexpr std::uint8_t kAnswerAlwaysAccepted = 10;
inline constexpr std::int16_t kAnyAnswer = -1;

struct AnswerPairingRow {
    std::uint8_t request;
    std::int16_t answer;  // an answer code, or kAnyAnswer
};

inline constexpr std::size_t kAnswerPairingRows = 72;

namespace detail {

constexpr std::array<AnswerPairingRow, kAnswerPairingRows> makeAnswerPairingTable() {
    std::array<AnswerPairingRow, kAnswerPairingRows> t{};
    std::size_t i = 0;
    auto row = [&](int request, int answer) {
        t[i++] = {static_cast<std::uint8_t>(request), static_cast<std::int16_t>(answer)};
    };
    const int any = kAnyAnswer;
    row(0, any);
    row(1, 2);
    row(1, 4);
    row(1, 12);
    row(1, 14);
    row(2, any);
    row(3, any);
    row(4, 3);
    row(5, 6);
    row(6, any);
    row(7, 8);
    row(8, any);
    row(9, 6);
    row(10, any);
    row(11, 8);
    row(12, 3);
    row(13, 0);
    row(14, 3);
    row(15, 16);
    row(16, any);
    row(17, 18);
    row(17, any);
    for (int n = 19; n <= 53; n += 2) row(n, n + 1);
    for (int n = 18; n <= 54; n += 2) row(n, any);
    row(55, 54);
    row(56, any);
    row(57, 58);
    row(58, any);
    row(59, any);
    row(60, any);
    row(61, 62);
    row(62, any);
    row(63, 62);
    row(65, 66);
    row(66, any);
    row(67, 68);
    row(68, any);
    // A short table leaves zero rows at the end, which would read as
    // "request 0 accepts answer 0"; make that a compile error instead.
    if (i != kAnswerPairingRows) throw "answer pairing table: wrong number of rows";
    return t;
}

}  // namespace detail

inline constexpr std::array<AnswerPairingRow, kAnswerPairingRows> kAnswerPairingTable =
    detail::makeAnswerPairingTable();

// True when `answerCode` is an acceptable answer to `requestCode`.
bool isAnswerAccepted(std::uint8_t requestCode, std::uint8_t answerCode) noexcept;

}  // namespace protocol
