// Cost of the backend's delivery callback per frame: from a sample buffer to
// the frame waiting in the slot. The pixel buffers are made before timing and
// recycled round robin, as a platform buffer pool does, so producing the
// image is not counted; dropping the frame that nobody took is, since the
// callback does it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "macos/capture_delegate.h"
#include "macos/fourcc.h"
#include "simulated/objects.h"
#include "simulated/pixel_buffer.h"

namespace {

using uvc::CaptureDelegate;
using uvc::Frame;
using uvc::sim::PixelBuffer;

constexpr size_t kPoolSize = 8;

// A delegate wired to its own slot, as a device wires it to its members.
struct Harness {
    std::shared_ptr<uvc::FrameSlot> slot = std::make_shared<uvc::FrameSlot>();
    std::shared_ptr<CaptureDelegate> delegate =
        CaptureDelegate::create(slot, std::make_shared<uvc::ConnectionCallbacks>());
    std::vector<PixelBuffer*> pool;

    Harness(uint32_t pixel_format, uint32_t width, uint32_t height) {
        for (size_t i = 0; i < kPoolSize; ++i)
            pool.push_back(PixelBuffer::create(pixel_format, width, height));
    }

    void deliver(uint64_t n) {
        uvc::platform::SampleBuffer sample{
            pool[n % kPoolSize],
            {int64_t(n) * 33'333'333, 1'000'000'000, uvc::platform::kTimeValid, 0}};
        delegate->capture_output(sample);
    }

    std::shared_ptr<Frame> take() { return slot->take(); }

    // Every claim the deliveries took must be undone once the slot is empty.
    bool balanced() {
        take();
        for (PixelBuffer* buffer : pool)
            if (buffer->retain_count() != 1 || buffer->lock_count() != 0) return false;
        return true;
    }

    ~Harness() {
        slot.reset();
        for (PixelBuffer* buffer : pool) buffer->release();
    }
};

uint32_t format_arg(int64_t index) {
    using namespace uvc::pixel_format;
    static constexpr uint32_t formats[] = {k420BiPlanarFullRange, k422YpCbCr8_yuvs, k32BGRA};
    return formats[index];
}

void label(benchmark::State& state) {
    static const char* names[] = {"NV12", "YUY2", "BGRA"};
    state.SetLabel(std::string(names[state.range(0)]) + " " + std::to_string(state.range(1)) +
                   "x" + std::to_string(state.range(2)));
}

void finish(benchmark::State& state, Harness& harness) {
    state.SetItemsProcessed(state.iterations());
    label(state);
    if (!harness.balanced()) state.SkipWithError("pixel buffer claims left unbalanced");
}

// Nobody takes the frames: each delivery replaces the waiting frame, which
// the callback destroys once the slot's mutex is given back.
void BM_Deliver_Replace(benchmark::State& state) {
    Harness harness(format_arg(state.range(0)), state.range(1), state.range(2));
    uint64_t n = 0;
    for (auto _ : state) harness.deliver(n++);
    finish(state, harness);
}

// A consumer takes every frame before the next one arrives: the callback
// finds the slot empty; the frame dies with the consumer (counted here too).
void BM_Deliver_TakeEach(benchmark::State& state) {
    Harness harness(format_arg(state.range(0)), state.range(1), state.range(2));
    uint64_t n = 0;
    for (auto _ : state) {
        harness.deliver(n++);
        benchmark::DoNotOptimize(harness.take());
    }
    finish(state, harness);
}

// Another thread polls the slot all the while, contending for the mutex.
void BM_Deliver_PolledConcurrently(benchmark::State& state) {
    Harness harness(format_arg(state.range(0)), state.range(1), state.range(2));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> taken{0};
    std::thread poller([&] {
        while (!done.load(std::memory_order_relaxed))
            if (harness.take()) taken.fetch_add(1, std::memory_order_relaxed);
    });
    uint64_t n = 0;
    for (auto _ : state) harness.deliver(n++);
    done.store(true);
    poller.join();
    state.counters["taken_share"] = double(taken.load()) / double(n ? n : 1);
    finish(state, harness);
}

// Readers beside the slot (0, 1 or 4), each taking every frame, as the
// slot's own consumer does: what a reader adds per frame is the difference
// to no reader, divided by their number.
void BM_Deliver_TakeEachWithReaders(benchmark::State& state) {
    Harness harness(format_arg(0), 640, 480);
    harness.slot->readers().set_maker([](std::shared_ptr<Frame> frame) { return frame; });
    harness.slot->open();
    std::vector<std::shared_ptr<uvc::Reader>> readers;
    for (int64_t i = 0; i < state.range(0); ++i) readers.push_back(harness.slot->readers().add(1));
    uint64_t n = 0;
    for (auto _ : state) {
        harness.deliver(n++);
        benchmark::DoNotOptimize(harness.take());
        for (const auto& reader : readers) benchmark::DoNotOptimize(reader->get_frame());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("NV12 640x480, " + std::to_string(readers.size()) + " readers");
    readers.clear();
    if (!harness.balanced()) state.SkipWithError("pixel buffer claims left unbalanced");
}

// The one allocation each delivery makes, for scale.
void BM_Reference_MakeSharedFrame(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(std::make_shared<Frame>(640, 480, uvc::Format::NV12));
    state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"fmt", "w", "h"});
    for (int64_t format = 0; format < 3; ++format) {
        b->Args({format, 640, 480});
        b->Args({format, 3840, 2160});
    }
}

}  // namespace

BENCHMARK(BM_Deliver_Replace)->Apply(sizes);
BENCHMARK(BM_Deliver_TakeEach)->Apply(sizes);
BENCHMARK(BM_Deliver_PolledConcurrently)->ArgNames({"fmt", "w", "h"})->Args({0, 640, 480})->Args({0, 3840, 2160})->UseRealTime();
BENCHMARK(BM_Deliver_TakeEachWithReaders)->ArgName("readers")->Arg(0)->Arg(1)->Arg(4);
BENCHMARK(BM_Reference_MakeSharedFrame);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const size_t live = uvc::sim::live_pixel_buffers();
    const size_t faults = uvc::sim::pixel_buffer_faults();
    if (live != 0 || faults != 0) {
        std::fprintf(stderr, "pixel buffers left alive: %zu, unbalanced operations: %zu\n", live,
                     faults);
        return 1;
    }
    return 0;
}
