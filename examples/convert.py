"""Colour conversion of uvc_ext frames to RGB with NumPy only.

Y'CbCr is decoded with the BT.601, BT.709 or BT.2020 matrix, in video range
(Y' 16-235, Cb/Cr 16-240) or full range (0-255). Chroma is upsampled by repeating each sample
over the pixels it covers. Every function takes the plane arrays exactly as
uvc_ext hands them out (rows may be padded, so the arrays need not be
contiguous) and returns a new C-contiguous (H, W, 3) uint8 array that no
longer refers to the frame.

A Y'CbCr frame says how its numbers are meant (Frame.color_range and
Frame.color_matrix), and frame_to_rgb follows it. Its Format does not say
which byte order a 4:2:2 buffer has: a YUY2 capture delivers luma-first
('yuvs', YUYV) buffers on both backends.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal, cast

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    import uvc_ext

Array = npt.NDArray[np.uint8]
ByteOrder = Literal["yuvs", "2vuy"]
Matrix = Literal["bt601", "bt709", "bt2020"]

# Kr and Kb of each matrix, as Frame.color_matrix names it.
_LUMA_WEIGHTS = {"bt601": (0.299, 0.114), "bt709": (0.2126, 0.0722), "bt2020": (0.2627, 0.0593)}


def _coefficients(matrix: str) -> tuple[float, float, float, float]:
    """Cr to R, Cb to G, Cr to G and Cb to B factors of a matrix."""
    try:
        kr, kb = _LUMA_WEIGHTS[matrix]
    except KeyError:
        raise ValueError(f"unknown matrix {matrix!r}; use one of {sorted(_LUMA_WEIGHTS)}") from None
    kg = 1.0 - kr - kb
    cr_to_r, cb_to_b = 2.0 * (1.0 - kr), 2.0 * (1.0 - kb)
    return cr_to_r, kb * cb_to_b / kg, kr * cr_to_r / kg, cb_to_b


def ycbcr_to_rgb(y: Array, cb: Array, cr: Array, *, full_range: bool,
                 matrix: Matrix = "bt601") -> Array:
    """RGB of full-resolution Y', Cb and Cr planes of equal shape."""
    cr_to_r, cb_to_g, cr_to_g, cb_to_b = _coefficients(matrix)
    luma = y.astype(np.float32)
    cb_f = cb.astype(np.float32) - 128.0
    cr_f = cr.astype(np.float32) - 128.0
    if not full_range:
        luma = (luma - 16.0) * np.float32(255.0 / 219.0)
        cb_f *= np.float32(255.0 / 224.0)
        cr_f *= np.float32(255.0 / 224.0)
    rgb = np.empty(y.shape + (3,), dtype=np.float32)
    rgb[..., 0] = luma + cr_to_r * cr_f
    rgb[..., 1] = luma - cb_to_g * cb_f - cr_to_g * cr_f
    rgb[..., 2] = luma + cb_to_b * cb_f
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def _upsample(chroma: Array, height: int, width: int, row_step: int) -> Array:
    """Repeats subsampled chroma over a (height, width) image: each sample
    covers two columns and row_step rows; the last row or column of an odd
    size reuses the nearest sample."""
    rows = np.minimum(np.arange(height) // row_step, chroma.shape[0] - 1)
    cols = np.minimum(np.arange(width) // 2, chroma.shape[1] - 1)
    upsampled: Array = chroma[rows[:, None], cols[None, :]]
    return upsampled


def nv12_to_rgb(y: Array, uv: Array, *, full_range: bool, matrix: Matrix = "bt601") -> Array:
    """RGB of an NV12 image: Y' of shape (H, W) and the chroma plane of shape
    (H // 2, W) holding Cb and Cr interleaved, as Frame.to_nv12 returns them."""
    height, width = y.shape
    cb, cr = uv[:, 0::2], uv[:, 1::2]
    pairs = min(cb.shape[1], cr.shape[1])
    cb, cr = cb[:, :pairs], cr[:, :pairs]
    return ycbcr_to_rgb(y, _upsample(cb, height, width, 2), _upsample(cr, height, width, 2),
                        full_range=full_range, matrix=matrix)


def yuy2_to_rgb(image: Array, *, byte_order: ByteOrder = "yuvs",
                full_range: bool = False, matrix: Matrix = "bt601") -> Array:
    """RGB of a packed 4:2:2 image of shape (H, W, 2), as Frame.to_yuy2
    returns it. byte_order names the layout of each pair of pixels:
    "yuvs" is luma first, Y0 Cb Y1 Cr (OpenCV's YUY2/YUYV); "2vuy" is chroma
    first, Cb Y0 Cr Y1 (OpenCV's UYVY)."""
    if byte_order == "yuvs":
        luma_byte, chroma_byte = 0, 1
    elif byte_order == "2vuy":
        luma_byte, chroma_byte = 1, 0
    else:
        raise ValueError(f"unknown 4:2:2 byte order {byte_order!r}; use 'yuvs' or '2vuy'")
    height, width = image.shape[:2]
    y = image[..., luma_byte]
    cb = image[:, 0::2, chroma_byte]
    cr = image[:, 1::2, chroma_byte]
    pairs = min(cb.shape[1], cr.shape[1])
    cb, cr = cb[:, :pairs], cr[:, :pairs]
    return ycbcr_to_rgb(y, _upsample(cb, height, width, 1), _upsample(cr, height, width, 1),
                        full_range=full_range, matrix=matrix)


def bgra_to_rgb(image: Array) -> Array:
    """RGB of an (H, W, 4) image whose pixels hold blue, green, red, alpha,
    as Frame.to_rgba returns a 'BGRA' buffer."""
    return np.ascontiguousarray(image[..., 2::-1])


def gray_to_rgb(image: npt.NDArray[np.uint8] | npt.NDArray[np.uint16]) -> Array:
    """RGB of an (H, W) grey image, as Frame.to_gray returns it: uint8, or
    uint16 whose most significant byte is kept (a 10- or 12-bit sensor's
    samples fill the top bits)."""
    if image.dtype == np.uint16:
        image = (image >> 8).astype(np.uint8)
    return np.repeat(image[..., None], 3, axis=2)


def frame_to_rgb(frame: uvc_ext.Frame, *, full_range: bool | None = None,
                 byte_order: ByteOrder = "yuvs") -> Array:
    """RGB of a uvc_ext.Frame of any format that the library captures. A
    Y'CbCr frame is decoded with its own range and matrix; full_range
    overrides the range for a source known to mislabel it. byte_order is
    a YUY2 frame's; a UYVY frame is always chroma first."""
    kind = frame.format.name
    if full_range is None:
        full_range = frame.color_range == "full"
    matrix = cast(Matrix, frame.color_matrix or "bt601")
    if kind == "NV12":
        y, uv = frame.to_nv12()
        return nv12_to_rgb(y, uv, full_range=full_range, matrix=matrix)
    if kind == "YUY2":
        return yuy2_to_rgb(frame.to_yuy2(), byte_order=byte_order, full_range=full_range,
                           matrix=matrix)
    if kind == "UYVY":
        return yuy2_to_rgb(frame.to_uyvy(), byte_order="2vuy", full_range=full_range,
                           matrix=matrix)
    if kind == "RGBA":
        return bgra_to_rgb(frame.to_rgba())
    if kind == "RGB":
        return np.ascontiguousarray(frame.to_rgb())
    if kind == "BGR":
        return np.ascontiguousarray(frame.to_bgr()[..., ::-1])
    if kind in ("GRAY8", "GRAY16"):
        return gray_to_rgb(frame.to_gray())
    if kind == "MJPEG":
        raise ValueError("cannot convert an undecoded MJPEG frame with NumPy: decode "
                         "frame.to_mjpeg() with an image library, or capture with "
                         "output_format=Format.RGB")
    raise ValueError(f"cannot convert a {kind} frame")
