"""Every page's multipart/x-mixed-replace stream of JPEG images, written
from one thread.

The thread waits, in one select, for the camera feed's next frame and for
the connections that could not yet take all of their last part. A new frame
becomes one part (its headers, the JPEG made once for every page, a line
end), and each page that has written its previous part gets it with a
single sendmsg: no copy and no thread per page. A page still busy with an
earlier part skips the frame and, once that part is written, gets the
newest one; so a slow page gets fewer, recent frames and nothing queues.
A page holds its socket buffer, sized for one JPEG, and a reference to the
shared part. The thread runs while there are pages.
"""

from __future__ import annotations

import selectors
import socket
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from camera_feed import CameraFeed, NewestFrame, RateMeter
from demo import PLAUSIBLE_AGE_S, frame_age_s

# The send buffer grows in these steps to hold a whole part, up to the
# largest; most parts then go out in one call.
SEND_BUFFER_STEP = 16 * 1024
LARGEST_SEND_BUFFER = 4 * 1024 * 1024
# How long the thread sleeps when nothing happens before it looks at the
# time again (for connections that stopped taking data).
IDLE_WAIT_S = 0.25


@dataclass(frozen=True)
class Part:
    """One frame as a part of every page's stream."""
    sequence: int
    buffers: tuple[bytes, ...]
    size: int
    age_s: float  # of the frame when the part was made
    made_at: float  # time.monotonic()


class Viewer:
    """What one page's stream has shown: frames sent, frames skipped because
    the page was still busy with an earlier one, and the age of the last."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.sent = 0
        self.dropped = 0
        self.age_s: float | None = None
        self.rate = RateMeter()

    def record(self, skipped: int, age_s: float, now: float) -> None:
        with self.lock:
            self.sent += 1
            self.dropped += skipped
            self.age_s = age_s if 0.0 <= age_s < PLAUSIBLE_AGE_S else None
            self.rate.add(now)

    def stats(self) -> dict[str, Any]:
        with self.lock:
            return {"frames_sent": self.sent, "dropped": self.dropped,
                    "frame_rate": self.rate.rate(time.monotonic()),
                    "frame_age_ms": None if self.age_s is None else self.age_s * 1e3}


class _Stream:
    """One page's connection and the part it is writing."""

    def __init__(self, connection: socket.socket, viewer: Viewer,
                 on_end: Callable[[], None]) -> None:
        self.connection = connection
        self.viewer = viewer
        self.on_end = on_end
        self.shown = 0  # sequence of the last part begun
        self.unsent: list[bytes | memoryview] = []  # what is left of the part
        self.watching_writes = False  # whether the selector waits for it to take more
        self.skipped = 0
        self.age_s = 0.0
        self.send_buffer = 0
        self.last_progress = 0.0

    def begin(self, part: Part, now: float) -> bool:
        """Starts writing the part; True once it is written whole."""
        self.skipped = part.sequence - self.shown - 1 if self.shown else 0
        self.shown = part.sequence
        self.age_s = part.age_s + (now - part.made_at)
        if self.send_buffer < min(part.size, LARGEST_SEND_BUFFER):
            steps = -(-part.size // SEND_BUFFER_STEP)
            self.send_buffer = min(steps * SEND_BUFFER_STEP, LARGEST_SEND_BUFFER)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.send_buffer)
        self.unsent = list(part.buffers)
        self.last_progress = now
        return self.go_on(now)

    def go_on(self, now: float) -> bool:
        """Writes what the connection takes of the part without waiting;
        True once it is written whole. Raises OSError when the page is gone."""
        try:
            sent = self.connection.sendmsg(self.unsent)
        except BlockingIOError:
            return False
        if sent:
            self.last_progress = now
        unsent = self.unsent
        while unsent and sent >= len(unsent[0]):
            sent -= len(unsent.pop(0))
        if sent:
            unsent[0] = memoryview(unsent[0])[sent:]
        if unsent:
            return False
        self.viewer.record(self.skipped, self.age_s, now)
        return True


