#include "v4l2/jpeg_decoder.h"

#include <turbojpeg.h>

#include <cstring>
#include <new>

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

// A TurboJPEG handle may be used by one thread at a time, so each thread
// that decodes keeps its own for as long as it lives.
class Decompressor {
public:
    Decompressor() : handle_(tjInitDecompress()) {}
    ~Decompressor() {
        if (handle_) tjDestroy(handle_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    tjhandle get() {
        if (!handle_) handle_ = tjInitDecompress();  // it fails only when out of memory
        if (!handle_) throw std::bad_alloc();
        return handle_;
    }

    // After a failed call the handle may keep the failed image's state
    // (libjpeg-turbo 2.1 fails every later header read with that image's
    // error), so the next image gets a new one.
    void discard() noexcept {
        if (handle_) tjDestroy(handle_);
        handle_ = nullptr;
    }

private:
    tjhandle handle_;
};

Decompressor& thread_decompressor() {
    thread_local Decompressor decompressor;
    return decompressor;
}

// libjpeg carries on after a warning (a premature end of data, a bad Huffman
// code) and fills what it could not decode with grey; stopping at the first
// one keeps such a picture from counting as decoded. Progressive images are
// limited to a sane number of scans, since a crafted one can take unbounded
// time.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// The one warning after which the whole picture is still decoded: stray
// bytes between the end of a scan's data and the next marker, which libjpeg
// skips ("Corrupt JPEG data: 4 extraneous bytes before marker 0xd0"). Some
// webcams put them into every frame. TurboJPEG reports only the first
// warning of a decode, so damage later in a picture that had stray bytes
// before it goes unseen.
bool stopped_at_stray_bytes(tjhandle decompressor) {
    return tjGetErrorCode(decompressor) == TJERR_WARNING &&
           std::strstr(tjGetErrorStr2(decompressor), "extraneous bytes before marker") != nullptr;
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
    Decompressor& decompressor = thread_decompressor();
    const tjhandle handle = decompressor.get();
    const auto jpeg_size = static_cast<unsigned long>(size);
    int jpeg_width = 0, jpeg_height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, jpeg_size, &jpeg_width, &jpeg_height, &subsampling,
                            &colorspace) != 0) {
        decompressor.discard();
        return nullptr;
    }
    // TurboJPEG would scale a larger image down to the size asked for.
    if (uint32_t(jpeg_width) != width || uint32_t(jpeg_height) != height) return nullptr;

    // Every pixel is written by the decode, or the frame is dropped.
    auto frame = std::make_shared<Frame>(width, height, Format::RGB, Frame::UnfilledPixels{});
    const auto decode = [&](int flags) {
        return tjDecompress2(handle, data, jpeg_size, frame->rgb_bytes(), jpeg_width,
                             jpeg_width * 3, jpeg_height, TJPF_RGB, flags) == 0;
    };
    if (decode(kDecodeFlags)) return frame;
    // A failed call leaves its error on the handle: once the error is read,
    // the next frame gets a new handle.
    if (!stopped_at_stray_bytes(handle)) {
        decompressor.discard();
        return nullptr;
    }
    // Again, this time on past the warning to the end of the picture.
    if (!decode(kDecodeFlags & ~TJFLAG_STOPONWARNING)) {
        const bool only_stray_bytes = stopped_at_stray_bytes(handle);
        decompressor.discard();
        if (!only_stray_bytes) return nullptr;
    }
    if (warned) *warned = true;
    return frame;
}

}  // namespace uvc::v4l2
