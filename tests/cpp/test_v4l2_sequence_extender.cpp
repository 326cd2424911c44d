// The frame numbers of a V4L2 capture: one 64-bit count that only rises
// across the driver's 32-bit wrap, its duplicates and new streams.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "v4l2/sequence_extender.h"

namespace uvc::v4l2 {
namespace {

struct Step {
    std::optional<uint32_t> driver;  // none: the stream was restarted here
    uint64_t sequence = 0;
    uint64_t skipped = 0;
    uint64_t most_lost = 0;  // the most the driver can have numbered since STREAMON
};

constexpr std::nullopt_t kRestart = std::nullopt;

struct NumberingCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const NumberingCase& c, std::ostream* out) { *out << c.name; }

class Numbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(Numbering, RisesAndCountsWhatTheDriverSkipped) {
    SequenceExtender numbering;
    size_t position = 0;
    for (const Step& step : GetParam().steps) {
        ++position;
        if (!step.driver) {
            numbering.stream_restarted();
            continue;
        }
        const SequenceExtender::Numbered numbered = numbering.next(*step.driver, step.most_lost);
        EXPECT_EQ(numbered.sequence, step.sequence) << "step " << position;
        EXPECT_EQ(numbered.skipped, step.skipped) << "step " << position;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, Numbering,
    ::testing::Values(
        NumberingCase{"first_number_kept_then_gaps", {{5, 5, 0}, {6, 6, 0}, {9, 9, 2}}},
        NumberingCase{"wrap_goes_on_past_32_bits",
                      {{0xFFFFFFFEu, 0xFFFFFFFEu, 0},
                       {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
                       {0, 0x100000000u, 0},
                       {1, 0x100000001u, 0}}},
        NumberingCase{"frames_lost_across_the_wrap",
                      {{0xFFFFFFFEu, 0xFFFFFFFEu, 0}, {2, 0x100000002u, 3}}},
        NumberingCase{"wrap_after_wrap",
                      {{0, 0, 0},
                       {0x80000000u, 0x80000000u, 0x7FFFFFFFu},
                       {0, 0x100000000u, 0x7FFFFFFFu},
                       {0x80000000u, 0x180000000u, 0x7FFFFFFFu},
                       {0, 0x200000000u, 0x7FFFFFFFu}}},
        NumberingCase{"restart_continues_past_the_last_number",
                      {{10, 10, 0}, {11, 11, 0}, {kRestart}, {0, 12, 0}, {1, 13, 0}, {3, 15, 1}}},
        NumberingCase{"restart_whose_counter_starts_late",
                      {{10, 10, 0}, {kRestart}, {7, 11, 0}, {8, 12, 0}}},
        NumberingCase{"restart_after_the_wrap",
                      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {0, 0x100000000u, 0}, {kRestart},
                       {0, 0x100000001u, 0}}},
        NumberingCase{"restart_before_any_buffer", {{kRestart}, {3, 3, 0}, {4, 4, 0}}},
        NumberingCase{"restarts_in_a_row",
                      {{4, 4, 0}, {kRestart}, {kRestart}, {0, 5, 0}, {kRestart}, {0, 6, 0}}},
        NumberingCase{"duplicate_gets_a_number_of_its_own",
                      {{4, 4, 0}, {4, 5, 0}, {5, 6, 0}, {7, 8, 1}}},
        NumberingCase{"counter_that_went_back", {{100, 100, 0}, {50, 101, 0}, {51, 102, 0}}},
        NumberingCase{"frames_lost_before_the_first_buffer",
                      {{2, 2, 2, 10}, {3, 3, 0, 10}, {kRestart}, {4, 8, 4, 10}, {5, 9, 0, 10}}},
        NumberingCase{"first_number_beyond_what_the_time_allows_counts_nothing",
                      {{700, 700, 0, 10}, {kRestart}, {11, 701, 0, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uvc::v4l2
