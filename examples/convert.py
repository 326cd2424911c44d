"""Colour conversion of uvc_ext frames to RGB with NumPy only.

Y'CbCr is decoded with the BT.601 matrix, in video range (Y' 16-235, Cb/Cr
16-240) or full range (0-255). Chroma is upsampled by repeating each sample
over the pixels it covers. Every function takes the plane arrays exactly as
uvc_ext hands them out (rows may be padded, so the arrays need not be
contiguous) and returns a new C-contiguous (H, W, 3) uint8 array that no
longer refers to the frame.

A frame's Format does not say which byte order or range its buffer has; what
uvc_ext captures is fixed by the request: an NV12 capture delivers full-range
'420f' buffers and a YUY2 capture delivers luma-first 'yuvs' buffers in video
range. The defaults of frame_to_rgb follow that.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    import uvc_ext

Array = npt.NDArray[np.uint8]
ByteOrder = Literal["yuvs", "2vuy"]

# BT.601: Kr = 0.299, Kb = 0.114.
_KR, _KB = 0.299, 0.114
_KG = 1.0 - _KR - _KB
_CR_TO_R = 2.0 * (1.0 - _KR)                # 1.402
_CB_TO_B = 2.0 * (1.0 - _KB)                # 1.772
_CB_TO_G = _KB * _CB_TO_B / _KG             # 0.344136
_CR_TO_G = _KR * _CR_TO_R / _KG             # 0.714136


def ycbcr_to_rgb(y: Array, cb: Array, cr: Array, *, full_range: bool) -> Array:
    """RGB of full-resolution Y', Cb and Cr planes of equal shape."""
    luma = y.astype(np.float32)
    cb_f = cb.astype(np.float32) - 128.0
    cr_f = cr.astype(np.float32) - 128.0
    if not full_range:
        luma = (luma - 16.0) * np.float32(255.0 / 219.0)
        cb_f *= np.float32(255.0 / 224.0)
        cr_f *= np.float32(255.0 / 224.0)
    rgb = np.empty(y.shape + (3,), dtype=np.float32)
    rgb[..., 0] = luma + _CR_TO_R * cr_f
    rgb[..., 1] = luma - _CB_TO_G * cb_f - _CR_TO_G * cr_f
    rgb[..., 2] = luma + _CB_TO_B * cb_f
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def _upsample(chroma: Array, height: int, width: int, row_step: int) -> Array:
    """Repeats subsampled chroma over a (height, width) image: each sample
    covers two columns and row_step rows; the last row or column of an odd
    size reuses the nearest sample."""
    rows = np.minimum(np.arange(height) // row_step, chroma.shape[0] - 1)
    cols = np.minimum(np.arange(width) // 2, chroma.shape[1] - 1)
    upsampled: Array = chroma[rows[:, None], cols[None, :]]
    return upsampled


def nv12_to_rgb(y: Array, uv: Array, *, full_range: bool) -> Array:
    """RGB of an NV12 image: Y' of shape (H, W) and the chroma plane of shape
    (H // 2, W) holding Cb and Cr interleaved, as Frame.to_nv12 returns them."""
    height, width = y.shape
    cb, cr = uv[:, 0::2], uv[:, 1::2]
    pairs = min(cb.shape[1], cr.shape[1])
    cb, cr = cb[:, :pairs], cr[:, :pairs]
    return ycbcr_to_rgb(y, _upsample(cb, height, width, 2), _upsample(cr, height, width, 2),
                        full_range=full_range)


def yuy2_to_rgb(image: Array, *, byte_order: ByteOrder = "yuvs",
                full_range: bool = False) -> Array:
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
                        full_range=full_range)


def bgra_to_rgb(image: Array) -> Array:
    """RGB of an (H, W, 4) image whose pixels hold blue, green, red, alpha,
    as Frame.to_rgba returns a 'BGRA' buffer."""
    return np.ascontiguousarray(image[..., 2::-1])


def frame_to_rgb(frame: uvc_ext.Frame, *, full_range: bool | None = None,
                 byte_order: ByteOrder = "yuvs") -> Array:
    """RGB of a uvc_ext.Frame of any format that the library captures.
    full_range defaults to True for NV12 ('420f') and False for YUY2."""
    kind = frame.format.name
    if kind == "NV12":
        y, uv = frame.to_nv12()
        return nv12_to_rgb(y, uv, full_range=True if full_range is None else full_range)
    if kind == "YUY2":
        return yuy2_to_rgb(frame.to_yuy2(), byte_order=byte_order,
                           full_range=False if full_range is None else full_range)
    if kind == "RGBA":
        return bgra_to_rgb(frame.to_rgba())
    if kind == "RGB":
        return np.ascontiguousarray(frame.to_rgb())
    raise ValueError(f"cannot convert a {kind} frame")
