"""Camera controls of a USB webcam through uvcvideo (usb_gadget.py): the
controls its descriptors declare, with the responder's ranges, and a value set
reaching the camera as a SET_CUR request, also while capturing."""

import pytest

from conftest import wait_for_frame, wait_until


@pytest.fixture
def device(open_webcam):
    device = open_webcam()
    yield device
    device.set_control("brightness", 128)


def test_the_declared_controls_appear_with_the_cameras_ranges(device):
    controls = {c.name: c for c in device.controls()}
    assert set(controls) == {"brightness", "auto_exposure"}
    brightness = controls["brightness"]
    assert (brightness.type, brightness.minimum, brightness.maximum, brightness.step,
            brightness.default, brightness.read_only) == ("integer", 0, 255, 1, 128, False)
    exposure = controls["auto_exposure"]
    assert (exposure.type, exposure.menu, exposure.value) == (
        "menu", {1: "Manual Mode", 3: "Aperture Priority Mode"}, 3)


def test_set_control_reaches_the_camera_as_set_cur(webcam, device):
    device.set_control("brightness", 200)
    assert wait_until(lambda: "SET_CUR brightness 200" in webcam.log), webcam.log[-2000:]
    assert device.get_control("brightness") == 200
    device.set_control("auto_exposure", 1)  # UVC's manual mode is bit 0 of the AE mode
    assert wait_until(lambda: "SET_CUR auto_exposure_mode 1" in webcam.log), webcam.log[-2000:]
    device.set_control("auto_exposure", 3)
    with pytest.raises(ValueError, match="has no entry 2"):
        device.set_control("auto_exposure", 2)


def test_frames_keep_coming_while_controls_change(uvc_ext, webcam, device):
    device.start(640, 480, 30, uvc_ext.Format.YUY2)
    wait_for_frame(device, timeout=20)
    for value in (10, 250, 128):
        device.set_control("brightness", value)
        assert wait_until(lambda: f"SET_CUR brightness {value}" in webcam.log)
        wait_for_frame(device, timeout=20)
    assert device.is_running
    device.stop()
