#pragma once
// The key stream that masks protected console frames.
//
// k starts as (frame byte 2 xor the console key). Every masked byte is
// XORed with k and k then becomes Subst[k]. In a frame, positions 3 and on
// are masked except position 5 (the length byte of a command or data body,
// never masked); the marker CRC-8 and the CRC-16 are computed before
// masking. The answer continues the stream from where the request left it.
//
// Subst is a 256-entry table that must equal the consoles' own; it is
// loaded from the data folder (see data_files.h).

#include <array>
#include <cstdint>
#include <span>

namespace protocol {

struct ConsoleSubstTable {
    std::array<std::uint8_t, 256> Subst{};
};

// The placeholder permutation built in for when the data file cannot be
// read (the same values as the shipped data file).
ConsoleSubstTable builtInConsoleSubstTable() noexcept;

class ConsoleKeyStream {
public:
    // The stream keeps a pointer to the table: it must outlive the stream.
    ConsoleKeyStream(const ConsoleSubstTable& table, std::uint8_t k) noexcept : table_(&table), k_(k) {}
    ConsoleKeyStream(const ConsoleSubstTable&&, std::uint8_t) = delete;

    std::uint8_t state() const noexcept { return k_; }

    std::uint8_t apply(std::uint8_t b) noexcept {
        const auto out = static_cast<std::uint8_t>(b ^ k_);
        k_ = table_->Subst[k_];
        return out;
    }
    void apply(std::span<std::uint8_t> bytes) noexcept {
        for (std::uint8_t& b : bytes) b = apply(b);
    }

private:
    const ConsoleSubstTable* table_;
    std::uint8_t k_;
};

inline constexpr std::uint8_t kConsoleLengthPosition = 5;

// Applies the stream to positions 3.. of a whole frame (1-based), skipping
// position 5. Masking and unmasking are the same operation.
void applyConsoleKeyStream(std::span<std::uint8_t> frame, ConsoleKeyStream& stream) noexcept;

// Masks a frame whose first byte has bit 7 and which is longer than 3
// bytes, with the stream started at (byte 2 xor key). Returns the stream in
// the state the answer is unmasked with: after the frame when it was masked,
// else started from the key byte.
ConsoleKeyStream maskConsoleFrame(std::span<std::uint8_t> frame, std::uint8_t key,
                                  const ConsoleSubstTable& table) noexcept;
ConsoleKeyStream maskConsoleFrame(std::span<std::uint8_t>, std::uint8_t, const ConsoleSubstTable&&) = delete;

}  // namespace protocol