class JpegStreams:
    """The streams of one server. make_jpeg(newest) makes a frame's JPEG;
    should_stop() says when to end every stream (the server is stopping)."""

    def __init__(self, feed: CameraFeed, make_jpeg: Callable[[NewestFrame], bytes],
                 boundary: str, should_stop: Callable[[], bool],
                 stall_timeout_s: float) -> None:
        self._feed = feed
        self._make_jpeg = make_jpeg
        self._boundary = boundary
        self._should_stop = should_stop
        self._stall_timeout_s = stall_timeout_s
        self._lock = threading.Lock()
        self._incoming: list[_Stream] = []
        self._thread: threading.Thread | None = None
        # The streams and everything below belong to the thread.
        self._streams: set[_Stream] = set()
        self._part: Part | None = None
        self._selector = selectors.DefaultSelector()
        self._wake_reader, self._wake_writer = socket.socketpair()
        for end in (self._wake_reader, self._wake_writer):
            end.setblocking(False)
        self._selector.register(self._wake_reader, selectors.EVENT_READ)

    def add(self, connection: socket.socket, viewer: Viewer, on_end: Callable[[], None]) -> None:
        """Streams to a connection whose response headers have been sent.
        on_end() is called on the streams' thread once the stream has ended;
        it closes the connection."""
        with self._lock:
            self._incoming.append(_Stream(connection, viewer, on_end))
            if self._thread is None:
                self._feed.add_listener(self.wake)
                self._thread = threading.Thread(target=self._run, name="live-view-streams")
                self._thread.start()
        self.wake()

    def wake(self) -> None:
        """Makes the thread look at the feed and at should_stop() now."""
        try:
            self._wake_writer.send(b"\0")
        except OSError:
            pass  # a wake-up is already waiting, or the streams are closed

    def close(self) -> None:
        """Waits for the thread, which ends once should_stop() is true or the
        feed is closed, and lets go of the wake-up sockets."""
        self.wake()
        with self._lock:
            thread = self._thread
        if thread is not None:
            thread.join()
        self._selector.close()
        self._wake_reader.close()
        self._wake_writer.close()

    def _run(self) -> None:
        try:
            while self._take_incoming():
                if self._should_stop() or self._feed.closed:
                    for stream in list(self._streams):
                        self._end(stream)
                    continue
                self._send_newest(time.monotonic())
                self._wait_and_write()
        except BaseException:
            # Every stream ends with the thread; the next page starts a new one.
            with self._lock:
                incoming, self._incoming = self._incoming, []
                self._feed.remove_listener(self.wake)
                self._thread = None
                self._part = None
            for stream in list(self._streams):
                self._end(stream)
            for stream in incoming:
                stream.on_end()
            raise

    def _take_incoming(self) -> bool:
        """Registers the new streams; False, and the thread is done, when
        there is none left."""
        with self._lock:
            incoming, self._incoming = self._incoming, []
            if not incoming and not self._streams:
                self._feed.remove_listener(self.wake)
                self._thread = None
                self._part = None
                return False
        for stream in incoming:
            stream.connection.setblocking(False)
            self._streams.add(stream)
            self._selector.register(stream.connection, selectors.EVENT_READ, stream)
        return True

    def _send_newest(self, now: float) -> None:
        newest = self._feed.newest()
        if newest is None:
            return
        ready = [s for s in self._streams if not s.unsent and s.shown < newest.sequence]
        if not ready:
            return
        if self._part is None or self._part.sequence != newest.sequence:
            self._part = self._part_of(newest, now)
        del newest  # the part holds no frame: its buffer can go back to the camera
        for stream in ready:
            self._write(stream, self._part, now)

    def _part_of(self, newest: NewestFrame, now: float) -> Part:
        jpeg = self._make_jpeg(newest)
        header = (f"--{self._boundary}\r\nContent-Type: image/jpeg\r\n"
                  f"Content-Length: {len(jpeg)}\r\n"
                  f"X-Frame-Sequence: {newest.sequence}\r\n\r\n").encode("ascii")
        return Part(newest.sequence, (header, jpeg, b"\r\n"), len(header) + len(jpeg) + 2,
                    frame_age_s(newest.frame), now)

    def _wait_and_write(self) -> None:
        events = self._selector.select(IDLE_WAIT_S)
        now = time.monotonic()
        for key, mask in events:
            stream = key.data
            if stream is None:
                self._drain_wake_ups()
            elif mask & selectors.EVENT_READ and not self._still_open(stream):
                self._end(stream)
            elif mask & selectors.EVENT_WRITE:
                self._write(stream, None, now)
        for stream in [s for s in self._streams if s.unsent]:
            if now - stream.last_progress > self._stall_timeout_s:
                self._end(stream)

    def _write(self, stream: _Stream, part: Part | None, now: float) -> None:
        """Begins a new part, or goes on with the unfinished one; waits for
        the connection to take more only while a part is unfinished. Ends
        the stream when the page is gone."""
        try:
            done = stream.begin(part, now) if part else stream.go_on(now)
        except OSError:
            self._end(stream)
            return
        if stream.watching_writes == done:
            stream.watching_writes = not done
            events = selectors.EVENT_READ | (0 if done else selectors.EVENT_WRITE)
            self._selector.modify(stream.connection, events, stream)

    def _still_open(self, stream: _Stream) -> bool:
        """Reads and drops what a page sends; False once it has closed."""
        try:
            return bool(stream.connection.recv(4096))
        except BlockingIOError:
            return True
        except OSError:
            return False

    def _drain_wake_ups(self) -> None:
        try:
            while self._wake_reader.recv(4096):
                pass
        except BlockingIOError:
            pass

    def _end(self, stream: _Stream) -> None:
        self._streams.discard(stream)
        self._selector.unregister(stream.connection)
        stream.unsent = []
        stream.on_end()
