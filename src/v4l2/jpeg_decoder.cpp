#include "v4l2/jpeg_decoder.h"

#include <cstring>

#include "v4l2/jpeg_decompressor.h"

namespace uvc::v4l2 {

namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;

bool is_restart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// Markers that stand alone, without a length: RST0-RST7 and TEM.
bool is_parameterless(uint8_t marker) { return is_restart(marker) || marker == 0x01; }

// Offset of the first byte after the entropy-coded data that starts at
// `position`, that is of the marker ending the scan, or 0 when none does.
// Inside the data FF 00 stands for the byte FF, and RST0-RST7 may appear.
size_t scan_end(const uint8_t* data, size_t size, size_t position) {
    while (position < size) {
        const void* found = std::memchr(data + position, kMarkerPrefix, size - position);
        if (!found) return 0;
        position = size_t(static_cast<const uint8_t*>(found) - data);
        size_t next = position + 1;
        while (next < size && data[next] == kMarkerPrefix) ++next;  // fill bytes
        if (next == size) return 0;
        if (data[next] != 0x00 && !is_restart(data[next])) return position;
        position = next + 1;
    }
    return 0;
}

// Offset just past the EOI that ends the JPEG image starting at data[0], or
// 0 when the bytes are not a well-formed image up to its EOI.
size_t image_end(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != kMarkerPrefix || data[1] != kStartOfImage) return 0;
    size_t position = 2;
    while (position < size) {
        if (data[position] != kMarkerPrefix) return 0;
        while (position < size && data[position] == kMarkerPrefix) ++position;  // fill bytes
        if (position == size) return 0;
        const uint8_t marker = data[position++];
        if (marker == kEndOfImage) return position;
        if (marker == 0x00 || marker == kStartOfImage) return 0;
        if (is_parameterless(marker)) continue;
        if (size - position < 2) return 0;
        const size_t length = size_t{data[position]} << 8 | data[position + 1];
        if (length < 2 || length > size - position) return 0;
        position += length;
        if (marker == kStartOfScan && (position = scan_end(data, size, position)) == 0) return 0;
    }
    return 0;
}

}  // namespace

bool is_complete_jpeg(const uint8_t* data, size_t size) noexcept {
    if (!data) return false;
    const size_t end = image_end(data, size);
    if (end == 0) return false;
    for (size_t i = end; i < size; ++i)
        if (data[i] != 0x00) return false;
    return true;
}

std::shared_ptr<Frame> decode_jpeg_to_rgb(const uint8_t* data, size_t size, uint32_t width,
                                          uint32_t height, bool* warned) {
    if (warned) *warned = false;
    if (!is_complete_jpeg(data, size) || width == 0 || height == 0) return nullptr;
    JpegDecompressor decompressor;
    if (!decompressor.read_header(data, size)) return nullptr;
    if (decompressor.width() != width || decompressor.height() != height) return nullptr;

    // Every pixel is written by the decode, or the frame is dropped.
    auto frame = std::make_shared<Frame>(width, height, Format::RGB, Frame::UnfilledPixels{});
    if (!decompressor.read_rgb(frame->rgb_bytes())) return nullptr;
    if (warned) *warned = decompressor.stray_bytes_warnings() > 0;
    return frame;
}

}  // namespace uvc::v4l2
