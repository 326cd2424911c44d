"""Writes the JPEG decoder's test pictures into a directory: for each case
<name>.jpg (a baseline JPEG from Pillow with the standard Huffman tables),
<name>_nodht.jpg (the same bytes without their DHT segments, as many cameras
send Motion-JPEG), <name>_optimized.jpg (with Huffman tables of its own,
made for the picture), <name>_restarts.jpg (with a restart marker after
every row of blocks), stray bytes as some webcams send them (libjpeg warns
of "extraneous bytes before marker" and decodes the whole picture) before
each of those restart markers in <name>_stray.jpg, before the EOI of
<name>.jpg in <name>_stray_eoi.jpg and before both in
<name>_stray_both.jpg, <name>.rgb (Pillow's decode, width x height x 3
bytes) and one line "<name> <width> <height>" in cases.txt.

    python make_jpeg_fixtures.py OUTPUT_DIR
"""

import io
import itertools
import re
import sys
from pathlib import Path

from PIL import Image

SIZES = [(64, 48), (33, 17), (1280, 720)]
SUBSAMPLINGS = {"444": "4:4:4", "422": "4:2:2", "420": "4:2:0"}
BARS = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16),
        (235, 16, 235), (235, 16, 16), (16, 16, 235), (16, 16, 16)]


def solid(width, height):
    return Image.new("RGB", (width, height), (200, 30, 90))


def bars(width, height):
    row = bytes(itertools.chain.from_iterable(BARS[x * len(BARS) // width] for x in range(width)))
    return Image.frombytes("RGB", (width, height), row * height)


def gradient(width, height):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((x * 255 // max(1, width - 1), y * 255 // max(1, height - 1),
                             (x + y) * 255 // max(1, width + height - 2)))
    return Image.frombytes("RGB", (width, height), bytes(pixels))


PICTURES = {"solid": solid, "bars": bars, "gradient": gradient}


def segments(jpeg):
    """(marker, start, end) of each marker segment from SOI up to SOS."""
    assert jpeg[:2] == b"\xff\xd8", "not a JPEG"
    position = 2
    while True:
        assert jpeg[position] == 0xFF, f"no marker at {position}"
        marker = jpeg[position + 1]
        end = position + 2 + int.from_bytes(jpeg[position + 2:position + 4], "big")
        yield marker, position, end
        if marker == 0xDA:  # SOS: entropy-coded data follows
            return
        position = end


def without_huffman_tables(jpeg):
    tables = [(start, end) for marker, start, end in segments(jpeg) if marker == 0xC4]
    assert tables, "the encoder wrote no DHT segment"
    stripped, previous = bytearray(), 0
    for start, end in tables:
        stripped += jpeg[previous:start]
        previous = end
    stripped += jpeg[previous:]
    assert all(marker != 0xC4 for marker, _, _ in segments(bytes(stripped)))
    return bytes(stripped)


# What a webcam leaves between the end of a restart interval's data and the
# restart marker. libjpeg skips such bytes; it warns of them unless they were
# within the few bytes it had read ahead, so sixteen always give the warning.
STRAY_BYTES = bytes(range(0x10, 0x20))


def with_stray_bytes_before_restarts(jpeg):
    data_start = next(end for marker, _, end in segments(jpeg) if marker == 0xDA)
    restart = re.compile(rb"(?=\xff[\xd0-\xd7])")
    stray, count = restart.subn(STRAY_BYTES, jpeg[data_start:])
    assert count > 0, "no restart marker"
    return jpeg[:data_start] + stray


def with_stray_bytes_before_eoi(jpeg):
    assert jpeg.endswith(b"\xff\xd9"), "no EOI at the end"
    return jpeg[:-2] + STRAY_BYTES + jpeg[-2:]


def encoded(picture, subsampling, **options):
    buffer = io.BytesIO()
    options = {"optimize": False, "progressive": False, **options}
    picture.save(buffer, "JPEG", quality=90, subsampling=subsampling, **options)
    return buffer.getvalue()


def decoded(jpeg):
    with Image.open(io.BytesIO(jpeg)) as image:
        return image.convert("RGB").tobytes()


def main(output):
    output.mkdir(parents=True, exist_ok=True)
    lines = []
    for (kind, make), (width, height), (label, subsampling) in itertools.product(
            PICTURES.items(), SIZES, SUBSAMPLINGS.items()):
        name = f"{kind}_{width}x{height}_{label}"
        picture = make(width, height)
        # optimize=False keeps the standard tables of JPEG Annex K.3, the
        # ones a decoder assumes when a camera leaves them out.
        jpeg = encoded(picture, subsampling)
        stripped = without_huffman_tables(jpeg)
        restarts = encoded(picture, subsampling, restart_marker_rows=1)
        optimized = encoded(picture, subsampling, optimize=True)
        strays = {"stray": with_stray_bytes_before_restarts(restarts),
                  "stray_eoi": with_stray_bytes_before_eoi(jpeg),
                  "stray_both": with_stray_bytes_before_eoi(
                      with_stray_bytes_before_restarts(restarts))}
        reference = decoded(jpeg)
        assert decoded(stripped) == reference, f"{name}: Pillow did not use the standard tables"
        assert decoded(optimized) == reference and optimized != jpeg, name
        assert decoded(restarts) == reference and b"\xff\xdd" in restarts, name
        for variant, stray in strays.items():
            assert decoded(stray) == reference, f"{name}: {variant} changed Pillow's decode"
            (output / f"{name}_{variant}.jpg").write_bytes(stray)
        (output / f"{name}.jpg").write_bytes(jpeg)
        (output / f"{name}_nodht.jpg").write_bytes(stripped)
        (output / f"{name}_optimized.jpg").write_bytes(optimized)
        (output / f"{name}_restarts.jpg").write_bytes(restarts)
        (output / f"{name}.rgb").write_bytes(reference)
        lines.append(f"{name} {width} {height}\n")
    (output / "cases.txt").write_text("".join(lines))


if __name__ == "__main__":
    main(Path(sys.argv[1]))
