// The Motion-JPEG decoder against Pillow's decode of the same bytes, on
// damaged buffers, and from several threads at once. The pictures are made
// at build time by make_jpeg_fixtures.py into UVC_JPEG_FIXTURES.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "v4l2/jpeg_decoder.h"

namespace {

using uvc::v4l2::decode_jpeg_to_rgb;
using uvc::v4l2::is_complete_jpeg;
using Bytes = std::vector<uint8_t>;

// The decoder and the libjpeg-turbo in Pillow both run the accurate integer
// IDCT and smooth chroma upsampling and agree byte for byte here;
// one level of slack allows for another version or SIMD path. The fast IDCT
// or fast upsampling would exceed it on most of these pictures.
constexpr int kTolerance = 1;

Bytes fixture(const std::string& file) {
    std::ifstream in(std::string(UVC_JPEG_FIXTURES) + "/" + file, std::ios::binary);
    if (!in) throw std::runtime_error("missing test picture " + file);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<uvc::Frame> decode(const Bytes& jpeg, uint32_t width, uint32_t height) {
    return decode_jpeg_to_rgb(jpeg.data(), jpeg.size(), width, height);
}

struct Picture {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
};

void PrintTo(const Picture& picture, std::ostream* out) { *out << picture.name; }

std::vector<Picture> pictures() {
    std::ifstream list(std::string(UVC_JPEG_FIXTURES) + "/cases.txt");
    std::vector<Picture> result;
    for (Picture picture; list >> picture.name >> picture.width >> picture.height;)
        result.push_back(picture);
    return result;
}

int largest_difference(const uvc::Frame& frame, const Bytes& reference) {
    const uvc::PlaneView view = frame.to_rgb();
    EXPECT_EQ(view.shape[0], frame.height());
    EXPECT_EQ(view.shape[1], frame.width());
    EXPECT_EQ(view.shape[2], 3u);
    if (reference.size() != size_t{frame.width()} * frame.height() * 3) return 256;
    const auto* pixels = static_cast<const uint8_t*>(view.data);
    int largest = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        largest = std::max(largest, std::abs(int(pixels[i]) - int(reference[i])));
    return largest;
}

class DecodesLikePillow : public testing::TestWithParam<Picture> {};

// As encoded, with Huffman tables of its own, without Huffman tables (the
// standard ones apply), without them and padded with zeros after EOI, with
// restart markers, and with stray bytes before those markers, before EOI or
// before both (libjpeg warns and the whole picture is decoded), as cameras
// send them.
TEST_P(DecodesLikePillow, AsCamerasSendIt) {
    const Picture& picture = GetParam();
    const Bytes reference = fixture(picture.name + ".rgb");
    Bytes padded = fixture(picture.name + "_nodht.jpg");
    padded.resize(padded.size() + 100, 0x00);
    struct Variant {
        const char* name;
        Bytes jpeg;
        bool warns;
    };
    const Variant variants[] = {
        {"as encoded", fixture(picture.name + ".jpg"), false},
        {"own Huffman tables", fixture(picture.name + "_optimized.jpg"), false},
        {"no DHT", fixture(picture.name + "_nodht.jpg"), false},
        {"no DHT, zero padding", padded, false},
        {"restart markers", fixture(picture.name + "_restarts.jpg"), false},
        {"stray bytes before restart markers", fixture(picture.name + "_stray.jpg"), true},
        {"stray bytes before EOI", fixture(picture.name + "_stray_eoi.jpg"), true},
        {"stray bytes before restart markers and EOI", fixture(picture.name + "_stray_both.jpg"),
         true},
    };
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        EXPECT_TRUE(is_complete_jpeg(variant.jpeg.data(), variant.jpeg.size()));
        bool warned = !variant.warns;
        auto frame = decode_jpeg_to_rgb(variant.jpeg.data(), variant.jpeg.size(), picture.width,
                                        picture.height, &warned);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(warned, variant.warns);
        EXPECT_EQ(frame->format(), uvc::Format::RGB);
        EXPECT_LE(largest_difference(*frame, reference), kTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodesLikePillow, testing::ValuesIn(pictures()),
                         [](const auto& info) { return info.param.name; });

// A 1280x720 4:2:0 picture and ways a buffer of it goes wrong.
constexpr uint32_t kWidth = 1280, kHeight = 720;

Bytes good() { return fixture("gradient_1280x720_420_nodht.jpg"); }

Bytes random_bytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = uint8_t(generator());
    return bytes;
}

// The first `keep` bytes of the good picture; a negative count drops that
// many from its end.
Bytes truncated(ptrdiff_t keep) {
    Bytes jpeg = good();
    jpeg.resize(keep >= 0 ? size_t(keep) : jpeg.size() - size_t(-keep));
    return jpeg;
}

Bytes with_eoi(Bytes bytes) {
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

// Offset of the entropy-coded data: after the SOS segment.
size_t scan_start(const Bytes& jpeg) {
    for (size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    throw std::runtime_error("no SOS");
}

// Garbage over 64 bytes in the middle of a picture's entropy-coded data,
// its markers left in place: with restart markers, one interval is lost.
Bytes garbled_in_the_middle(Bytes jpeg) {
    const size_t middle = scan_start(jpeg) + (jpeg.size() - scan_start(jpeg)) / 2;
    for (size_t i = middle; i < middle + 64; ++i)
        if (jpeg[i] != 0xFF && jpeg[i - 1] != 0xFF) jpeg[i] = 0x5A;
    return jpeg;
}

// The picture with stray bytes before each restart marker: libjpeg warns of
// them from the first interval on.
Bytes stray_bytes() { return fixture("gradient_1280x720_420_stray.jpg"); }

struct Damage {
    const char* name;
    Bytes (*make)();
    bool complete;  // what is_complete_jpeg should say
    uint32_t width = kWidth;
    uint32_t height = kHeight;
};

const Damage kDamages[] = {
    {"empty", [] { return Bytes{}; }, false},
    {"only_soi", [] { return Bytes{0xFF, 0xD8}; }, false},
    {"soi_then_eoi", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD9}; }, true},
    {"truncated_in_headers", [] { return truncated(100); }, false},
    {"truncated_in_scan", [] { return truncated(8000); }, false},
    {"missing_eoi", [] { return truncated(-2); }, false},
    {"truncated_then_eoi", [] { return with_eoi(truncated(8000)); }, true},
    {"entropy_garbage",
     [] {
         Bytes jpeg = good();
         Bytes garbage = random_bytes(64, 7);
         std::replace(garbage.begin(), garbage.end(), uint8_t{0xFF}, uint8_t{0x5A});
         std::copy(garbage.begin(), garbage.end(), jpeg.begin() + ptrdiff_t(jpeg.size() / 3));
         return jpeg;
     },
     true},
    {"entropy_zeroed",
     [] {
         Bytes jpeg = good();
         const size_t start = scan_start(jpeg);
         std::fill(jpeg.begin() + ptrdiff_t(start), jpeg.end() - 2, uint8_t{0});
         return jpeg;
     },
     true},
    {"smaller_size_asked", good, true, kWidth / 2, kHeight / 2},
    {"taller_size_asked", good, true, kWidth, kHeight + 1},
    // A reused buffer: this image written over an older, longer one whose
    // tail (ending with its own EOI) and the buffer's zero padding remain.
    {"stale_tail_after_eoi",
     [] {
         Bytes jpeg = good();
         Bytes older = fixture("gradient_1280x720_444_nodht.jpg");
         EXPECT_GT(older.size(), jpeg.size());
         jpeg.insert(jpeg.end(), older.begin() + ptrdiff_t(jpeg.size()), older.end());
         jpeg.resize(jpeg.size() + 4096, 0x00);
         return jpeg;
     },
     false},
    // Garbage inside one restart interval of a picture whose intervals are
    // otherwise intact: libjpeg warns, resynchronises and fills the interval
    // with grey. Only stray bytes before a marker are a harmless warning.
    {"restart_interval_garbled",
     [] { return garbled_in_the_middle(fixture("gradient_1280x720_420_restarts.jpg")); }, true},
    // Harmless stray bytes early in the picture, then damage: the damage
    // counts whatever warning came first.
    {"stray_bytes_then_interval_garbled", [] { return garbled_in_the_middle(stray_bytes()); },
     true},
    {"stray_bytes_then_truncated",
     [] {
         Bytes jpeg = stray_bytes();
         jpeg.resize(jpeg.size() / 2);
         return with_eoi(jpeg);
     },
     true},
    {"random_bytes", [] { return random_bytes(50'000, 1); }, false},
    {"random_bytes_framed",
     [] {
         Bytes bytes = random_bytes(50'000, 2);
         bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF, bytes[3] = 0xDA, bytes[4] = 0;
         bytes[5] = 2;  // an SOS with no header, then "entropy data"
         std::replace(bytes.begin() + 6, bytes.end(), uint8_t{0xFF}, uint8_t{0x00});
         return with_eoi(bytes);
     },
     true},
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class RejectsDamage : public testing::TestWithParam<Damage> {};

TEST_P(RejectsDamage, ReturnsNull) {
    const Damage& damage = GetParam();
    const Bytes bytes = damage.make();
    EXPECT_EQ(is_complete_jpeg(bytes.data(), bytes.size()), damage.complete);
    EXPECT_EQ(decode_jpeg_to_rgb(bytes.data(), bytes.size(), damage.width, damage.height),
              nullptr);
}

INSTANTIATE_TEST_SUITE_P(Buffers, RejectsDamage, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the segments of one marker, as a camera may leave tables out.
Bytes without_segments(Bytes jpeg, uint8_t marker) {
    for (size_t i = 2; i + 3 < jpeg.size() && jpeg[i + 1] != 0xDA;) {
        const size_t length = 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] == marker)
            jpeg.erase(jpeg.begin() + ptrdiff_t(i), jpeg.begin() + ptrdiff_t(i + length));
        else
            i += length;
    }
    return jpeg;
}

// A thread's decompressor lives from frame to frame, the tables a frame
// defines do not: a frame without Huffman tables after one with tables of
// its own decodes with the standard ones, and a frame without quantization
// tables has none.
TEST(JpegDecoder, TablesOfOneFrameDoNotCarryToTheNext) {
    const Bytes own_tables = fixture("gradient_1280x720_420_optimized.jpg");
    const Bytes no_huffman = fixture("bars_1280x720_420_nodht.jpg");
    const Bytes no_quantization = without_segments(fixture("bars_1280x720_420.jpg"), 0xDB);
    ASSERT_NE(decode(own_tables, kWidth, kHeight), nullptr);
    const auto frame = decode(no_huffman, kWidth, kHeight);
    ASSERT_NE(frame, nullptr);
    EXPECT_LE(largest_difference(*frame, fixture("bars_1280x720_420.rgb")), kTolerance);

    ASSERT_NE(decode(own_tables, kWidth, kHeight), nullptr);
    EXPECT_TRUE(is_complete_jpeg(no_quantization.data(), no_quantization.size()));
    EXPECT_EQ(decode(no_quantization, kWidth, kHeight), nullptr);
}

TEST(JpegDecoder, NullDataIsIncomplete) {
    EXPECT_FALSE(is_complete_jpeg(nullptr, 0));
    EXPECT_EQ(decode_jpeg_to_rgb(nullptr, 100, kWidth, kHeight), nullptr);
}

// Threads decoding at once, each with its own decompressor, give what one
// thread gives, good and damaged buffers interleaved.
TEST(JpegDecoder, ThreadsDecodeAtOnce) {
    const Bytes jpeg = good();
    const Bytes damaged = with_eoi(truncated(8000));
    const auto expected = decode(jpeg, kWidth, kHeight);
    ASSERT_NE(expected, nullptr);
    const auto* expected_pixels = expected->rgb_bytes();
    const size_t frame_bytes = size_t{kWidth} * kHeight * 3;

    constexpr int kThreads = 4, kRounds = 6;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto frame = decode(jpeg, kWidth, kHeight);
                if (!frame || !std::equal(expected_pixels, expected_pixels + frame_bytes,
                                          frame->rgb_bytes()))
                    ++mismatches[t];
                if (decode(damaged, kWidth, kHeight)) ++mismatches[t];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
