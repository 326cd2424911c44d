"""One camera captured on a thread of its own, for any number of viewers.

The capture thread fetches every frame the library hands out, counts it, and
keeps only the newest one. Viewers wait for a frame newer than the last one
they took; a viewer that is slower than the camera therefore skips frames,
and the feed never holds more than one frame of its own.
"""

from __future__ import annotations

import collections
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import uvc_ext

# Longest wait for a frame before the capture thread looks whether the feed
# was closed; stopping the device ends a wait at once anyway.
WAIT_TIMEOUT_S = 0.5
# Pause after a wait that brought nothing: while the camera is unplugged,
# waits end at once.
IDLE_PAUSE_S = 0.05


def describe_mode(mode: uvc_ext.FormatInfo) -> str:
    return f"{mode.width}x{mode.height} @ {mode.fps} fps, {mode.format.name}"


class RateMeter:
    """Events per second over the last `window_s` seconds; 0 once events stop."""

    def __init__(self, window_s: float = 1.0) -> None:
        self.window_s = window_s
        self._times: collections.deque[float] = collections.deque()

    def add(self, now: float) -> None:
        self._times.append(now)
        self._forget_before(now - self.window_s)

    def rate(self, now: float) -> float:
        self._forget_before(now - self.window_s)
        if len(self._times) < 2:
            return 0.0
        return (len(self._times) - 1) / (self._times[-1] - self._times[0])

    def _forget_before(self, oldest: float) -> None:
        while self._times and self._times[0] < oldest:
            self._times.popleft()


@dataclass(frozen=True)
class NewestFrame:
    sequence: int  # 1 for the first frame captured by the feed, then counting up
    frame: uvc_ext.Frame
    fetched_at: float  # time.monotonic() when the capture thread got it


