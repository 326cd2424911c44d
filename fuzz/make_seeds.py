"""Writes the fuzz targets' seed inputs, one directory per target:

    python make_seeds.py OUTPUT_DIR

jpeg/         small JPEGs from Pillow, in the variants the decoder's tests use
              (baseline, without DHT, with restart markers) and a few more
              (progressive, greyscale, padded with zeros, cut short)
uevents/      kernel uevent datagrams, each led by its filler and its length
enumeration/  drivers for enumeration_properties.cpp's DriverModel::read
sim_sizes/    frame requests and cameras for sim_sizes_properties.cpp
"""

import io
import itertools
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "cpp"))
from make_jpeg_fixtures import PICTURES, SUBSAMPLINGS, encoded, without_huffman_tables  # noqa: E402

from PIL import Image  # noqa: E402


def jpeg_seeds():
    seeds = {}
    for (kind, make), (width, height), (label, subsampling) in itertools.product(
            PICTURES.items(), [(8, 8), (33, 17)], SUBSAMPLINGS.items()):
        name = f"{kind}_{width}x{height}_{label}"
        picture = make(width, height)
        jpeg = encoded(picture, subsampling)
        seeds[name] = jpeg
        seeds[f"{name}_nodht"] = without_huffman_tables(jpeg)
        seeds[f"{name}_restarts"] = encoded(picture, subsampling, restart_marker_rows=1)
    bars = PICTURES["bars"](24, 16)
    buffer = io.BytesIO()
    bars.save(buffer, "JPEG", quality=75, progressive=True)
    seeds["bars_progressive"] = buffer.getvalue()
    buffer = io.BytesIO()
    bars.convert("L").save(buffer, "JPEG", quality=75)
    seeds["bars_grey"] = buffer.getvalue()
    buffer = io.BytesIO()
    Image.new("CMYK", (8, 8), (10, 20, 30, 40)).save(buffer, "JPEG")
    seeds["cmyk"] = buffer.getvalue()
    first = seeds["gradient_8x8_420"]
    seeds["zero_padded"] = first + bytes(64)
    seeds["cut_short"] = first[: len(first) * 2 // 3]
    # A new, shorter image over the tail of an older one in a reused buffer.
    seeds["over_older_tail"] = seeds["bars_8x8_444"] + seeds["gradient_33x17_444"][-40:]
    return seeds


def uevent(*fields):
    return b"\0".join(field.encode() for field in fields) + b"\0"


def datagrams(*payloads, filler=0):
    """Each payload after `filler` bytes of filler."""
    return b"".join(struct.pack("<HH", filler, len(payload)) + payload for payload in payloads)


def uevent_seeds():
    path = "/devices/platform/vivid.0/video4linux/video0"
    add = uevent(f"add@{path}", "ACTION=add", f"DEVPATH={path}", "SUBSYSTEM=video4linux",
                 "DEVNAME=video0", "SEQNUM=1234", "MAJOR=81", "MINOR=0")
    remove = add.replace(b"ACTION=add", b"ACTION=remove").replace(b"add@", b"remove@")
    usb = uevent("add@/devices/pci0000:00/usb1/1-1", "ACTION=add", "SUBSYSTEM=usb",
                 "DEVTYPE=usb_device")
    return {
        "add": datagrams(add),
        "remove": datagrams(remove),
        "usb_then_add": datagrams(usb, add),
        "near_miss": datagrams(uevent("add@/x", "ACTION=add", "SUBSYSTEM=video4linux2"),
                               uevent("add@/x", "ACTION=add ", "SUBSYSTEM=video4linux")),
        "empty": datagrams(b""),
        # Past the receive buffer's 8192 bytes the announcement is cut off.
        "add_cut_off": datagrams(add, filler=8192 - 40),
        "add_just_fits": datagrams(add, filler=8192 - len(add)),
    }


# enumeration_properties.cpp's DriverModel.
ERRORS = ["EINVAL", "ENOTTY", "EIO", "EBUSY", "EACCES", "ENODEV"]
DISCRETE, CONTINUOUS, STEPWISE = 1, 2, 3


def error_code(name):
    """The byte that makes the model answer with this error."""
    wanted = ERRORS.index(name)
    return next(code for code in range(0x80, 0x100) if code % len(ERRORS) == wanted)


def fourcc(text):
    return struct.unpack("<I", text.encode())[0]


def entry_list(entries, end="EINVAL"):
    out = struct.pack("<B", len(entries))
    for kind, *values in entries:
        values = (list(values) + [0] * 6)[:6]
        out += struct.pack("<B6I", kind, *values)
    return out + struct.pack("<B", 0 if end == "EINVAL" else error_code(end))


def driver(formats, interval_lists, end="EINVAL"):
    """formats: (fourcc text, size entries[, failing error]); interval_lists: entry lists."""
    out = struct.pack("<B", len(formats))
    for text, sizes, *failure in formats:
        out += struct.pack("<IB", fourcc(text), error_code(failure[0]) if failure else 0)
        out += entry_list(sizes)
    out += struct.pack("<B", 0 if end == "EINVAL" else error_code(end))
    out += struct.pack("<B", len(interval_lists))
    for entries in interval_lists:
        out += entry_list(entries)
    return out


def enumeration_seeds():
    u32_max = 0xFFFFFFFF
    vivid_sizes = [(DISCRETE, 320, 180), (DISCRETE, 640, 360), (DISCRETE, 640, 480),
                   (DISCRETE, 1280, 720), (DISCRETE, 1920, 1080)]
    vivid_rates = [(DISCRETE, 1, 60), (DISCRETE, 1, 30), (DISCRETE, 1001, 30000), (DISCRETE, 2, 25)]
    return {
        "vivid": driver([("YUYV", vivid_sizes), ("NV12", vivid_sizes), ("UYVY", vivid_sizes)],
                        [vivid_rates]),
        "rgba_three_ways": driver([("AR24", vivid_sizes[:2]), ("XR24", vivid_sizes[:2]),
                                   ("BGR4", vivid_sizes[:2])], [vivid_rates]),
        "stepwise": driver([("MJPG", [(STEPWISE, 16, 1920, 16, 16, 1080, 8)])],
                           [[(STEPWISE, 1, 60, 1, 1, 1, 60)]]),
        "continuous": driver([("YUYV", [(CONTINUOUS, 1, 4096, 1, 1, 2160, 1)])],
                             [[(CONTINUOUS, 1, 120, 1, 1, 1, 1)]]),
        "no_intervals": driver([("YUYV", vivid_sizes)], []),
        "zeros": driver([("YUYV", [(DISCRETE, 0, 0)]), ("NV12", [(STEPWISE,)])],
                        [[(DISCRETE, 0, 0), (DISCRETE, 0, 1), (DISCRETE, 1, 0)]]),
        "largest": driver([("YUYV", [(DISCRETE, u32_max, u32_max)]),
                           ("NV12", [(STEPWISE, 0, u32_max, u32_max, 0, u32_max, u32_max)])],
                          [[(DISCRETE, 1, u32_max), (STEPWISE, 1, u32_max, u32_max, 1, 1, 1)]]),
        "reversed_ranges": driver([("YUYV", [(STEPWISE, 1920, 16, 16, 1080, 16, 8)])],
                                  [[(STEPWISE, 1, 5, 1, 60, 1, 1)]]),
        "failing": driver([("YUYV", vivid_sizes), ("NV12", vivid_sizes, "EIO")], [vivid_rates]),
        "sizes_unsupported": driver([("YUYV", [])], [vivid_rates], end="ENOTTY"),
    }


# sim_sizes_properties.cpp's records.
PIXEL_FORMATS = ["BGRA", "420v", "420f", "2vuy", "yuvs", "24RGB", "24BG", "32ARGB"]


def pixel_format(name):
    return struct.pack("<B", PIXEL_FORMATS.index(name))


def frame_request(name, width, height, padding=64, picture_frame=0, fill=None, seconds=0.0):
    return (pixel_format(name) + struct.pack("<IIQQBBd", width, height, padding, picture_frame,
                                             fill is not None, fill or 0, seconds))


def camera(*formats):
    out = struct.pack("<B", len(formats))
    for width, height, name, ranges in formats:
        out += struct.pack("<ii", width, height) + pixel_format(name) + struct.pack("<B", len(ranges))
        for low, high in ranges:
            out += struct.pack("<dd", low, high)
    return out


def sim_seeds():
    # The simulated camera's own modes.
    default = camera((640, 480, "420v", [(1, 30), (60, 60)]), (640, 480, "2vuy", [(1, 30)]),
                     (640, 480, "BGRA", [(1, 30)]), (1920, 1080, "420f", [(1, 30)]))
    odd_rates = camera((32, 16, "yuvs", [(0.5, 29.97), (float("nan"), float("inf"))]),
                       (16384, 16384, "BGRA", [(-1, 2e9)]), (-1, 16385, "420v", []))
    return {
        "bgra_small": frame_request("BGRA", 8, 8) + default,
        "nv12_odd": frame_request("420v", 33, 17, padding=0) + odd_rates,
        "nv12_full_filled": frame_request("420f", 16, 2, fill=0x7F, seconds=1.5) + default,
        "uyvy_odd": frame_request("2vuy", 7, 3, picture_frame=99) + default,
        "yuvs": frame_request("yuvs", 64, 4) + odd_rates,
        "rgb24": frame_request("24RGB", 5, 5) + default,
        "empty": frame_request("BGRA", 0, 0) + camera(),
        "widest_row": frame_request("BGRA", 16384, 1, padding=65536) + default,
        "too_wide": frame_request("420v", 16385, 1) + default,
        "padding_wraps": frame_request("BGRA", 8, 8, padding=2**64 - 1) + default,
    }


def main(output):
    for target, seeds in [("jpeg", jpeg_seeds()), ("uevents", uevent_seeds()),
                          ("enumeration", enumeration_seeds()), ("sim_sizes", sim_seeds())]:
        directory = output / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (directory / name).write_bytes(data)
    (output / "stamp").write_text("")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
