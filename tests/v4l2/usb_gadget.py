"""An emulated USB webcam in the test guest: a UVC gadget (the kernel's
usb_f_uvc over configfs) on dummy_hcd_iso, a software USB controller whose
host side the guest's own uvcvideo driver binds to, exactly as it binds to a
webcam. tools/guest/prepare builds the controller module and the responder
(tools/guest/usb_camera/), the userspace half that answers the host's class
requests and streams the test picture (picture.py).

    camera = UsbCamera("cam0", udc=0, serial="0001")
    camera.plug()          # the host enumerates it; camera.node is /dev/videoN
    camera.unplug()        # a real USB disconnect
    camera.remove()        # configfs emptied
"""

import dataclasses
import os
import pathlib
import subprocess
import time

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
CACHE = CHECKOUT / "build" / "guest"
RESPONDER = CHECKOUT / "build" / "usb-camera-responder"
CONFIGFS = pathlib.Path("/sys/kernel/config")
GADGETS = CONFIGFS / "usb_gadget"
CONTROLLERS = 3  # dummy_hcd_iso instances: the webcam and two more cameras at once
# The streaming endpoint's bytes per microframe: 1024 bytes, three per
# microframe (high speed, high bandwidth), as many webcams declare.
PAYLOAD = 3072


# An uncompressed format's descriptor names its layout by GUID: the fourcc
# (Microsoft's media subtype pattern), which uvcvideo maps to V4L2's pixel
# format ("Y800" to GREY). Per V4L2 fourcc: configfs folder, GUID (None: the
# gadget's default, YUY2), bits per pixel.
MEDIA_SUBTYPE_TAIL = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71])
UNCOMPRESSED = {"YUYV": ("yuyv", None, 16),
                "GREY": ("grey", b"Y800" + MEDIA_SUBTYPE_TAIL, 8),
                "Y16 ": ("y16", b"Y16 " + MEDIA_SUBTYPE_TAIL, 16)}


@dataclasses.dataclass(frozen=True)
class Mode:
    fourcc: str  # "MJPG" or a key of UNCOMPRESSED
    width: int
    height: int
    intervals: tuple  # 100 ns units, the first the default

    @property
    def rates(self):
        return [round(1e7 / interval, 3) for interval in self.intervals]

    @property
    def folder(self):
        """The format's configfs folder under streaming/."""
        return "mjpeg/mjpeg" if self.fourcc == "MJPG" else f"uncompressed/{UNCOMPRESSED[self.fourcc][0]}"

    @property
    def bits_per_pixel(self):
        return 16 if self.fourcc == "MJPG" else UNCOMPRESSED[self.fourcc][2]


# The modes of a typical USB 2 webcam: uncompressed at low rates for the large
# size, Motion-JPEG at 30 fps for both; and the grey modes of a machine-vision
# or thermal camera (8 and 16 bits).
WEBCAM_MODES = (
    Mode("YUYV", 640, 480, (333333, 666666, 1000000)),
    Mode("YUYV", 1280, 720, (1000000, 2000000)),
    Mode("MJPG", 640, 480, (333333, 666666, 1000000)),
    Mode("MJPG", 1280, 720, (333333, 666666, 1000000)),
    Mode("GREY", 640, 480, (333333,)),
    Mode("Y16 ", 320, 240, (333333,)),
)
# A laptop's face-login infrared camera: grey only.
INFRARED_MODES = (Mode("GREY", 640, 360, (333333,)),)


def available():
    release = (CACHE / "release").read_text().strip() if (CACHE / "release").exists() else "?"
    module = CACHE / "root" / "lib" / "modules" / release / "extra" / "dummy_hcd_iso.ko"
    return module.exists() and RESPONDER.exists()


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True).stdout


