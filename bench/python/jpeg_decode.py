"""Motion-JPEG decode per taken frame: ours (decode_jpeg_to_rgb, in C++ with
Google Benchmark) against Pillow and OpenCV decoding the same JPEG bytes, the
frames per second 1, 2 and 4 threads decode together, and what stray bytes
before a marker cost."""

import io
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
from PIL import Image, features

from common import REPO, fmt_us, median, table

sys.path.insert(0, str(REPO / "tests" / "cpp"))
from make_jpeg_fixtures import (with_stray_bytes_before_eoi,  # noqa: E402
                                with_stray_bytes_before_restarts)

try:
    import cv2
except ImportError:  # the table says so
    cv2 = None

SIZES = [(640, 480), (1280, 720), (1920, 1080)]
SUBSAMPLINGS = ["4:2:2", "4:2:0"]
# The stray-bytes comparison: 4:2:2, as webcams send Motion-JPEG.
STRAY_SUBSAMPLING = "4:2:2"
QUALITY = 85
THREADS = [1, 2, 4]
JPEG_DIR = REPO / "build" / "bench" / "jpeg"


def camera_picture(width, height, seed=1):
    """A lit wall with a dozen objects, a patch of texture and sensor noise:
    about 1 bit per pixel at quality 85, as webcams' Motion-JPEG runs."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    u, v = x / width, y / height
    rgb = np.stack([150 + 60 * u - 40 * v, 140 + 30 * np.sin(3 * u) - 30 * v,
                    120 - 50 * u + 20 * v], -1)
    for _ in range(12):
        cx, cy, r = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.04, 0.2)
        colour = rng.uniform(20, 235, 3)
        inside = ((u - cx) * width / height) ** 2 + (v - cy) ** 2 < r * r
        rgb[inside] = colour * (0.8 + 0.2 * np.cos(40 * u[inside, None]))
    texture = (v > 0.7) & (u < 0.5)
    rgb[texture] += 25 * np.sign(np.sin(60 * np.pi * u[texture]) *
                                 np.sin(40 * np.pi * v[texture]))[:, None]
    rgb += rng.normal(0, 4, rgb.shape)
    return Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8))


def _encoded(picture, subsampling, **options):
    buffer = io.BytesIO()
    picture.save(buffer, "JPEG", quality=QUALITY, subsampling=subsampling, optimize=False,
                 **options)
    return buffer.getvalue()


def write_jpegs():
    """[(path, width, height, subsampling, bytes)] of every case, and
    {(width, height): {variant: path}} of the stray-bytes comparison: the
    clean picture, with stray bytes before its EOI, with a restart marker
    after every row of blocks, and with stray bytes before each of those."""
    JPEG_DIR.mkdir(parents=True, exist_ok=True)
    cases, strays = [], {}
    for width, height in SIZES:
        picture = camera_picture(width, height)
        stem = f"camera_{width}x{height}"
        for subsampling in SUBSAMPLINGS:
            data = _encoded(picture, subsampling)
            path = JPEG_DIR / f"{stem}_{subsampling.replace(':', '')}.jpg"
            path.write_bytes(data)
            cases.append((path, width, height, subsampling, data))
            if subsampling != STRAY_SUBSAMPLING:
                continue
            restarts = _encoded(picture, subsampling, restart_marker_rows=1)
            variants = {"clean": path}
            for variant, variant_data in [
                    ("stray_eoi", with_stray_bytes_before_eoi(data)), ("restarts", restarts),
                    ("stray_restarts", with_stray_bytes_before_restarts(restarts))]:
                variants[variant] = path.with_name(f"{path.stem}_{variant}.jpg")
                variants[variant].write_bytes(variant_data)
            strays[(width, height)] = variants
    return cases, strays


def _mean_cpu_us(fn, seconds, repeat=5):
    """Median over `repeat` runs of the mean CPU time of the calling thread
    per call, each run about `seconds` long."""
    fn()
    start = time.perf_counter()
    fn()
    number = max(3, int(seconds / max(time.perf_counter() - start, 1e-6)))
    means = []
    for _ in range(repeat):
        start = time.thread_time_ns()
        for _ in range(number):
            fn()
        means.append((time.thread_time_ns() - start) / number / 1e3)
    return median(means)


def _threads_per_second(fn, threads, seconds):
    """Calls per second of `threads` Python threads each calling fn."""
    counts = [0] * threads
    start = threading.Barrier(threads + 1)
    deadline = []

    def work(i):
        start.wait()
        while time.monotonic() < deadline[0]:
            fn()
            counts[i] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    deadline.append(time.monotonic() + seconds)
    began = time.monotonic()
    start.wait()
    for worker in workers:
        worker.join()
    return sum(counts) / (time.monotonic() - began)


def _ours(program, cases, strays, quick):
    """{(benchmark, file name, threads): (CPU µs per call, all threads' CPU
    time over all their calls; calls per second of all threads together)}
    from the C++ benchmark: medians over 5 repetitions."""
    # Repetitions of all benchmarks interleaved at random, so that a spell of
    # other load on the machine does not fall on one of two compared cases.
    arguments = [str(program), "--benchmark_format=json", "--benchmark_repetitions=5",
                 "--benchmark_enable_random_interleaving=true",
                 "--benchmark_report_aggregates_only=true",
                 f"--benchmark_min_time={0.05 if quick else 0.3}"]
    arguments += [f"--jpeg={path}:{width}:{height}" for path, width, height, _, _ in cases]
    arguments += [f"--decode-only={path}:{width}:{height}"
                  for (width, height), variants in strays.items()
                  for variant, path in variants.items() if variant != "clean"]
    report = json.loads(subprocess.run(arguments, check=True, capture_output=True,
                                       text=True).stdout)
    results = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") != "median":
            continue
        name, file_name = run["run_name"].split("/")[:2]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
        results[(name, file_name, run["threads"])] = (run["cpu_time"] * scale,
                                                      run.get("items_per_second", 0.0))
    return results


def run(feeder, quick):
    program = Path(feeder.path).with_name("uvc_bench_jpeg")
    if not program.exists():
        raise SystemExit(f"JPEG benchmark not built: {program} (tools/run-bench builds it)")
    seconds = 0.1 if quick else 0.4
    load = os.getloadavg()
    cases, strays = write_jpegs()
    ours = _ours(program, cases, strays, quick)

    def pillow(data):
        def decode():
            with Image.open(io.BytesIO(data)) as image:
                image.load()
        return decode

    def opencv(data):
        array = np.frombuffer(data, np.uint8)
        return lambda: cv2.imdecode(array, cv2.IMREAD_COLOR)

    cost_rows, thread_rows, part_rows = [], [], []
    for path, width, height, subsampling, data in cases:
        name = path.name
        label = [f"{width}x{height}", subsampling]
        mine = ours[("decode_to_frame", name, 1)][0]
        library = ours[("turbojpeg_alone", name, 1)][0]
        pil = _mean_cpu_us(pillow(data), seconds)
        cv = _mean_cpu_us(opencv(data), seconds) if cv2 else float("nan")
        fastest = min(x for x in (library, pil, cv) if x == x)
        cost_rows.append(label + [f"{len(data) / 1024:.0f} KB ({len(data) * 8 / (width * height):.2f})",
                                  fmt_us(mine), fmt_us(library),
                                  fmt_us(ours[("turbojpeg_new_buffer", name, 1)][0]),
                                  fmt_us(ours[("turbojpeg_zeroed_buffer", name, 1)][0]),
                                  fmt_us(pil), fmt_us(cv), f"{mine / fastest:.2f}x"])
        rates = [ours[("decode_to_frame", name, n)][1] for n in THREADS]
        row = label + [f"{rate:,.0f}" for rate in rates] + [f"{rates[-1] / rates[0]:.2f}x"]
        row += [" / ".join(f"{ours[('decode_to_frame', name, n)][0] / 1e3:.2f}" for n in THREADS)]
        if cv2:
            cv_rates = [_threads_per_second(opencv(data), n, seconds * 2) for n in THREADS]
            row += [f"{rate:,.0f}" for rate in cv_rates]
        thread_rows.append(row)
        part_rows.append(label + [fmt_us(ours[(part, name, 1)][0])
                                  for part in ("completeness_check", "new_rgb_frame", "copy_jpeg")]
                         + [f"{ours[('completeness_check', name, 1)][0] / mine:.1%}"])

    stray_rows = []
    for (width, height), variants in strays.items():
        cost = {variant: ours[("decode_to_frame", path.name, 1)][0]
                for variant, path in variants.items()}
        clean = variants["clean"].name
        library = ours[("turbojpeg_alone", clean, 1)][0]
        new_buffer = ours[("turbojpeg_new_buffer", clean, 1)][0]
        stray_rows.append([f"{width}x{height}", fmt_us(cost["clean"]), fmt_us(cost["stray_eoi"]),
                           f"{cost['stray_eoi'] / cost['clean']:.2f}x", fmt_us(cost["restarts"]),
                           fmt_us(cost["stray_restarts"]),
                           f"{cost['stray_restarts'] / cost['restarts']:.2f}x",
                           fmt_us(library), fmt_us(new_buffer),
                           f"{cost['clean'] / library:.2f}x / {cost['clean'] / new_buffer:.2f}x"])

    versions = (f"ours: decode_jpeg_to_rgb with the system's libjpeg-turbo; Pillow "
                f"{Image.__version__} (libjpeg-turbo {features.version('libjpeg_turbo')}): "
                "Image.open + load(), into its own image, no array; ")
    versions += (f"OpenCV {cv2.__version__}: cv2.imdecode(IMREAD_COLOR) to a BGR array"
                 if cv2 else "OpenCV not installed")
    table("6. Motion-JPEG decode per taken frame, same JPEG bytes (goal: ours within 1.1x "
          "of the fastest)",
          ["size", "chroma", "JPEG (bits/px)", "ours", "TurboJPEG alone",
           "same, new buffer", "same, new zeroed", "Pillow", "cv2.imdecode", "ours / fastest"], cost_rows,
          [f"quality {QUALITY}, baseline, standard Huffman tables; a synthetic camera picture "
           "(objects, texture, sensor noise)",
           "ours: completeness check, header, new RGB frame, decode; TurboJPEG alone: "
           "tjDecompress2 into a buffer made once, same flags; same, new buffer: into a new "
           "uninitialised buffer each time; new zeroed: zero-filled first, as a frame's "
           "pixels are",
           versions,
           "each: CPU time of the decoding thread, median over 5 runs of the mean per decode "
           "(CPU time, so that other load on the machine weighs less); fastest = "
           "min(TurboJPEG alone, Pillow, cv2)"])
    table("7. Motion-JPEG decode throughput, frames per second with concurrent decoders",
          ["size", "chroma"] + [f"ours {n} thr" for n in THREADS] + ["ours 4 / 1",
                                                                       "CPU ms/frame 1/2/4 thr"]
          + ([f"cv2 {n} py thr" for n in THREADS] if cv2 else []),
          thread_rows,
          ["ours: C++ threads, each call with a libjpeg decompressor of its own, each decoding into new "
           "frames (Google Benchmark, real time); CPU ms/frame: all threads' CPU time per "
           "decoded frame, flat when the decoders do not contend with each other",
           "cv2: Python threads calling cv2.imdecode, which releases the interpreter, as "
           "get_frame() would when decoding detached",
           f"{len(os.sched_getaffinity(0))} CPUs; load average before the run "
           f"{load[0]:.1f}, after {os.getloadavg()[0]:.1f} (other work on the machine "
           "takes CPUs from the decoders)"])
    table("8. Parts of a decode that are not the library's",
          ["size", "chroma", "completeness check", "new RGB frame", "copy of the JPEG",
           "check / decode"], part_rows,
          ["completeness check: the marker walk of is_complete_jpeg; new RGB frame: "
           "make_shared<Frame> with unfilled pixels, as the decoder makes it, alone in a "
           "loop; copy: memcpy of the compressed bytes, what taking them out of a driver "
           "buffer costs"])
    table(f"9. Stray bytes before a marker, {STRAY_SUBSAMPLING} (goals: stray / clean at most "
          "1.05x; ours / TurboJPEG at most 1.0x)",
          ["size", "clean", "stray bytes before EOI", "EOI: stray / clean", "restart markers",
           "stray bytes before them", "restarts: stray / clean", "TurboJPEG alone",
           "same, new buffer", "ours / TurboJPEG, reused / new buffer"], stray_rows,
          ["ours: decode_jpeg_to_rgb per frame (CPU time of the decoding thread, median over 5 "
           "runs), the same picture as in table 6: as encoded (clean), with 16 stray bytes "
           "before its EOI, with a restart marker after every row of blocks, and with 16 stray "
           "bytes before each of those; libjpeg warns of each run of them and the picture is "
           "decoded in full",
           "TurboJPEG alone: tjDecompress2 of the clean picture, as in table 6"])
