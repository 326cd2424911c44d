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

size_t complete_jpeg_size(const uint8_t* data, size_t size) noexcept {
    if (!data) return 0;
    const size_t end = image_end(data, size);
    if (end == 0) return 0;
    for (size_t i = end; i < size; ++i)
        if (data[i] != 0x00) return 0;
    return end;
}

bool is_complete_jpeg(const uint8_t* data, size_t size) noexcept {
    return complete_jpeg_size(data, size) != 0;
}

bool is_decoded_format(Format format) noexcept {
    return format == Format::RGB || format == Format::BGR || format == Format::RGBA ||
           format == Format::GRAY8;
}

namespace {

// A decoded picture other than RGB: its pixels and the frame over them, one
// allocation, handed out as an aliasing pointer to the frame.
struct DecodedFrame {
    DecodedFrame(uint32_t width, uint32_t height, Format format)
        : pixels(std::make_unique_for_overwrite<uint8_t[]>(size_t{width} * height *
                                                           bytes_per_pixel(format))),
          frame(width, height, format, Frame::PixelsInBuffer{}) {
        frame.set_packed_plane(pixels.get(), size_t{width} * bytes_per_pixel(format));
    }

    std::unique_ptr<uint8_t[]> pixels;  // declared first: outlives the frame
    Frame frame;
};

}  // namespace

std::shared_ptr<Frame> decode_jpeg(const uint8_t* data, size_t size, uint32_t width,
                                   uint32_t height, Format output, bool* warned) {
    if (warned) *warned = false;
    if (!is_decoded_format(output)) return nullptr;
    if (!is_complete_jpeg(data, size) || width == 0 || height == 0) return nullptr;
    JpegDecompressor decompressor;
    if (!decompressor.read_header(data, size, output)) return nullptr;
    if (decompressor.width() != width || decompressor.height() != height) return nullptr;

    // Every pixel is written by the decode, or the frame is dropped.
    std::shared_ptr<Frame> frame;
    uint8_t* pixels = nullptr;
    if (output == Format::RGB) {
        frame = std::make_shared<Frame>(width, height, Format::RGB, Frame::UnfilledPixels{});
        pixels = frame->rgb_bytes();
    } else {
        auto holder = std::make_shared<DecodedFrame>(width, height, output);
        pixels = holder->pixels.get();
        frame = std::shared_ptr<Frame>(holder, &holder->frame);
    }
    if (!decompressor.read_pixels(pixels)) return nullptr;
    if (warned) *warned = decompressor.stray_bytes_warnings() > 0;
    return frame;
}

}  // namespace uvc::v4l2
