#pragma once
// FixedBytes<Capacity>: a byte buffer of fixed capacity held inline.
//
// The wire forms of frames outgrow TStringBytes (a device request plus its
// checksum is up to 256 bytes, a stuffed console frame up to 511), yet the
// polling threads must not allocate per frame. Writing past the capacity
// never cuts silently: push_back and append report false and change nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace protocol {

template <std::size_t Cap>
class FixedBytes {
public:
    static constexpr std::size_t Capacity = Cap;

    constexpr FixedBytes() noexcept = default;

    // False (and no change) when the buffer is full.
    constexpr bool push_back(std::uint8_t byte) noexcept {
        if (size_ == Cap) return false;
        bytes_[size_++] = byte;
        return true;
    }

    // All or nothing: false (and no change) when the bytes do not fit.
    constexpr bool append(std::span<const std::uint8_t> more) noexcept {
        if (more.size() > Cap - size_) return false;
        for (std::uint8_t b : more) bytes_[size_++] = b;
        return true;
    }

    constexpr void clear() noexcept { size_ = 0; }

    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr bool full() const noexcept { return size_ == Cap; }

    // Index must be below size().
    constexpr std::uint8_t operator[](std::size_t index) const noexcept { return bytes_[index]; }
    constexpr std::uint8_t& operator[](std::size_t index) noexcept { return bytes_[index]; }

    constexpr const std::uint8_t* data() const noexcept { return bytes_.data(); }
    constexpr std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), size_}; }
    constexpr std::span<std::uint8_t> mutableBytes() noexcept { return {bytes_.data(), size_}; }

private:
    std::array<std::uint8_t, Cap> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace protocol
