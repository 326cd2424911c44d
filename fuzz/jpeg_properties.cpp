// Motion-JPEG frames as a camera may send them: the completeness check on
// any bytes, and the decode of every image the check accepts.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "properties.h"
#include "require.h"
#include "v4l2/jpeg_decoder.h"

namespace {

using uvc::v4l2::decode_jpeg_to_rgb;
using uvc::v4l2::is_complete_jpeg;

// Larger images are only checked, not decoded, so that one input cannot take
// the fuzzer's memory; a camera's frame size bounds them in capture.
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 22;

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

Handle checked(tjhandle handle) {
    if (!handle) throw std::bad_alloc();
    return Handle(handle, tjDestroy);
}

struct Header {
    int width = 0;
    int height = 0;
};

// The size the JPEG's frame header gives, read by a TurboJPEG handle of its
// own.
bool read_header(const uint8_t* data, size_t size, Header& header) {
    const Handle handle = checked(tjInitDecompress());
    int subsampling = 0, colorspace = 0;
    return tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &header.width,
                               &header.height, &subsampling, &colorspace) == 0;
}

constexpr uint32_t kReferenceSide = 16;

// A small image, encoded by TurboJPEG at first use.
const std::vector<uint8_t>& reference_jpeg() {
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> rgb(kReferenceSide * kReferenceSide * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
        const Handle handle = checked(tjInitCompress());
        unsigned char* encoded = nullptr;
        unsigned long size = 0;
        const int side = kReferenceSide;
        if (tjCompress2(handle.get(), rgb.data(), side, side * 3, side, TJPF_RGB, &encoded, &size,
                        TJSAMP_420, 90, 0) != 0)
            throw std::runtime_error(tjGetErrorStr2(handle.get()));
        std::vector<uint8_t> bytes(encoded, encoded + size);
        tjFree(encoded);
        return bytes;
    }();
    return jpeg;
}

// Zeros after an image are a camera's padding; any other byte is the tail of
// something else.
void check_what_may_follow(const uint8_t* data, size_t size) {
    std::vector<uint8_t> followed(data, data + size);
    followed.insert(followed.end(), {0x00, 0x00, 0x00});
    UVC_FUZZ_REQUIRE(is_complete_jpeg(followed.data(), followed.size()));
    followed.back() = 0x5A;
    UVC_FUZZ_REQUIRE(!is_complete_jpeg(followed.data(), followed.size()));

    // Without its last non-zero byte (the EOI's D9) the image has no end.
    size_t last = size;
    while (last > 0 && data[last - 1] == 0x00) --last;
    UVC_FUZZ_REQUIRE(last > 0 && !is_complete_jpeg(data, last - 1));
}

uint64_t sum_of(const uvc::Frame& frame) {
    const uint8_t* pixels = const_cast<uvc::Frame&>(frame).rgb_bytes();
    const size_t bytes = size_t{frame.width()} * frame.height() * 3;
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += pixels[i];
    return sum;
}

}  // namespace

namespace {

// The decode of an image the check accepted.
void check_decode(const uint8_t* data, size_t size) {
    Header header;
    if (!read_header(data, size, header) || header.width <= 0 || header.height <= 0 ||
        uint64_t(header.width) * uint64_t(header.height) > kMaxDecodedPixels) {
        // No readable header, or too large to decode here: refused at a small size.
        UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, 16, 16) == nullptr);
        return;
    }
    const auto width = static_cast<uint32_t>(header.width);
    const auto height = static_cast<uint32_t>(header.height);
    // Another size than the image's is refused, never scaled to.
    UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, width + 1, height) == nullptr);
    UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, width, height - 1) == nullptr);

    const std::shared_ptr<uvc::Frame> frame = decode_jpeg_to_rgb(data, size, width, height);
    if (!frame) return;  // damaged: refused
    UVC_FUZZ_REQUIRE(frame->format() == uvc::Format::RGB);
    UVC_FUZZ_REQUIRE(frame->width() == width && frame->height() == height);
    // Every pixel is readable (AddressSanitizer watches the reads).
    volatile uint64_t sink = sum_of(*frame);
    (void)sink;
}

}  // namespace

void uvc::fuzz::check_jpeg(const uint8_t* data, size_t size) {
    if (!is_complete_jpeg(data, size)) {
        UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, 16, 16) == nullptr);
        return;
    }
    check_what_may_follow(data, size);
    check_decode(data, size);
    // Whatever the image did to this thread's decoder, the next frame decodes.
    const std::vector<uint8_t>& reference = reference_jpeg();
    UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(reference.data(), reference.size(), kReferenceSide,
                                        kReferenceSide) != nullptr);
}