class CameraFeed:
    """Captures from one camera until closed. Mode switches come from any
    thread; the device itself is only touched under `_device_lock`."""

    def __init__(self, info: uvc_ext.DeviceInfo,
                 mjpeg_output: uvc_ext.Format | None = None) -> None:
        """mjpeg_output: what Motion-JPEG modes hand over (Device.start's
        output_format): None for RGB, Format.MJPEG for the camera's JPEGs."""
        self.info = info
        self.mjpeg_output = mjpeg_output
        self._device: uvc_ext.Device | None = uvc_ext.open(info)
        self.modes: list[uvc_ext.FormatInfo] = self._device.get_supported_formats()
        self._device_lock = threading.Lock()
        self._mode_index: int | None = None
        # Guards everything below; viewers wait on `_new_frame`.
        self._lock = threading.Lock()
        self._new_frame = threading.Condition(self._lock)
        self._newest: NewestFrame | None = None
        self._sequence = 0
        self._received = 0
        self._rate = RateMeter()
        self._closed = False
        self._listeners: tuple[Callable[[], None], ...] = ()
        self._thread = threading.Thread(target=self._capture, name="camera-feed", daemon=True)

    # -- control -----------------------------------------------------------

    def start(self, mode_index: int | None = None) -> int:
        """Starts capture in the given mode, or in the first mode the camera
        accepts, and returns that mode's index. Raises RuntimeError with the
        camera's messages when no mode starts."""
        candidates = [mode_index] if mode_index is not None else range(len(self.modes))
        errors = []
        for index in candidates:
            try:
                self.switch_mode(index)
            except RuntimeError as error:
                errors.append(f"{describe_mode(self.modes[index])}: {error}")
                continue
            if not self._thread.is_alive():
                self._thread.start()
            return index
        raise RuntimeError("no mode could be started" + "".join(f"\n  {e}" for e in errors))

    def switch_mode(self, index: int) -> None:
        """Captures in self.modes[index] from now on. Raises IndexError for an
        unknown mode and RuntimeError with the camera's message when it
        refuses the mode, in which case capture goes on in the previous one."""
        if not 0 <= index < len(self.modes):
            raise IndexError(f"no mode {index}: the camera has {len(self.modes)} modes")
        mode = self.modes[index]
        with self._device_lock:
            device = self._require_device()
            previous = self._mode_index
            device.stop()
            self._drop_newest()
            try:
                device.start(mode.width, mode.height, mode.fps, mode.format,
                             self._output_format(mode))
            except RuntimeError:
                if previous is not None:
                    old = self.modes[previous]
                    device.start(old.width, old.height, old.fps, old.format,
                                 self._output_format(old))
                raise
            self._mode_index = index

    def _output_format(self, mode: uvc_ext.FormatInfo) -> uvc_ext.Format | None:
        return self.mjpeg_output if mode.format == uvc_ext.Format.MJPEG else None

    def close(self) -> None:
        """Stops the capture thread and the camera and lets go of every frame.
        Wakes every viewer; closing twice does nothing."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            self._new_frame.notify_all()
            listeners = self._listeners
        for listener in listeners:
            listener()
        if self._thread.is_alive():
            self._thread.join()
        with self._device_lock:
            device, self._device = self._device, None
            self._mode_index = None
        if device is not None:
            device.stop()
        self._drop_newest()

    def controls(self) -> list[dict[str, Any]]:
        """The camera's controls with their current values, as JSON values."""
        with self._device_lock:
            controls = self._require_device().controls()
        return [{"name": c.name, "type": c.type, "minimum": c.minimum, "maximum": c.maximum,
                 "step": c.step, "default": c.default, "value": c.value,
                 "menu": {str(index): label for index, label in c.menu.items()},
                 "read_only": c.read_only, "inactive": c.inactive} for c in controls]

    def set_control(self, name: str, value: int) -> None:
        """Sets a control while capture goes on. Raises ValueError for an
        unknown control or a value it does not take, RuntimeError when the
        camera refuses the value."""
        with self._device_lock:
            self._require_device().set_control(name, value)

    @property
    def mode_index(self) -> int | None:
        return self._mode_index

    @property
    def closed(self) -> bool:
        with self._lock:
            return self._closed

    # -- viewers -----------------------------------------------------------

    def add_listener(self, listener: Callable[[], None]) -> None:
        """Calls listener() after every new frame and once the feed closes,
        on the capture thread (or the one closing it): it must return at once."""
        with self._lock:
            self._listeners += (listener,)

    def remove_listener(self, listener: Callable[[], None]) -> None:
        """Takes back one add_listener(listener)."""
        with self._lock:
            listeners = list(self._listeners)
            listeners.remove(listener)
            self._listeners = tuple(listeners)

    def newest(self) -> NewestFrame | None:
        """The newest frame without waiting; None before the first one of a
        mode and once the feed is closed."""
        with self._lock:
            return None if self._closed else self._newest

    def wait_newer(self, sequence: int, timeout: float) -> NewestFrame | None:
        """The newest frame if it is newer than `sequence`, waiting up to
        `timeout` seconds for one; None on timeout or once the feed is closed."""
        with self._new_frame:
            self._new_frame.wait_for(
                lambda: self._closed or (self._newest is not None
                                         and self._newest.sequence > sequence),
                timeout)
            if self._closed or self._newest is None or self._newest.sequence <= sequence:
                return None
            return self._newest

    def stats(self) -> dict[str, float | int]:
        with self._lock:
            return {"frames_received": self._received,
                    "frame_rate": self._rate.rate(time.monotonic())}

    # -- capture thread ----------------------------------------------------

    def _capture(self) -> None:
        while not self.closed:
            with self._device_lock:
                device = self._device
            if device is None:
                return
            # Waited for outside the lock: a mode switch or close stops the
            # device, which ends the wait.
            frame = device.wait_frame(WAIT_TIMEOUT_S)
            if frame is None:
                time.sleep(IDLE_PAUSE_S)
                continue
            with self._device_lock:
                if self._device is device and device.is_running:
                    self._publish(frame)
            del frame  # the feed's only reference is the one in `_newest`

    def _publish(self, frame: uvc_ext.Frame) -> None:
        now = time.monotonic()
        with self._new_frame:
            self._sequence += 1
            self._received += 1
            self._rate.add(now)
            self._newest = NewestFrame(self._sequence, frame, now)
            self._new_frame.notify_all()
            listeners = self._listeners
        for listener in listeners:
            listener()

    def _drop_newest(self) -> None:
        with self._lock:
            dropped, self._newest = self._newest, None
            self._rate = RateMeter()
        del dropped  # outside the lock: freeing a frame gives its buffer back

    def _require_device(self) -> uvc_ext.Device:
        if self._device is None:
            raise RuntimeError("the camera feed is closed")
        return self._device