def wait_until(predicate, timeout=20.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def load_modules():
    """The controller, the gadget framework with its UVC function, and uvcvideo.
    modprobe reads the guest kernel's modules from the cache (the guest sees
    the host's root, where /lib/modules is the host's)."""
    if pathlib.Path("/sys/module/dummy_hcd_iso").exists():
        return
    release = (CACHE / "release").read_text().strip()

    def modprobe(*args):
        run("modprobe", "-d", CACHE / "root", "-S", release, *args)

    modprobe("dummy_hcd_iso", f"num={CONTROLLERS}")
    modprobe("libcomposite")
    modprobe("usb_f_uvc")
    modprobe("uvcvideo")
    if not GADGETS.exists():
        run("mount", "-t", "configfs", "none", CONFIGFS)


def write(path, value):
    """One write() per attribute: configfs replaces a list on every write."""
    text = str(value)
    with open(path, "w") as file:
        file.write(text if text.endswith("\n") else text + "\n")


class UsbCamera:
    """One gadget camera on controller `udc` (0 .. CONTROLLERS - 1)."""

    def __init__(self, name, *, udc=0, vendor=0x1d6b, product=0x0104, manufacturer="uvc_ext tests",
                 product_name="Test Webcam", serial="0001", modes=WEBCAM_MODES, scratch="/tmp"):
        load_modules()
        self.name, self.udc, self.modes = name, f"dummy_udc.{udc}", modes
        self.product_name = product_name
        self.gadget = GADGETS / name
        self.function = self.gadget / "functions" / "uvc.0"
        self.settings = pathlib.Path(scratch) / f"{name}.settings"
        self.log_path = pathlib.Path(scratch) / f"{name}.log"
        self.settings.write_text("")
        self.quirks = {}
        self.responder = None
        self.node = None
        self._build(vendor, product, manufacturer, product_name, serial)

    def _build(self, vendor, product, manufacturer, product_name, serial):
        g, f = self.gadget, self.function
        g.mkdir()
        write(g / "idVendor", f"0x{vendor:04x}")
        write(g / "idProduct", f"0x{product:04x}")
        write(g / "bcdUSB", "0x0200")
        strings = g / "strings" / "0x409"
        strings.mkdir()
        write(strings / "manufacturer", manufacturer)
        write(strings / "product", product_name)
        write(strings / "serialnumber", serial or "")  # empty: no serial descriptor
        config = g / "configs" / "c.1"
        (config / "strings" / "0x409").mkdir(parents=True)
        write(config / "strings" / "0x409" / "configuration", "UVC")
        write(config / "MaxPower", 500)
        f.mkdir()
        write(f / "streaming_maxpacket", PAYLOAD)
        (f / "control" / "header" / "h").mkdir(parents=True)
        for speed in ("fs", "ss"):
            (f / "control" / "class" / speed / "h").symlink_to(f / "control" / "header" / "h")
        formats = {}
        for mode in self.modes:
            fmt = f / "streaming" / mode.folder
            frame = fmt / f"{mode.height}p"
            frame.mkdir(parents=True)
            if mode.fourcc in UNCOMPRESSED and UNCOMPRESSED[mode.fourcc][1]:
                (fmt / "guidFormat").write_bytes(UNCOMPRESSED[mode.fourcc][1])
                write(fmt / "bBitsPerPixel", mode.bits_per_pixel)
            write(frame / "wWidth", mode.width)
            write(frame / "wHeight", mode.height)
            write(frame / "dwMaxVideoFrameBufferSize", mode.width * mode.height * mode.bits_per_pixel // 8)
            write(frame / "dwFrameInterval", "".join(f"{i}\n" for i in mode.intervals))
            write(frame / "dwDefaultFrameInterval", mode.intervals[0])
            bits = mode.width * mode.height * mode.bits_per_pixel
            write(frame / "dwMinBitRate", bits * 10**7 // max(mode.intervals))
            write(frame / "dwMaxBitRate", bits * 10**7 // min(mode.intervals))
            formats[fmt.name] = fmt
        header = f / "streaming" / "header" / "h"
        header.mkdir()
        for folder, fmt in formats.items():
            (header / folder).symlink_to(fmt)
        for speed in ("fs", "hs", "ss"):
            (f / "streaming" / "class" / speed / "h").symlink_to(header)
        (config / "uvc.0").symlink_to(f)

    def _mode_arguments(self):
        """Each mode as the responder takes it, with the indexes configfs gave."""
        arguments = []
        for mode in self.modes:
            fmt = self.function / "streaming" / mode.folder
            frame = fmt / f"{mode.height}p"
            format_index = (fmt / "bFormatIndex").read_text().strip()
            frame_index = (frame / "bFrameIndex").read_text().strip()
            intervals = ",".join(str(i) for i in mode.intervals)
            arguments.append(f"{format_index}:{frame_index}:{mode.fourcc.strip()}:"
                             f"{mode.width}x{mode.height}:{intervals}")
        return arguments

    def set_mjpeg_quirks(self, *, no_huffman_tables=False, stray_bytes=0, zero_padding=0):
        """Taken at the next stream start."""
        self._set_quirks(mjpeg_no_huffman_tables=int(no_huffman_tables),
                         mjpeg_stray_bytes=stray_bytes, mjpeg_zero_padding=zero_padding)

    def set_freeze_after(self, frames):
        """From the next stream start on, each stream sends `frames` frames,
        then nothing (the stream left on) until the next start; 0: never."""
        self._set_quirks(freeze_after_frames=frames)

    def _set_quirks(self, **quirks):
        self.quirks.update(quirks)
        self.settings.write_text("".join(f"{key}={value}\n" for key, value in self.quirks.items()))

    @property
    def log(self):
        return self.log_path.read_text() if self.log_path.exists() else ""

    def _gadget_node(self):
        nodes = list(pathlib.Path(f"/sys/class/udc/{self.udc}/device").glob("gadget*/video4linux/video*"))
        return f"/dev/{nodes[0].name}" if nodes else None

    def capture_nodes(self):
        """The uvcvideo nodes of this camera: capture first, then metadata."""
        found = []
        for entry in pathlib.Path("/sys/class/video4linux").iterdir():
            target = os.path.realpath(entry)
            if f"/dummy_hcd.{self.udc[len('dummy_udc.'):]}/" in target and "/usb" in target:
                try:
                    index = int((entry / "index").read_text())
                except FileNotFoundError:
                    continue  # a node coming or going: its attributes are not (or no longer) there
                found.append((index, f"/dev/{entry.name}"))
        return [node for _, node in sorted(found)]

    def usb_device(self):
        """The camera's USB device in sysfs (e.g. /sys/bus/usb/devices/1-1)."""
        node = self.capture_nodes()[0]
        interface = pathlib.Path(os.path.realpath(f"/sys/class/video4linux/{pathlib.Path(node).name}/device"))
        return interface.parent

    def plug(self, timeout=30.0):
        write(self.gadget / "UDC", self.udc)
        gadget_node = self._gadget_node()
        assert gadget_node, f"{self.udc} has no UVC gadget node"
        with open(self.log_path, "a") as log:
            self.responder = subprocess.Popen(
                [RESPONDER, gadget_node, str(PAYLOAD), str(self.settings), *self._mode_arguments()],
                stdout=log, stderr=log)
        assert wait_until(lambda: self.capture_nodes() and os.path.exists(self.capture_nodes()[0]),
                          timeout), f"uvcvideo did not bind the camera:\n{self.log}\n{dmesg_tail()}"
        self.node = self.capture_nodes()[0]

    def unplug(self, timeout=20.0):
        """A USB disconnect: the controller lets go of the gadget, the host's
        uvcvideo unbinds, the responder sees UVC_EVENT_DISCONNECT and exits."""
        write(self.gadget / "UDC", "\n")
        if self.responder:
            try:
                self.responder.wait(timeout)
            except subprocess.TimeoutExpired:
                self.responder.kill()
                self.responder.wait()
            self.responder = None
        assert wait_until(lambda: not self.capture_nodes(), timeout)
        self.node = None

    def remove(self):
        if self.responder:
            self.unplug()
        for path in [self.gadget / "configs" / "c.1" / "uvc.0",
                     *sorted(self.function.glob("streaming/class/*/h")),
                     *sorted(self.function.glob("streaming/header/h/*")),
                     *sorted(self.function.glob("control/class/*/h"))]:
            if path.is_symlink():
                path.unlink()
        for path in [self.function / "streaming" / "header" / "h",
                     *sorted(self.function.glob("streaming/*/*/*p")),
                     *sorted(self.function.glob("streaming/uncompressed/*")),
                     *sorted(self.function.glob("streaming/mjpeg/*")),
                     self.function / "control" / "header" / "h",
                     self.function,
                     self.gadget / "configs" / "c.1" / "strings" / "0x409",
                     self.gadget / "configs" / "c.1",
                     self.gadget / "strings" / "0x409",
                     self.gadget]:
            if path.is_dir() and not path.is_symlink():
                path.rmdir()


def dmesg_tail(lines=20):
    try:
        return "\n".join(run("dmesg").splitlines()[-lines:])
    except (OSError, subprocess.CalledProcessError):
        return ""
