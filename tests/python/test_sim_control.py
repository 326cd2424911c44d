"""The simulated platform's control module refuses sizes no buffer can have,
and no size it accepts crashes a thread."""

import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA, requires_sim, wait_for_frame

pytestmark = requires_sim

HUGE = 2**32 - 1


def add_camera(sim, width, height):
    sim.add_camera("bad", "bad", formats=[(width, height, "420v", [(1, 30)])])


def deliver(sim, width, height):
    device = uvc_ext.open(0)
    device.start(640, 480, 30, uvc_ext.Format.NV12)
    sim.deliver_sample(DEFAULT_CAMERA, "BGRA", 0.0, width, height)


@pytest.mark.parametrize("refused", [
    pytest.param(lambda sim: sim.make_frame("BGRA", 8, 8, row_padding=2**63), id="padding 2**63"),
    pytest.param(lambda sim: sim.make_frame("BGRA", 8, 8, row_padding=2**64 - 1),
                 id="padding wrapping the stride"),
    pytest.param(lambda sim: sim.make_frame("420v", HUGE, HUGE), id="frame too large"),
    pytest.param(lambda sim: add_camera(sim, -640, 480), id="negative camera width"),
    pytest.param(lambda sim: add_camera(sim, 640, -480), id="negative camera height"),
    pytest.param(lambda sim: add_camera(sim, 2**31 - 1, 480), id="camera too wide"),
    pytest.param(lambda sim: deliver(sim, HUGE, HUGE), id="sample too large"),
])
def test_impossible_sizes_are_refused(no_leaks, refused):
    with pytest.raises(ValueError, match="size"):
        refused(no_leaks)
    assert no_leaks.camera_state("bad") is None


def test_the_largest_accepted_sizes_work(no_leaks):
    frame, _ = no_leaks.make_frame("BGRA", 16384, 1, row_padding=65536)
    assert frame.to_rgba().strides[0] == 16384 * 4 + 65536
    del frame
    no_leaks.add_camera("wide", "wide", formats=[(16384, 2, "420v", [(1, 30)])], position=0)
    with uvc_ext.open(0) as device:
        device.start(16384, 2, 30, uvc_ext.Format.NV12)
        assert wait_for_frame(device).to_nv12()[0].shape == (2, 16384)
