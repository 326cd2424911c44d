"""Camera controls on the simulated camera: the records, reading and setting,
the refusals, the configuration lock, and a control acting on the picture."""

import numpy as np
import pytest

import uvc_ext
from conftest import DEFAULT_CAMERA, wait_for_frame


@pytest.fixture
def device(sim):
    device = uvc_ext.open(0)
    yield device
    device.stop()


def by_name(device):
    return {control.name: control for control in device.controls()}


def test_controls_are_records_under_the_linux_names(device):
    controls = by_name(device)
    exposure = controls["auto_exposure"]
    assert (exposure.type, exposure.menu, exposure.value, exposure.default) == (
        "menu", {0: "Auto Mode", 1: "Manual Mode"}, 0, 0)
    focus = controls["focus_automatic_continuous"]
    assert (focus.type, focus.minimum, focus.maximum, focus.value, focus.menu) == (
        "boolean", 0, 1, 1, {})
    brightness = controls["brightness"]
    assert (brightness.type, brightness.minimum, brightness.maximum, brightness.step,
            brightness.default, brightness.value, brightness.read_only, brightness.inactive) == (
        "integer", 0, 255, 1, 128, 128, False, False)
    assert controls["auto_focus_start"].type == "button"
    assert repr(brightness) == ("Control(name='brightness', type='integer', value=128, "
                                "minimum=0, maximum=255)")
    with pytest.raises(AttributeError):
        brightness.value = 3


def test_set_control_reaches_the_camera_and_reads_back(sim, device):
    device.set_control("auto_exposure", 1)
    device.set_control("white_balance_automatic", 0)
    device.set_control("brightness", 200)
    assert sim.camera_state(DEFAULT_CAMERA)["modes"] == {
        "exposure": "locked", "focus": "continuous", "white_balance": "locked"}
    assert [device.get_control(n) for n in ("auto_exposure", "white_balance_automatic",
                                            "brightness")] == [1, 0, 200]
    assert by_name(device)["brightness"].value == 200
    device.set_control("auto_focus_start", 0)  # a button: any value presses it
    assert sim.camera_state(DEFAULT_CAMERA)["modes"]["focus"] == "locked"


REFUSALS = {
    "unknown name": ("exposure", 1, "Unknown control 'exposure' (this camera has: auto_exposure, "),
    "above the range": ("brightness", 256, "Control 'brightness' takes 0 to 255, not 256"),
    "below the range": ("brightness", -1, "Control 'brightness' takes 0 to 255, not -1"),
    "not a menu entry": ("auto_exposure", 3,
                         "Control 'auto_exposure' has no entry 3 (entries: 0 Auto Mode, 1 Manual Mode)"),
    "boolean out of range": ("focus_automatic_continuous", 2,
                             "Control 'focus_automatic_continuous' takes 0 to 1, not 2"),
    # Ints beyond 64 bits get the same refusal as any other value.
    "just above 64 bits": ("brightness", 2**63,
                           "Control 'brightness' takes 0 to 255, not 9223372036854775808"),
    "just below 64 bits": ("brightness", -2**63 - 1,
                           "Control 'brightness' takes 0 to 255, not -9223372036854775809"),
    "far beyond 64 bits": ("brightness", 10**30,
                           "Control 'brightness' takes 0 to 255, not 1" + "0" * 30),
    "menu entry beyond 64 bits": ("auto_exposure", 2**64,
                                  "Control 'auto_exposure' has no entry 18446744073709551616 "
                                  "(entries: 0 Auto Mode, 1 Manual Mode)"),
    "unknown name, value beyond 64 bits": ("exposure", 10**30,
                                           "Unknown control 'exposure' (this camera has: "),
}


