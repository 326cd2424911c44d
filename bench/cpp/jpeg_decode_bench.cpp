// Cost of turning one Motion-JPEG buffer into an RGB frame, and how many
// frames per second 1, 2 and 4 threads decode together. The JPEG files are
// the ones bench/python/jpeg_decode.py writes (it runs this program), so
// Pillow and OpenCV decode the very same bytes.
//
//   uvc_bench_jpeg --jpeg=FILE:WIDTH:HEIGHT [--jpeg=...] [benchmark flags]
//
// --decode-only=FILE:WIDTH:HEIGHT measures a file with our decode alone, on
// one thread: pictures TurboJPEG would stop at, such as ones with stray bytes.
//
// Per file also: our decode to BGR, RGBA (B,G,R,A) and GRAY8 against
// TurboJPEG's to the same pixel format, and the take of the frame undecoded
// (MJPEG) against the take of a YUYV frame of the same size, each viewed in
// place in a buffer of a stream over anonymous memory.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "v4l2/buffer_frame.h"
#include "v4l2/capture_stream.h"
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

void decode_to(benchmark::State& state, const Jpeg& jpeg, uvc::Format output) {
    for (auto _ : state) {
        auto frame = uvc::v4l2::decode_jpeg(jpeg.bytes.data(), jpeg.bytes.size(), jpeg.width,
                                            jpeg.height, output);
        if (!frame) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame);
    }
}

// TurboJPEG into a new buffer of the pixel format, as a frame is new.
void turbojpeg_to(benchmark::State& state, const Jpeg& jpeg, TJPF format) {
    tjhandle handle = tjInitDecompress();
    const size_t pitch = size_t{jpeg.width} * size_t(tjPixelSize[format]);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[pitch * jpeg.height]);
        if (tjDecompress2(handle, jpeg.bytes.data(), jpeg.bytes.size(), pixels.get(),
                          int(jpeg.width), int(pitch), int(jpeg.height), format,
                          TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
            state.SkipWithError(tjGetErrorStr2(handle));
        benchmark::DoNotOptimize(pixels.get());
        benchmark::ClobberMemory();
    }
    tjDestroy(handle);
}

// A stream of 4 buffers over anonymous memory, the first holding `image`.
std::shared_ptr<uvc::v4l2::CaptureStream> stream_holding(const uvc::v4l2::StreamLayout& layout,
                                                         const std::vector<uint8_t>& image,
                                                         size_t length) {
    auto stream = std::make_shared<uvc::v4l2::CaptureStream>(uvc::v4l2::UniqueFd(),
                                                             "/dev/video-bench");
    stream->buffers().set_layout(layout);
    for (int i = 0; i < 4; ++i) {
        void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(memory, 0, length);
        std::memcpy(memory, image.data(), std::min(image.size(), length));
        stream->buffers().add_buffer(uvc::v4l2::Mapping(memory, length));
    }
    return stream;
}

// A frame taken from the slot as get_frame takes it, and its one view.
void take(benchmark::State& state, const Jpeg& jpeg, uvc::Format format) {
    const size_t yuyv_bytes = size_t{jpeg.width} * 2 * jpeg.height;
    const bool mjpeg = format == uvc::Format::MJPEG;
    const uvc::v4l2::StreamLayout layout{jpeg.width, jpeg.height, format,
                                         mjpeg ? 0 : size_t{jpeg.width} * 2,
                                         mjpeg ? 0 : yuyv_bytes};
    const auto stream = stream_holding(layout, mjpeg ? jpeg.bytes : std::vector<uint8_t>(1, 1),
                                       yuyv_bytes);
    const size_t used = mjpeg ? jpeg.bytes.size() + 4096 : yuyv_bytes;  // JPEG and padding
    // Found whole when dequeued, on the capture thread (completeness_check).
    const size_t whole = mjpeg ? uvc::v4l2::complete_jpeg_size(stream->buffers().buffer(0).data(), used) : 0;
    uvc::v4l2::TakingCounts counts;
    for (auto _ : state) {
        auto lent = std::make_shared<uvc::v4l2::LentBuffer>(stream, 0, used, 0);
        lent->jpeg_bytes = whole;
        auto frame = uvc::v4l2::taken_frame(std::move(lent), format, counts);
        if (!frame) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(mjpeg ? frame->to_mjpeg().data : frame->to_yuy2().data);
    }
    state.counters["copied"] = double(counts.copied.load());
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
        for (auto [output, pixel_format, name] :
             {std::tuple{uvc::Format::RGB, TJPF_RGB, "RGB"},
              std::tuple{uvc::Format::BGR, TJPF_BGR, "BGR"},
              std::tuple{uvc::Format::RGBA, TJPF_BGRA, "RGBA"},
              std::tuple{uvc::Format::GRAY8, TJPF_GRAY, "GRAY8"}}) {
            benchmark::RegisterBenchmark(("decode_to_" + std::string(name) + "/" + jpeg.name).c_str(),
                                         decode_to, jpeg, output)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                ("turbojpeg_to_" + std::string(name) + "/" + jpeg.name).c_str(), turbojpeg_to,
                jpeg, pixel_format)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("take_mjpeg_undecoded/" + jpeg.name).c_str(), take, jpeg,
                                     uvc::Format::MJPEG)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("take_yuyv_same_size/" + jpeg.name).c_str(), take, jpeg,
                                     uvc::Format::YUY2)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
