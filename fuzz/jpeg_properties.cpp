// Motion-JPEG frames as a camera may send them: the completeness check on
// any bytes, and the decode of every image the check accepts.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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
// Nor are images of far more pixels than their bytes could describe in a
// baseline JPEG (at most 256 pixels a byte: 64 pixels in two bits, a block's
// DC and its end of block in one-bit codes).
// Arithmetic coding reads zeros where the data ends, and progressive scans
// cover any number of blocks with one end-of-band run, both without a
// warning: a few hundred bytes then make a picture of millions of pixels,
// which takes the fuzzer a second each under AddressSanitizer.
constexpr uint64_t kMaxPixelsPerByte = 1024;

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

// Without its DHT segments, as cameras send Motion-JPEG: decoded with the
// standard Huffman tables.
std::vector<uint8_t> without_huffman_tables(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> stripped(jpeg.begin(), jpeg.begin() + 2);
    size_t position = 2;
    while (jpeg.at(position + 1) != 0xDA) {
        const size_t end = position + 2 + (size_t{jpeg.at(position + 2)} << 8 | jpeg.at(position + 3));
        if (jpeg[position + 1] != 0xC4)
            stripped.insert(stripped.end(), jpeg.begin() + ptrdiff_t(position),
                            jpeg.begin() + ptrdiff_t(end));
        position = end;
    }
    stripped.insert(stripped.end(), jpeg.begin() + ptrdiff_t(position), jpeg.end());
    return stripped;
}

// A small image, encoded by TurboJPEG at first use, and its pixels as a new
// TurboJPEG handle decodes them.
struct Reference {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> rgb;
};

const Reference& reference() {
    static const Reference reference = [] {
        const int side = kReferenceSide;
        std::vector<uint8_t> rgb(kReferenceSide * kReferenceSide * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
        const Handle compressor = checked(tjInitCompress());
        unsigned char* encoded = nullptr;
        unsigned long size = 0;
        if (tjCompress2(compressor.get(), rgb.data(), side, side * 3, side, TJPF_RGB, &encoded,
                        &size, TJSAMP_420, 90, 0) != 0)
            throw std::runtime_error(tjGetErrorStr2(compressor.get()));
        const std::vector<uint8_t> jpeg(encoded, encoded + size);
        tjFree(encoded);
        Reference made{without_huffman_tables(jpeg), {}};
        made.rgb.resize(rgb.size());
        const Handle decompressor = checked(tjInitDecompress());
        if (tjDecompress2(decompressor.get(), made.jpeg.data(), made.jpeg.size(), made.rgb.data(),
                          side, side * 3, side, TJPF_RGB, 0) != 0)
            throw std::runtime_error(tjGetErrorStr2(decompressor.get()));
        return made;
    }();
    return reference;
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

// True when the frame header before the first scan is one of arithmetic
// coding (SOF9-SOF11, SOF13-SOF15). Its decoder reads zeros where the data
// ends early, without a warning, so stray bytes there are read as data.
bool arithmetic_coded(const uint8_t* data, size_t size) {
    for (size_t position = 2; position + 3 < size && data[position] == 0xFF;) {
        const uint8_t marker = data[position + 1];
        if (marker == 0xDA) return false;
        if (marker >= 0xC9 && marker <= 0xCF && marker != 0xCC) return true;
        if (marker == 0xFF) {
            position += 1;  // a fill byte
        } else if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            position += 2;  // no length
        } else {
            position += 2 + (size_t{data[position + 2]} << 8 | data[position + 3]);
        }
    }
    return false;
}

// What some webcams send in every frame: stray bytes between the end of
// the picture's data and its EOI. A picture decoded without a warning
// decodes to the same pixels with them, and the warning is told.
void check_stray_bytes_before_eoi(const uint8_t* data, size_t size, const uvc::Frame& clean) {
    size_t eoi = size;
    while (data[eoi - 1] == 0x00) --eoi;
    eoi -= 2;
    if (data[eoi - 1] == 0xFF) return;  // a fill byte, which would make a marker of them
    if (arithmetic_coded(data, size)) return;
    std::vector<uint8_t> stray(data, data + eoi);
    for (uint8_t byte = 0x10; byte < 0x20; ++byte) stray.push_back(byte);
    stray.insert(stray.end(), data + eoi, data + size);
    // Only where the image's last scan ends: elsewhere the check refuses them.
    if (!is_complete_jpeg(stray.data(), stray.size())) return;
    bool warned = false;
    const auto frame =
        decode_jpeg_to_rgb(stray.data(), stray.size(), clean.width(), clean.height(), &warned);
    UVC_FUZZ_REQUIRE(frame != nullptr && warned);
    const size_t bytes = size_t{clean.width()} * clean.height() * 3;
    UVC_FUZZ_REQUIRE(std::memcmp(const_cast<uvc::Frame&>(*frame).rgb_bytes(),
                                 const_cast<uvc::Frame&>(clean).rgb_bytes(), bytes) == 0);
}

// The decode of an image the check accepted.
void check_decode(const uint8_t* data, size_t size) {
    Header header;
    const bool readable = read_header(data, size, header) && header.width > 0 && header.height > 0;
    const uint64_t pixels = readable ? uint64_t(header.width) * uint64_t(header.height) : 0;
    if (!readable || pixels > kMaxDecodedPixels || pixels > kMaxPixelsPerByte * size) {
        // No readable header, or too large to decode here: refused at a small size.
        UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, 16, 16) == nullptr);
        return;
    }
    const auto width = static_cast<uint32_t>(header.width);
    const auto height = static_cast<uint32_t>(header.height);
    // Another size than the image's is refused, never scaled to.
    UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, width + 1, height) == nullptr);
    UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, width, height - 1) == nullptr);

    bool warned = false;
    const std::shared_ptr<uvc::Frame> frame = decode_jpeg_to_rgb(data, size, width, height, &warned);
    if (!frame) return;  // damaged: refused
    UVC_FUZZ_REQUIRE(frame->format() == uvc::Format::RGB);
    UVC_FUZZ_REQUIRE(frame->width() == width && frame->height() == height);
    // Every pixel is readable (AddressSanitizer watches the reads).
    volatile uint64_t sink = sum_of(*frame);
    (void)sink;
    if (!warned) check_stray_bytes_before_eoi(data, size, *frame);
}

}  // namespace

void uvc::fuzz::check_jpeg(const uint8_t* data, size_t size) {
    if (!is_complete_jpeg(data, size)) {
        UVC_FUZZ_REQUIRE(decode_jpeg_to_rgb(data, size, 16, 16) == nullptr);
        return;
    }
    check_what_may_follow(data, size);
    check_decode(data, size);
    // Whatever the image did, nothing of it stays for the next frame: one
    // without Huffman tables, as cameras send them, decodes to the pixels
    // a new TurboJPEG handle gives.
    const Reference& expected = reference();
    const auto frame = decode_jpeg_to_rgb(expected.jpeg.data(), expected.jpeg.size(),
                                          kReferenceSide, kReferenceSide);
    UVC_FUZZ_REQUIRE(frame != nullptr);
    UVC_FUZZ_REQUIRE(std::memcmp(frame->rgb_bytes(), expected.rgb.data(), expected.rgb.size()) == 0);
}
