import gc
import os
import signal
import time

import pytest

# Every test here runs against the simulated camera, whatever the machine has.
os.environ["UVC_EXT_BACKEND"] = "simulated"

import uvc_ext  # noqa: E402,F401  (imported here, after the variable is set)

try:
    import uvc_sim  # built only with the simulated platform
except ImportError:  # pragma: no cover - macOS builds
    uvc_sim = None

DEFAULT_CAMERA = "sim:builtin:0"

requires_sim = pytest.mark.skipif(uvc_sim is None, reason="needs the simulated platform")


def pytest_configure(config):
    config.addinivalue_line("markers", "packaging: builds the packages (compiles the extension)")


@pytest.fixture
def sim():
    """The simulated platform, reset to its default world before and after."""
    if uvc_sim is None:
        pytest.skip("needs the simulated platform")
    uvc_sim.reset(True)
    yield uvc_sim
    gc.collect()
    uvc_sim.reset(True)


@pytest.fixture
def no_leaks(sim):
    """Checks that the test leaves no pixel buffer alive and no fault behind."""
    before = sim.pixel_buffer_faults()
    yield sim
    gc.collect()
    deadline = time.monotonic() + 2
    while sim.live_pixel_buffers() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert sim.live_pixel_buffers() == 0
    assert sim.pixel_buffer_faults() == before


@pytest.fixture
def ctrl_c_raises():
    """SIGINT raises KeyboardInterrupt for the test's duration, as in a
    terminal: a process started with it ignored (nohup, a background job)
    has no such handler."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def wait_for_frame(device, timeout=2.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        frame = device.get_frame()
        if frame is not None:
            return frame
        time.sleep(0.002)
    raise AssertionError("no frame arrived")
