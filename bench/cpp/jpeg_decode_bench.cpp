// Cost of turning one Motion-JPEG buffer into an RGB frame, and how many
// frames per second 1, 2 and 4 threads decode together. The JPEG files are
// the ones bench/python/jpeg_decode.py writes (it runs this program), so
// Pillow and OpenCV decode the very same bytes.
//
//   uvc_bench_jpeg --jpeg=FILE:WIDTH:HEIGHT [--jpeg=...] [benchmark flags]
//
// --decode-only=FILE:WIDTH:HEIGHT measures a file with our decode alone, on
// one thread: pictures TurboJPEG would stop at, such as ones with stray bytes.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "v4l2/jpeg_decoder.h"

namespace {

struct Jpeg {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t width;
    uint32_t height;
};

// Ours, as a consumer taking a frame would call it: the completeness check,
// the header, a new frame and the decode into it.
void decode_to_frame(benchmark::State& state, const Jpeg& jpeg) {
    for (auto _ : state) {
        auto frame = uvc::v4l2::decode_jpeg_to_rgb(jpeg.bytes.data(), jpeg.bytes.size(),
                                                   jpeg.width, jpeg.height);
        if (!frame) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}

// The library alone, tjDecompress2 with the flags we decoded with before
// (stop at the first warning; at most 500 scans), into a buffer that is
// made once and reused; new each time, uninitialised; or new each time and
// zero-filled first, as a frame's pixels are.
enum class Buffer { reused, fresh, zeroed };

void turbojpeg_alone(benchmark::State& state, const Jpeg& jpeg, Buffer kind) {
    tjhandle handle = tjInitDecompress();
    const size_t size = size_t{jpeg.width} * jpeg.height * 3;
    std::vector<uint8_t> reused(kind == Buffer::reused ? size : 0);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> fresh;
        if (kind == Buffer::fresh) fresh.reset(new uint8_t[size]);
        if (kind == Buffer::zeroed) fresh.reset(new uint8_t[size]());
        uint8_t* rgb = fresh ? fresh.get() : reused.data();
        if (tjDecompress2(handle, jpeg.bytes.data(), jpeg.bytes.size(), rgb, int(jpeg.width),
                          int(jpeg.width) * 3, int(jpeg.height), TJPF_RGB,
                          TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
            state.SkipWithError(tjGetErrorStr2(handle));
        benchmark::DoNotOptimize(rgb);
        benchmark::ClobberMemory();
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}

// The parts of ours that are not the library's decode.
void completeness_check(benchmark::State& state, const Jpeg& jpeg) {
    for (auto _ : state)
        benchmark::DoNotOptimize(uvc::v4l2::is_complete_jpeg(jpeg.bytes.data(), jpeg.bytes.size()));
}

void new_rgb_frame(benchmark::State& state, const Jpeg& jpeg) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::make_shared<uvc::Frame>(jpeg.width, jpeg.height, uvc::Format::RGB,
                                         uvc::Frame::UnfilledPixels{}));
}

// Copying the compressed bytes out of a driver buffer, so that the buffer
// can go back to the driver before the decode.
void copy_jpeg(benchmark::State& state, const Jpeg& jpeg) {
    std::vector<uint8_t> copy(jpeg.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), jpeg.bytes.data(), jpeg.bytes.size());
        benchmark::ClobberMemory();
    }
}

bool read_jpeg(const std::string& argument, std::vector<Jpeg>& jpegs) {
    const size_t second = argument.rfind(':'), first = argument.rfind(':', second - 1);
    if (second == std::string::npos || first == std::string::npos) return false;
    Jpeg jpeg;
    const std::string path = argument.substr(0, first);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    jpeg.bytes.assign(std::istreambuf_iterator<char>(in), {});
    jpeg.width = uint32_t(std::stoul(argument.substr(first + 1, second - first - 1)));
    jpeg.height = uint32_t(std::stoul(argument.substr(second + 1)));
    jpeg.name = path.substr(path.find_last_of('/') + 1);
    jpegs.push_back(std::move(jpeg));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static std::vector<Jpeg> jpegs, decode_only;  // outlive the registered benchmarks
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool full = arg.rfind("--jpeg=", 0) == 0;
        if (full || arg.rfind("--decode-only=", 0) == 0) {
            if (!read_jpeg(arg.substr(arg.find('=') + 1), full ? jpegs : decode_only)) {
                std::fprintf(stderr, "cannot read %s\n", arg.c_str());
                return 1;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (jpegs.empty() && decode_only.empty()) {
        std::fprintf(stderr, "usage: %s --jpeg=FILE:WIDTH:HEIGHT ...\n", argv[0]);
        return 1;
    }
    for (const Jpeg& jpeg : decode_only)
        benchmark::RegisterBenchmark(("decode_to_frame/" + jpeg.name).c_str(), decode_to_frame, jpeg)
            ->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
    for (const Jpeg& jpeg : jpegs) {
        benchmark::RegisterBenchmark(("decode_to_frame/" + jpeg.name).c_str(), decode_to_frame, jpeg)
            ->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
        for (auto [kind, name] : {std::pair{Buffer::reused, "turbojpeg_alone/"},
                                  std::pair{Buffer::fresh, "turbojpeg_new_buffer/"},
                                  std::pair{Buffer::zeroed, "turbojpeg_zeroed_buffer/"}})
            benchmark::RegisterBenchmark((name + jpeg.name).c_str(), turbojpeg_alone, jpeg, kind)
                ->UseRealTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("completeness_check/" + jpeg.name).c_str(),
                                     completeness_check, jpeg)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("new_rgb_frame/" + jpeg.name).c_str(), new_rgb_frame, jpeg)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("copy_jpeg/" + jpeg.name).c_str(), copy_jpeg, jpeg)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
