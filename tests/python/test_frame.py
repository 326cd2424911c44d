import gc
import sys

import numpy as np
import pytest

from child_process import assert_clean_exit, run_python
from uvc_ext import Format


@pytest.fixture
def make(no_leaks):
    """Frames around simulated pixel buffers, with no buffer left at the end."""
    def make_frame(pixel_format, width=64, height=48, **kwargs):
        frame, buffer_id = no_leaks.make_frame(pixel_format, width, height, **kwargs)
        assert frame is not None
        return frame, buffer_id
    return make_frame


@pytest.mark.parametrize("pixel_format, width, height, view, shapes, bytes_per_pixel", [
    ("420v", 64, 48, "to_nv12", [(48, 64), (24, 64)], 1),
    ("420f", 64, 49, "to_nv12", [(49, 64), (24, 64)], 1),
    ("2vuy", 64, 48, "to_yuy2", [(48, 64, 2)], 2),
    ("yuvs", 64, 48, "to_yuy2", [(48, 64, 2)], 2),
    ("BGRA", 64, 48, "to_rgba", [(48, 64, 4)], 4),
])
def test_views_are_strided_arrays_over_the_buffer(make, pixel_format, width, height, view, shapes,
                                                  bytes_per_pixel):
    frame, _ = make(pixel_format, width, height, row_padding=64)
    arrays = getattr(frame, view)()
    arrays = arrays if isinstance(arrays, tuple) else (arrays,)
    assert [a.shape for a in arrays] == shapes
    for a in arrays:
        assert a.dtype == np.uint8
        assert a.strides[0] > width * bytes_per_pixel  # padded rows
        assert a.strides[1:] == (bytes_per_pixel, 1)[: a.ndim - 1]
        assert not a.flags.c_contiguous and not a.flags.owndata and a.flags.writeable
        assert a.base is not None


def test_wrong_view_raises_the_format_message(make):
    nv12, _ = make("420f")
    bgra, _ = make("BGRA")
    with pytest.raises(RuntimeError, match="^Frame is not RGB format$"):
        nv12.to_rgb()
    with pytest.raises(RuntimeError, match="^Frame is not YUY2 format$"):
        nv12.to_yuy2()
    with pytest.raises(RuntimeError, match="^Frame is not NV12 format$"):
        bgra.to_nv12()
    with pytest.raises(RuntimeError, match="^Frame is not RGBA format$"):
        nv12.to_rgba()
    with pytest.raises(RuntimeError, match="^Frame is not BGR format$"):
        bgra.to_bgr()
    with pytest.raises(RuntimeError, match="^Frame is not UYVY format$"):
        nv12.to_uyvy()
    with pytest.raises(RuntimeError, match="^Frame is not GRAY8 or GRAY16 format$"):
        bgra.to_gray()
    with pytest.raises(RuntimeError, match="^Frame is not MJPEG format$"):
        nv12.to_mjpeg()


def test_properties_are_read_only(make):
    frame, _ = make("BGRA", seconds=1.5)
    assert (frame.width, frame.height, frame.format, frame.timestamp) == (64, 48, Format.RGBA, 1_500_000)
    with pytest.raises(AttributeError):
        frame.width = 1


def test_arrays_share_memory_and_writes(make):
    frame, _ = make("420v")
    y1, uv1 = frame.to_nv12()
    y2, _ = frame.to_nv12()
    assert y1.ctypes.data == y2.ctypes.data
    y1[0, 0] = 7
    uv1[0, 1] = 9
    assert y2[0, 0] == 7 and frame.to_nv12()[1][0, 1] == 9


def test_arrays_keep_the_buffer_locked_until_the_last_one_goes(make, no_leaks):
    frame, buffer_id = make("BGRA")
    first = frame.to_rgba()
    second = frame.to_rgba()[1:, 1:]
    expected = first.copy()
    assert no_leaks.buffer_counts(buffer_id) == (1, 1)
    del frame
    gc.collect()
    assert no_leaks.buffer_counts(buffer_id) == (1, 1)
    np.testing.assert_array_equal(first, expected)
    del first
    assert no_leaks.buffer_counts(buffer_id) == (1, 1)
    np.testing.assert_array_equal(second, expected[1:, 1:])
    del second
    assert no_leaks.buffer_counts(buffer_id) is None


def test_native_buffer_capsules_hold_their_own_retain(make, no_leaks):
    frame, buffer_id = make("420f")
    first, second = frame.native_buffer(), frame.native_buffer()
    assert first is not second
    assert "CVPixelBufferRef" in repr(first)
    assert no_leaks.buffer_counts(buffer_id) == (3, 1)
    del frame
    gc.collect()
    assert no_leaks.buffer_counts(buffer_id) == (2, 0)  # unlocked with its frame, still allocated
    del first, second
    assert no_leaks.buffer_counts(buffer_id) is None


def test_each_array_holds_the_frame_object_itself(make):
    frame, _ = make("420v")
    before = sys.getrefcount(frame)
    y, uv = frame.to_nv12()
    assert sys.getrefcount(frame) == before + 2
    del y
    assert sys.getrefcount(frame) == before + 1
    del uv
    assert sys.getrefcount(frame) == before


def test_no_leak_warnings_at_exit(sim):
    assert_clean_exit(run_python("""
        import uvc_ext, uvc_sim
        frame, _ = uvc_sim.make_frame("420f", 32, 16)
        y, uv = frame.to_nv12()
        del frame, y, uv
        device = uvc_ext.open(0)
        device.start(640, 480, 30, uvc_ext.Format.NV12)
        device.stop()
        del device
    """))
