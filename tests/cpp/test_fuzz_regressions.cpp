// Inputs the fuzz targets (fuzz/) found failing, run through the same
// property checks: each stays fixed. A case holds the input as the fuzzer
// wrote it; its comment says what the bytes describe.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "properties.h"
#include "require.h"

namespace uvc::fuzz {
namespace {

using Check = void (*)(const uint8_t*, size_t);

struct FoundInput {
    const char* name;
    Check check;
    std::vector<uint8_t> bytes;
};

void PrintTo(const FoundInput& input, std::ostream* out) { *out << input.name; }

class FuzzRegression : public ::testing::TestWithParam<FoundInput> {};

TEST_P(FuzzRegression, HoldsEveryProperty) {
    const FoundInput& input = GetParam();
    try {
        input.check(input.bytes.data(), input.bytes.size());
    } catch (const PropertyFailure& failure) {
        ADD_FAILURE() << failure.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    FoundInputs, FuzzRegression,
    ::testing::Values(
        // A 0x60 BGRA frame (zero width): its picture has empty planes to
        // copy from (a null source, found by UndefinedBehaviorSanitizer).
        FoundInput{"zero_width_frame", check_sim_sizes, {0x00, 0x00, 0x00, 0x00, 0x00, 0x3c}},
        // SOI, an empty SOS, EOI: complete as far as markers go, but its
        // header fails to read ("SOS before SOF"), which left the thread's
        // TurboJPEG handle failing every later frame the same way.
        FoundInput{"scan_before_frame_header", check_jpeg,
                   {0xff, 0xd8, 0xff, 0xda, 0x00, 0x02, 0xff, 0xd9}},
        // YUYV with one stepwise size range, and as its frame intervals a
        // range (of type 0) from 0/0 to 0/0: listed at 0 fps, a rate that
        // no start could then choose.
        FoundInput{"zero_interval_range", check_enumeration,
                   {0x01, 0x59, 0x55, 0x59, 0x56, 0x00, 0x01, 0x03, 0x01, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                    0x01, 0x01, 0x03, 0x01, 0x00, 0x3c, 0x00, 0x00, 0x01, 0x01, 0x03, 0x01}},
        // YUYV sizes stepping from 1920x1080 down to 16x16, and as frame
        // intervals a stepwise range from 1/5 s to 1/60 s, its ends the other
        // way round: listed at 5 fps, which the range then did not cover.
        FoundInput{"reversed_interval_range", check_enumeration,
                   {0x01, 0x59, 0x55, 0x59, 0x56, 0x00, 0x01, 0x03, 0x80, 0x07, 0x00, 0x00,
                    0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00,
                    0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                    0x03, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                    0x00, 0x3c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                    0x00, 0x00}}),
    [](const ::testing::TestParamInfo<FoundInput>& info) { return info.param.name; });

}  // namespace
}  // namespace uvc::fuzz