@pytest.mark.parametrize("name, value, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_bad_values_are_value_errors_naming_the_control(sim, device, name, value, message):
    with pytest.raises(ValueError) as refused:
        device.set_control(name, value)
    assert str(refused.value).startswith(message)
    state = sim.camera_state(DEFAULT_CAMERA)
    assert (state["lock_balance"], state["brightness"]) == (0, 128)


def test_a_button_is_pressed_with_any_int(sim, device):
    device.set_control("auto_focus_start", -10**30)
    assert sim.camera_state(DEFAULT_CAMERA)["modes"]["focus"] == "locked"


@pytest.mark.parametrize("value", [1.0, 2.0**70, "1", None])
def test_values_that_are_no_int_are_type_errors(sim, device, value):
    with pytest.raises(TypeError):
        device.set_control("brightness", value)
    assert sim.camera_state(DEFAULT_CAMERA)["brightness"] == 128


def test_get_control_refuses_unknown_names_and_buttons(device):
    with pytest.raises(ValueError, match="Unknown control 'zoom_absolute'"):
        device.get_control("zoom_absolute")
    with pytest.raises(ValueError, match="'do_white_balance' is a button"):
        device.get_control("do_white_balance")


def test_modes_the_camera_lacks_are_refused(sim, device):
    sim.set_supported_modes(DEFAULT_CAMERA, "focus", ["continuous"])
    sim.set_supported_modes(DEFAULT_CAMERA, "white_balance", ["locked", "continuous"])
    sim.set_supported_modes(DEFAULT_CAMERA, "exposure", [])
    controls = by_name(device)
    assert controls["focus_automatic_continuous"].read_only
    assert "auto_focus_start" not in controls and "auto_exposure" not in controls
    assert "do_white_balance" not in controls
    for value in (0, 2**64):
        with pytest.raises(ValueError, match="'focus_automatic_continuous' is read-only"):
            device.set_control("focus_automatic_continuous", value)
    with pytest.raises(ValueError, match="Unknown control 'auto_exposure'"):
        device.set_control("auto_exposure", 1)
    assert sim.camera_state(DEFAULT_CAMERA)["lock_balance"] == 0


LOCK_FAULTS = {
    "exception while locked": (lambda s: s.inject_exception("setWhiteBalanceMode:",
                                                             "NSGenericException", "busy"),
                               "AVFoundation exception: NSGenericException - busy"),
    "lock refused": (lambda s: s.fail_lock("used by another application"),
                     "Failed to lock device: used by another application"),
}


@pytest.mark.parametrize("arrange, message", LOCK_FAULTS.values(), ids=LOCK_FAULTS.keys())
def test_platform_failures_are_runtime_errors_and_give_the_lock_back(sim, device, arrange,
                                                                     message):
    arrange(sim)
    with pytest.raises(RuntimeError) as failed:
        device.set_control("white_balance_automatic", 0)
    assert str(failed.value) == message
    state = sim.camera_state(DEFAULT_CAMERA)
    assert (state["lock_balance"], state["modes"]["white_balance"]) == (0, "continuous")
    device.set_control("white_balance_automatic", 0)  # nothing left stuck
    assert sim.camera_state(DEFAULT_CAMERA)["modes"]["white_balance"] == "locked"


def mean_luma(device):
    wait_for_frame(device)  # frames rendered before the change may still come
    wait_for_frame(device)
    y, _uv = wait_for_frame(device).to_nv12()
    return float(np.asarray(y).mean())


def test_brightness_changes_the_picture_while_capturing(device):
    device.start(640, 480, 30, uvc_ext.Format.NV12)
    before = mean_luma(device)
    device.set_control("brightness", 88)
    darker = mean_luma(device)
    device.set_control("brightness", 128)
    again = mean_luma(device)
    assert darker < before - 15
    assert again == pytest.approx(before, abs=1)
    assert device.is_running


def test_controls_work_while_stopped_and_leave_capture_alone(device):
    device.set_control("brightness", 140)
    device.start(640, 480, 30, uvc_ext.Format.NV12)
    wait_for_frame(device)
    device.set_control("auto_exposure", 1)
    assert device.is_running
    wait_for_frame(device)
    device.stop()
    assert device.get_control("brightness") == 140
