#include "protocol/console_key_stream.h"

namespace protocol {

ConsoleSubstTable builtInConsoleSubstTable() noexcept {
    // Placeholder: an affine bijection of the bytes (odd multiplier). Sites
    // with consoles install the consoles' real table as a data file.
    ConsoleSubstTable t;
    for (unsigned i = 0; i < 256; ++i) t.Subst[i] = static_cast<std::uint8_t>((i * 167u + 29u) & 0xFFu);
    return t;
}

void applyConsoleKeyStream(std::span<std::uint8_t> frame, ConsoleKeyStream& stream) noexcept {
    for (std::size_t pos = 3; pos <= frame.size(); ++pos) {
        if (pos == kConsoleLengthPosition) continue;
        frame[pos - 1] = stream.apply(frame[pos - 1]);
    }
}

ConsoleKeyStream maskConsoleFrame(std::span<std::uint8_t> frame, std::uint8_t key,
                                  const ConsoleSubstTable& table) noexcept {
    if (frame.size() <= 3 || (frame[0] & 0x80u) == 0) return ConsoleKeyStream(table, key);
    ConsoleKeyStream stream(table, static_cast<std::uint8_t>(frame[1] ^ key));
    applyConsoleKeyStream(frame, stream);
    return stream;
}

}  // namespace protocol
