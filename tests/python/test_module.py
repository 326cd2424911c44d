import enum
import os
import subprocess
import sys
import sysconfig

import pytest

import uvc_ext
from child_process import assert_clean_exit, run_python
from uvc_ext import Format


def test_module_surface():
    assert uvc_ext.__doc__ == "UVC camera library with hardware JPEG decoding"
    public = {name for name in vars(uvc_ext) if not name.startswith("_")}
    assert public == {"Format", "DeviceInfo", "FormatInfo", "Control", "Frame", "Device",
                      "Reader", "FrameIterator", "list_devices", "open"}
    assert not hasattr(uvc_ext, "NV12")


def test_format_is_a_plain_enumeration():
    assert issubclass(Format, enum.Enum) and not issubclass(Format, int)
    assert [(m.name, m.value) for m in Format] == [
        ("MJPEG", 0), ("YUY2", 1), ("NV12", 2), ("RGB", 3), ("RGBA", 4),
        ("GRAY8", 5), ("GRAY16", 6), ("UYVY", 7), ("BGR", 8)]
    assert Format(2) is Format.NV12
    assert Format.MJPEG != 0
    assert str(Format.NV12) == "Format.NV12"


@pytest.mark.parametrize("cls", [uvc_ext.DeviceInfo, uvc_ext.FormatInfo, uvc_ext.Control,
                                 uvc_ext.Frame, uvc_ext.Device])
def test_classes_have_no_python_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_device_info_is_read_only_with_its_text_form(sim):
    sim.reset(False)
    sim.add_camera("It's a 'cam'", "quote-id")
    info = uvc_ext.list_devices()[0]
    assert (info.name, info.unique_id, info.index) == ("It's a 'cam'", "quote-id", 0)
    assert repr(info) == str(info) == "DeviceInfo(name='It's a 'cam'', index=0)"
    with pytest.raises(AttributeError):
        info.name = "other"
    with pytest.raises(AttributeError):
        info.extra = 1


def test_format_info_fields_and_text_form(sim):
    sim.reset(False)
    sim.add_camera("cam", "cam", formats=[(640, 480, "2vuy", [(1, 30)])])
    (mode,) = uvc_ext.open(0).get_supported_formats()
    assert (mode.width, mode.height, mode.fps, mode.format) == (640, 480, 30, Format.YUY2)
    assert repr(mode) == str(mode) == "640x480@30fps (YUY2)"
    with pytest.raises(AttributeError):
        mode.fps = 60


def test_docstrings_and_signatures():
    assert uvc_ext.list_devices.__doc__.endswith("List available UVC devices")
    assert "Open device by index" in uvc_ext.open.__doc__
    assert "Open device by DeviceInfo" in uvc_ext.open.__doc__
    docs = {
        uvc_ext.Device.start: "Start capturing", uvc_ext.Device.stop: "Stop capturing",
        uvc_ext.Device.get_frame: "Get next frame",
        uvc_ext.Device.get_supported_formats: "Get list of FormatInfo",
        uvc_ext.Device.__enter__: "Enter context manager",
        uvc_ext.Device.__exit__: "Exit context manager",
        uvc_ext.Frame.to_nv12: "Get NV12 Y and UV planes as (Y, UV) tuple",
        uvc_ext.Frame.to_yuy2: "Get YUY2 data as (H, W, 2) array",
        uvc_ext.Frame.to_rgb: "Get RGB data as (H, W, 3) array",
        uvc_ext.Frame.to_rgba: "Get RGBA data as (H, W, 4) array",
        uvc_ext.Frame.native_buffer: "Get native buffer as PyCapsule (macOS: CVPixelBufferRef, Linux: None)",
    }
    for function, doc in docs.items():
        assert function.__doc__.endswith(doc), function
    assert uvc_ext.Device.start.__doc__.startswith(
        "start(self, width: int, height: int, fps: int, capture_format: uvc_ext.Format = Format.MJPEG, "
        "output_format: uvc_ext.Format | None = None) -> None")


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                    reason="needs a free-threaded interpreter")
def test_importing_leaves_the_gil_off():
    # An extension that does not declare itself free-threading safe turns the
    # GIL back on when imported (with a RuntimeWarning); PYTHON_GIL would
    # decide it for the interpreter, so the child runs without it.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c",
         "import sys, uvc_ext, uvc_sim; print(sys._is_gil_enabled())"],
        capture_output=True, text=True, env=env, timeout=60)
    assert (result.returncode, result.stdout) == (0, "False\n"), result.stderr


def test_sub_interpreters_are_refused():
    if sys.version_info < (3, 12):
        pytest.skip("no per-interpreter module checks before 3.12")
    script = """
        import _interpreters as interpreters
        interp = interpreters.create()
        failure = interpreters.exec(interp, "import uvc_ext")
        print(failure.type.__name__ if failure else "imported")
    """ if sys.version_info >= (3, 13) else """
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import uvc_ext")
            print("imported")
        except Exception as e:
            print(type(e).__name__, e)
    """
    result = run_python(script)
    assert_clean_exit(result)
    assert "ImportError" in result.stdout, result.stdout + result.stderr


REIMPORTS = {
    "dropped from sys.modules": """
        from unittest import mock
        with mock.patch.dict(sys.modules):
            del sys.modules["uvc_ext"]
            import uvc_ext as second
    """,
    "executed again from its spec": """
        import importlib.util
        second = importlib.util.module_from_spec(importlib.util.find_spec("uvc_ext"))
        second.__spec__.loader.exec_module(second)
    """,
}


@pytest.mark.parametrize("case", list(REIMPORTS))
def test_a_second_module_object_shares_the_types_of_the_first(case):
    result = run_python("""
        import sys
        import uvc_ext as first
    """ + REIMPORTS[case] + """
        assert second is not first
        names = ["Format", "DeviceInfo", "FormatInfo", "Frame", "Device"]
        assert all(getattr(second, n) is getattr(first, n) for n in names)
        for info in second.list_devices():
            assert type(info) is first.DeviceInfo
            assert type(second.open(info)) is first.Device
        print("shared")
    """)
    assert_clean_exit(result)
    assert "shared" in result.stdout
