// Inputs the fuzz targets (fuzz/) found failing, run through the same
// property checks: each stays fixed. A case holds the input as the fuzzer
// wrote it; its comment says what the bytes describe.
#include <gtest/gtest.h>

#include <cstdint>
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
        FoundInput{"zero_width_frame", check_sim_sizes, {0x00, 0x00, 0x00, 0x00, 0x00, 0x3c}}),
    [](const ::testing::TestParamInfo<FoundInput>& info) { return info.param.name; });

}  // namespace
}  // namespace uvc::fuzz
