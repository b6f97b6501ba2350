// Raw bytes from a console line: unstuffing, marker and body checks and
// unmasking must never crash, and a frame that unstuffs must stuff back to
// the same bytes.
//
// Input: [0] expected console address, [1] console key, then the raw line bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/console_key_stream.h"
#include "protocol/console_stuffing.h"
#include "protocol/console_wire.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const protocol::ConsoleSubstTable table = protocol::builtInConsoleSubstTable();
    const std::span<const std::uint8_t> raw(data + 2, size - 2);

    const protocol::ConsoleAnswer a = protocol::parseConsoleAnswer(raw, data[0], protocol::ConsoleKeyStream(table, data[1]));
    check(a.consumed <= raw.size());
    if (!a.error && a.hasBody) check(a.body.data.length() + 1 == std::max<int>(a.body.L, 1));

    // Whole-frame unstuffing agrees with a chunked read and round-trips.
    protocol::FixedBytes<protocol::kMaxConsoleFrame> frame;
    if (protocol::unstuffConsoleFrame(raw, frame)) return 0;

    protocol::ConsoleUnstuffer chunked;
    std::array<std::uint8_t, protocol::kMaxConsoleFrame> out{};
    std::size_t produced = 0;
    std::size_t offset = 0;
    while (offset < raw.size()) {
        const std::size_t chunk = std::min<std::size_t>(1 + raw[offset] % 7, raw.size() - offset);
        const auto d = chunked.decode(raw.subspan(offset, chunk),
                                      std::span<std::uint8_t>(out.data() + produced, out.size() - produced));
        check(d.progress != protocol::ConsoleUnstuffer::Progress::Error);
        offset += d.consumed;
        produced += d.produced;
        if (d.consumed == 0) break;  // output full; the whole-frame path would have refused
    }
    check(produced == frame.size());
    check(std::equal(frame.bytes().begin(), frame.bytes().end(), out.begin()));

    protocol::StuffedConsoleFrame again;
    check(!protocol::stuffConsoleFrame(frame.bytes(), again));
    protocol::FixedBytes<protocol::kMaxConsoleFrame> back;
    check(!protocol::unstuffConsoleFrame(again.bytes(), back));
    check(std::equal(back.bytes().begin(), back.bytes().end(), frame.bytes().begin(), frame.bytes().end()));

    // The same bytes as a body on their own.
    (void)protocol::parseConsoleAnswerBody(frame.bytes(), nullptr);
    protocol::ConsoleKeyStream stream(table, data[1]);
    (void)protocol::parseConsoleAnswerBody(frame.bytes(), &stream);
    return 0;
}
