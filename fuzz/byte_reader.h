// Reads a fuzz input front to back as little-endian fields. Past the end
// every field reads as zero, so any input describes something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace uvc::fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) noexcept : data_(data), size_(size) {}

    template <typename T>
    T read() noexcept {
        static_assert(std::is_arithmetic_v<T>);
        uint8_t bytes[sizeof(T)] = {};
        const size_t available = remaining() < sizeof(T) ? remaining() : sizeof(T);
        if (available) std::memcpy(bytes, data_ + position_, available);
        position_ += available;
        T value;
        std::memcpy(&value, bytes, sizeof(T));  // the targets run on little-endian machines
        return value;
    }

    // The next byte, reduced to [0, bound).
    size_t read_below(size_t bound) noexcept { return read<uint8_t>() % bound; }

    // Up to length bytes, fewer at the end of the input.
    std::string_view read_bytes(size_t length) noexcept {
        if (length > remaining()) length = remaining();
        std::string_view bytes(reinterpret_cast<const char*>(data_ + position_), length);
        position_ += length;
        return bytes;
    }

    size_t remaining() const noexcept { return size_ - position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace uvc::fuzz
