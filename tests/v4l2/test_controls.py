"""Camera controls against vivid: what uvc_ext lists is what v4l2-ctl lists,
values set are read back by both, bad values are refused before they reach the
driver, and a control acts on the picture, also while capturing and while
another program streams the camera."""

import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import v4l2_ctl, wait_for_frame

# A 64-bit integer is an integer, an integer menu a menu whose labels are its
# numbers. Strings, bitmasks and arrays are not listed.
TYPES = {"int": "integer", "int64": "integer", "bool": "boolean", "menu": "menu",
         "intmenu": "menu", "button": "button"}
# Put back after each test: the values the tests here change.
TOUCHED = ("brightness", "contrast", "menu", "integer_32_bits", "integer_64_bits",
           "integer_menu")


def v4l2_ctl_controls():
    """name -> (type, fields, flags, menu) of each integer, boolean, menu and
    button control, as v4l2-ctl --list-ctrls-menus prints them (an integer
    menu's entry as its number, then again in hexadecimal)."""
    controls, menu = {}, None
    for line in v4l2_ctl("--list-ctrls-menus").splitlines():
        if m := re.match(r"\s*(\w+) 0x[0-9a-f]{8} \((\w+)\)\s*:(.*)$", line):
            name, kind, rest = m.groups()
            menu = None
            if kind not in TYPES or "dims=" in rest:
                continue
            fields = {k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", rest)}
            flags = {f.strip() for f in rest.split("flags=", 1)[1].split(",")} \
                if "flags=" in rest else set()
            menu = {}
            controls[name] = (TYPES[kind], fields, flags, menu)
        elif menu is not None and (m := re.match(r"\s+(\d+): (.*?)(?: \(0x[0-9a-f]+\))?$",
                                                 line)):
            menu[int(m.group(1))] = m.group(2).strip()
    return controls


def v4l2_ctl_values(names):
    """name -> value as v4l2-ctl --get-ctrl reads them (a menu's label follows its index)."""
    return {name: int(value) for name, value in
            re.findall(r"^(\w+): (-?\d+)", v4l2_ctl("--get-ctrl", names), re.MULTILINE)}


@pytest.fixture
def device(uvc_ext, vivid_index):
    defaults = {c: v4l2_ctl_controls()[c][1]["default"] for c in TOUCHED}
    device = uvc_ext.open(vivid_index)
    yield device
    device.stop()
    v4l2_ctl("-c", ",".join(f"{name}={value}" for name, value in defaults.items()))


def test_controls_are_those_v4l2_ctl_lists_with_their_ranges(device):
    expected = v4l2_ctl_controls()
    listed = {c.name: c for c in device.controls()}
    assert set(listed) == set(expected)
    assert {"brightness", "contrast", "saturation", "hue", "gain_automatic", "gain",
            "integer_64_bits", "integer_menu"} <= set(listed)
    assert not {"string", "bitmask", "u32_1_element_array", "u8_pixel_array"} & set(listed)
    for name, (kind, fields, flags, menu) in expected.items():
        control = listed[name]
        got = {"min": control.minimum, "max": control.maximum, "step": control.step,
               "default": control.default, "value": control.value}
        if "volatile" in flags:  # vivid's gain moves by itself while automatic
            fields = {k: v for k, v in fields.items() if k != "value"}
        assert (control.type, {k: got[k] for k in fields}, control.menu) == (kind, fields, menu), name
        assert (control.read_only, control.inactive) == ("read-only" in flags,
                                                         "inactive" in flags), name


def test_values_set_are_read_back_by_uvc_ext_and_v4l2_ctl(device):
    device.set_control("brightness", 200)
    device.set_control("menu", 4)
    device.set_control("integer_32_bits", -2**31)
    assert [device.get_control(n) for n in ("brightness", "menu", "integer_32_bits")] == \
        [200, 4, -2**31]
    assert v4l2_ctl_values("brightness,menu,integer_32_bits") == {
        "brightness": 200, "menu": 4, "integer_32_bits": -2**31}


@pytest.mark.parametrize("value", [2**40 + 3, -2**63, 2**63 - 1])
def test_a_64_bit_control_takes_and_reads_back_the_whole_range(device, value):
    device.set_control("integer_64_bits", value)
    assert device.get_control("integer_64_bits") == value
    assert v4l2_ctl_values("integer_64_bits") == {"integer_64_bits": value}
    assert {c.name: c.value for c in device.controls()}["integer_64_bits"] == value


def test_an_integer_menu_is_set_by_index(device):
    menu = next(c for c in device.controls() if c.name == "integer_menu")
    index = max(menu.menu)
    assert all(label.lstrip("-").isdigit() for label in menu.menu.values()), menu.menu
    device.set_control("integer_menu", index)
    assert device.get_control("integer_menu") == index
    assert v4l2_ctl_values("integer_menu") == {"integer_menu": index}
    with pytest.raises(ValueError, match=f"Control 'integer_menu' has no entry {menu.maximum + 1}"):
        device.set_control("integer_menu", menu.maximum + 1)


def test_bad_values_are_refused_before_the_driver_sees_them(device):
    menu = next(c for c in device.controls() if c.name == "menu")
    absent = [i for i in range(menu.minimum, menu.maximum + 1) if i not in menu.menu]
    assert absent, "vivid's menu skips an entry"
    cases = [("brightness", 256, "Control 'brightness' takes 0 to 255, not 256"),
             ("integer_32_bits", 2**31, "Control 'integer_32_bits' takes -2147483648 to "
                                        "2147483647, not 2147483648"),
             ("integer_64_bits", 2**63, "Control 'integer_64_bits' takes -9223372036854775808 "
                                        "to 9223372036854775807, not 9223372036854775808"),
             ("menu", absent[0], f"Control 'menu' has no entry {absent[0]}"),
             ("no_such_control", 1, "Unknown control 'no_such_control' (this camera has: ")]
    read_only = [c for c in device.controls() if c.read_only]
    if read_only:
        cases.append((read_only[0].name, read_only[0].value,
                      f"Control '{read_only[0].name}' is read-only"))
    for name, value, message in cases:
        with pytest.raises(ValueError) as refused:
            device.set_control(name, value)
        assert str(refused.value).startswith(message), name
    assert v4l2_ctl_values("brightness") == {"brightness": 128}


def mean_luma(device, uvc_ext):
    for _ in range(3):  # frames captured before the change may still be queued
        frame = wait_for_frame(device)
    return float(np.asarray(frame.to_yuy2())[..., 0].mean())


def test_brightness_changes_the_picture_while_capturing(uvc_ext, device, still_picture):
    device.start(640, 360, 30, uvc_ext.Format.YUY2)
    before = mean_luma(device, uvc_ext)
    device.set_control("brightness", 220)
    brighter = mean_luma(device, uvc_ext)
    assert brighter > before + 20
    assert device.is_running
    device.set_control("brightness", 128)
    assert mean_luma(device, uvc_ext) == pytest.approx(before, abs=2)


# Another program capturing from vivid until its input closes.
STREAMER = """
import sys, uvc_ext
device = uvc_ext.open(int(sys.argv[1]))
device.start(640, 360, 30, uvc_ext.Format.YUY2)
print("streaming", flush=True)
sys.stdin.read()
print("frames" if device.get_frame() is not None or device.is_running else "stopped", flush=True)
"""


def test_controls_work_while_another_program_streams(uvc_ext, device, vivid_index):
    streamer = subprocess.Popen([sys.executable, "-c", STREAMER, str(vivid_index)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert streamer.stdout.readline().strip() == "streaming"
        with pytest.raises(RuntimeError, match="in use by another program"):
            device.start(640, 360, 30, uvc_ext.Format.YUY2)
        device.set_control("contrast", 70)
        assert device.get_control("contrast") == 70
        assert v4l2_ctl_values("contrast") == {"contrast": 70}
        streamer.stdin.close()
        assert streamer.stdout.readline().strip() == "frames"
    finally:
        streamer.kill()
        streamer.wait()
