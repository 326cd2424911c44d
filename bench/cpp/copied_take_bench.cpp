// What a frame copied when it is taken costs (v4l2/buffer_frame.h): taking a
// 1280x720 YUYV frame from a stream whose driver would be left too few
// buffers, for a consumer that keeps the last 8 frames, against a memcpy of
// the same bytes into one of 8 buffers in turn, and against a frame viewed in
// place. The buffers are anonymous memory standing in for a driver's.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "v4l2/buffer_frame.h"
#include "v4l2/capture_stream.h"

namespace {

using namespace uvc;
using namespace uvc::v4l2;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr size_t kStride = kWidth * 2, kImage = kStride * kHeight;
constexpr size_t kKept = 8;

std::shared_ptr<CaptureStream> stream_of(size_t buffers) {
    auto stream = std::make_shared<CaptureStream>(UniqueFd(), "/dev/video-bench");
    stream->buffers().set_layout({kWidth, kHeight, Format::YUY2, kStride, kImage});
    for (size_t i = 0; i < buffers; ++i) {
        void* memory = ::mmap(nullptr, kImage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(memory, int(i + 1), kImage);
        stream->buffers().add_buffer(Mapping(memory, kImage));
    }
    return stream;
}

// Two buffers, one kept by the consumer: every take is a copy.
void BM_CopiedTakeKeepingLast8(benchmark::State& state) {
    const std::shared_ptr<CaptureStream> stream = stream_of(2);
    TakingCounts counts;
    std::deque<std::shared_ptr<Frame>> last;
    auto held = std::make_shared<LentBuffer>(stream, 1, kImage, 0);  // the driver is short
    for (auto _ : state) {
        last.push_back(
            taken_frame(std::make_shared<LentBuffer>(stream, 0, kImage, 0), Format::RGB, counts));
        if (last.size() > kKept) last.pop_front();
        benchmark::DoNotOptimize(last.back()->to_yuy2().data);
    }
    state.counters["copied"] = double(counts.copied.load());
    state.counters["images_allocated"] = double(stream->buffers().copies()->allocated());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}

void BM_MemcpyInto8Buffers(benchmark::State& state) {
    const std::shared_ptr<CaptureStream> stream = stream_of(1);
    std::vector<std::unique_ptr<uint8_t[]>> into;
    for (size_t i = 0; i < kKept + 1; ++i) {
        into.push_back(std::make_unique<uint8_t[]>(kImage));
        std::memset(into.back().get(), 0, kImage);
    }
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(into[next].get(), stream->buffers().buffer(0).data(), kImage);
        benchmark::DoNotOptimize(into[next].get());
        next = (next + 1) % into.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}

void BM_ViewedTake(benchmark::State& state) {
    const std::shared_ptr<CaptureStream> stream = stream_of(4);
    TakingCounts counts;
    for (auto _ : state) {
        std::shared_ptr<Frame> frame =
            taken_frame(std::make_shared<LentBuffer>(stream, 0, kImage, 0), Format::RGB, counts);
        benchmark::DoNotOptimize(frame->to_yuy2().data);
    }
    state.counters["copied"] = double(counts.copied.load());
}

BENCHMARK(BM_CopiedTakeKeepingLast8);
BENCHMARK(BM_MemcpyInto8Buffers);
BENCHMARK(BM_ViewedTake);

}  // namespace

BENCHMARK_MAIN();
