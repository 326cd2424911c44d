"""A uvc_ext frame as one JPEG image, at the least cost each format allows.

- A Motion-JPEG frame captured undecoded (output format MJPEG) is its
  camera's JPEG: handed over as it came, no decode and no encode.
- A BT.601 Y'CbCr frame (NV12, YUY2, UYVY) is compressed straight from its
  planes with simplejpeg (libjpeg-turbo's compress-from-YUV): no RGB
  conversion, and the frame's own chroma subsampling (4:2:0 for NV12, 4:2:2
  for the 4:2:2 formats) kept. JPEG's Y'CbCr is full range, so video-range
  samples are stretched to it through a table first.
- A grey (GRAY8) frame is encoded as a grey JPEG, a BGR one as it lies.
- Anything else (another matrix, RGB, RGBA, or no simplejpeg, which has no
  wheels for free-threaded Python) is converted to RGB with convert.py and
  encoded by simplejpeg or, without it, by Pillow.
"""

from __future__ import annotations

import io
from typing import TYPE_CHECKING

import numpy as np

from convert import frame_to_rgb

if TYPE_CHECKING:
    import uvc_ext

try:
    import simplejpeg
except ImportError:  # pragma: no cover - depends on the interpreter
    simplejpeg = None

# Video range to JPEG's full range: luma 16-235 and chroma 16-240 to 0-255.
_LUMA_TO_FULL = np.clip(np.rint((np.arange(256) - 16) * (255 / 219)), 0, 255).astype(np.uint8)
_CHROMA_TO_FULL = np.clip(np.rint((np.arange(256) - 128) * (255 / 224) + 128), 0, 255
                          ).astype(np.uint8)


def _yuv_planes(frame: uvc_ext.Frame) -> tuple[np.ndarray, np.ndarray, np.ndarray] | None:
    """Contiguous Y, Cb and Cr planes of a frame JPEG's own Y'CbCr can hold
    (BT.601), or None."""
    kind = frame.format.name
    if (frame.color_matrix or "bt601") != "bt601" or frame.width % 2:
        return None
    if kind == "NV12":
        if frame.height % 2:
            return None
        y, uv = frame.to_nv12()
        cb, cr = uv[:, 0::2], uv[:, 1::2]
    elif kind in ("YUY2", "UYVY"):
        packed = frame.to_yuy2() if kind == "YUY2" else frame.to_uyvy()
        luma, chroma = (0, 1) if kind == "YUY2" else (1, 0)
        y, cb, cr = packed[..., luma], packed[:, 0::2, chroma], packed[:, 1::2, chroma]
    else:
        return None
    if frame.color_range == "full":
        return np.ascontiguousarray(y), np.ascontiguousarray(cb), np.ascontiguousarray(cr)
    return _LUMA_TO_FULL[y], _CHROMA_TO_FULL[cb], _CHROMA_TO_FULL[cr]


def frame_jpeg(frame: uvc_ext.Frame, quality: int = 85) -> bytes:
    """The frame as a JPEG image (new bytes that no longer refer to it)."""
    kind = frame.format.name
    if kind == "MJPEG":
        return frame.to_mjpeg().tobytes()
    if simplejpeg is not None:
        if kind == "GRAY8":
            return simplejpeg.encode_jpeg_yuv_planes(np.ascontiguousarray(frame.to_gray()), None,
                                                     None, quality=quality)
        if kind == "BGR":
            return simplejpeg.encode_jpeg(np.ascontiguousarray(frame.to_bgr()), quality=quality,
                                          colorspace="BGR")
        planes = _yuv_planes(frame)
        if planes is not None:
            return simplejpeg.encode_jpeg_yuv_planes(*planes, quality=quality)
        return simplejpeg.encode_jpeg(frame_to_rgb(frame), quality=quality, colorspace="RGB")
    from PIL import Image

    if kind == "GRAY8":
        image = Image.fromarray(np.ascontiguousarray(frame.to_gray()), mode="L")
    elif kind == "BGR":
        image = Image.fromarray(np.ascontiguousarray(frame.to_bgr()[..., ::-1]))
    else:
        image = Image.fromarray(frame_to_rgb(frame))
    out = io.BytesIO()
    image.save(out, format="JPEG", quality=quality)
    return out.getvalue()
