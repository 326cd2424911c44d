"""The live view example: its page in a real browser, its stream, mode
switching, that it answers only its own page, and that stopping it leaves
nothing running."""

import gc
import http.client
import io
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import numpy as np
import pytest

import headless_chromium
import uvc_ext
from conftest import DEFAULT_CAMERA
from test_demo import BARS, EXAMPLES

sys.path.insert(0, str(EXAMPLES))
import live_view  # noqa: E402
import live_view_server  # noqa: E402
from camera_feed import CameraFeed  # noqa: E402

JPEG_TOLERANCE = 24  # a bar's centre survives JPEG well within this; a wrong channel does not
# Set to a path to keep the browser test's screenshot (the README's picture).
SCREENSHOT_VARIABLE = "LIVE_VIEW_SCREENSHOT"
# Each request goes straight to the server on loopback, whatever proxy the
# environment names.
open_url = urllib.request.build_opener(urllib.request.ProxyHandler({})).open


def wait_until(condition, timeout=10.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    return condition()


def mode_index(feed, width, height, fps, format_name):
    return next(i for i, m in enumerate(feed.modes)
                if (m.width, m.height, m.fps, m.format.name) == (width, height, fps, format_name))


def assert_bars(rgb, left=0, top=0, width=640, height=480):
    """The simulated picture's bars at their centres, in an RGB array that
    shows the picture at (left, top) with the given size."""
    row = top + height * 3 // 4
    for bar, expected in enumerate(BARS):
        column = left + (2 * bar + 1) * width // 16
        got = rgb[row, column, :3].astype(int)
        assert np.abs(got - expected).max() <= JPEG_TOLERANCE, \
            f"bar {bar} at ({column}, {row}) is {tuple(got)}, expected {expected}"


class Server:
    """A live view of the simulated camera served on a thread of the test."""

    def __init__(self, address="127.0.0.1", allowed_hosts=()):
        self.threads_before = set(threading.enumerate())
        self.feed = CameraFeed(uvc_ext.list_devices()[0])
        self.feed.start()
        self.http = live_view_server.LiveViewServer((address, 0), self.feed, allowed_hosts)
        self.thread = threading.Thread(target=self.http.serve_forever, args=(0.05,))
        self.thread.start()
        self.url = self.http.url
        self.port = self.http.server_address[1]
        self.closed = False

    def close(self):
        """Stops as the program does on Ctrl-C."""
        if self.closed:
            return
        self.closed = True
        self.http.shutdown()
        self.thread.join()
        self.http.stop()
        self.http.server_close()
        self.feed.close()

    def request_threads(self):
        """Threads started since the server was made, other than the one
        serving and the camera feed's capture thread."""
        own = {self.thread, self.feed._thread}
        return [t for t in threading.enumerate() if t not in self.threads_before | own]

    def post(self, path, body):
        """POSTs body as JSON; the status and the JSON answer, also of a refusal."""
        request = urllib.request.Request(self.url + path, method="POST",
                                         data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        try:
            with open_url(request, timeout=10) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as error:
            return error.code, json.load(error)

    def post_mode(self, index):
        return self.post("mode", {"mode": index})

    def post_control(self, body):
        return self.post("control", body)

    def stats(self, viewer=""):
        with open_url(f"{self.url}stats?viewer={viewer}", timeout=10) as response:
            return json.load(response)


class StreamReader:
    """Reads the multipart JPEG stream part by part over a plain socket."""

    def __init__(self, server, viewer, receive_buffer=None):
        self.socket = socket.socket()
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(10)
        self.socket.connect(server.http.server_address[:2])
        self.socket.sendall(f"GET /stream?viewer={viewer} HTTP/1.0\r\n"
                            f"Host: 127.0.0.1:{server.port}\r\n\r\n".encode())
        self.file = self.socket.makefile("rb")
        status = self.file.readline()
        assert b" 200 " in status, status
        self.headers = self._read_headers()
        assert self.headers["content-type"] == \
            f"multipart/x-mixed-replace; boundary={live_view_server.BOUNDARY}"

    def _read_headers(self):
        headers = {}
        while (line := self.file.readline().strip()):
            name, _, value = line.decode().partition(":")
            headers[name.strip().lower()] = value.strip()
        return headers

    def next_jpeg(self):
        """(sequence, JPEG bytes) of the next frame."""
        while (line := self.file.readline().strip()) == b"":
            pass
        assert line == f"--{live_view_server.BOUNDARY}".encode(), line
        headers = self._read_headers()
        assert headers["content-type"] == "image/jpeg"
        return int(headers["x-frame-sequence"]), self.file.read(int(headers["content-length"]))

    def next_part(self):
        """(sequence, RGB array) of the next frame."""
        from PIL import Image

        sequence, jpeg = self.next_jpeg()
        with Image.open(io.BytesIO(jpeg)) as image:
            assert image.format == "JPEG"
            rgb = np.asarray(image.convert("RGB"))
        return sequence, rgb

    def close(self):
        self.file.close()
        self.socket.close()


@pytest.fixture
def server(no_leaks, request):
    """A running live view (made with the keyword arguments of an indirect
    parameter, if any); afterwards it has stopped and left no thread, no
    capture session and (through no_leaks) no pixel buffer behind."""
    server = Server(**getattr(request, "param", {}))
    yield server
    server.close()
    gc.collect()
    assert not [t for t in threading.enumerate() if t not in server.threads_before]
    assert no_leaks.live_sessions() == 0
    assert no_leaks.camera_state(DEFAULT_CAMERA)["running_sessions"] == 0


FRAME_RATE_TEXT = re.compile(r"^(\d+\.\d) fps \((\d+) frames received\)$")


def test_page_shows_the_camera_live_in_a_browser(server, sim, tmp_path):
    reason = headless_chromium.missing_requirement()
    if reason:
        pytest.skip(reason)
    from PIL import Image

    with headless_chromium.HeadlessChromium(server.url, tmp_path / "chromium") as browser:
        def frame_rate():
            text = browser.evaluate("document.getElementById('frame-rate')?.textContent ?? ''")
            match = FRAME_RATE_TEXT.match(text)
            return match and float(match[1]) > 0 and (text, int(match[2]))

        first = wait_until(frame_rate, timeout=30)
        assert first, browser.evaluate("document.body.innerText")
        assert wait_until(lambda: browser.evaluate(
            "document.getElementById('view')?.naturalWidth") == 640, timeout=30)
        wait_until(lambda: browser.evaluate(
            "document.getElementById('frame-age').textContent").endswith(" ms"))
        second = wait_until(lambda: (later := frame_rate()) and later[1] > first[1] and later)
        assert second, f"the frame rate text stayed at {first[0]!r}"
        shot = browser.screenshot()
        box = browser.evaluate(
            "JSON.stringify(document.getElementById('view').getBoundingClientRect())")
        text = browser.evaluate("document.body.innerText")
        assert "Simulated Camera" in text and "640x480 @ 30 fps, NV12" in text

        (tmp_path / "live_view.png").write_bytes(shot)
        if os.environ.get(SCREENSHOT_VARIABLE):
            shutil.copyfile(tmp_path / "live_view.png", os.environ[SCREENSHOT_VARIABLE])
        box = json.loads(box)
        with Image.open(io.BytesIO(shot)) as image:
            picture = np.asarray(image.convert("RGB"))
        assert (round(box["width"]), round(box["height"])) == (640, 480)
        assert_bars(picture, round(box["x"]), round(box["y"]))

        # A slider moved on the page reaches the camera.
        assert wait_until(lambda: browser.evaluate(
            "!!document.querySelector('#control-brightness input')")), text
        browser.evaluate("(() => { const s = document.querySelector('#control-brightness input');"
                         " s.value = 90; s.dispatchEvent(new Event('change')); })()")
        assert wait_until(lambda: sim.camera_state(DEFAULT_CAMERA)["brightness"] == 90)

        # Closing the tab ends its stream and the stream's thread.
        assert server.http.active_streams() == 1
        browser.close_page()
        assert wait_until(lambda: server.http.active_streams() == 0 and
                          not server.request_threads()), server.request_threads()


def test_slow_reader_costs_frames_not_buffers(server, no_leaks):
    server.feed.switch_mode(mode_index(server.feed, 640, 480, 60, "NV12"))
    stream = StreamReader(server, "slow", receive_buffer=16 * 1024)
    try:
        sequence, _ = stream.next_part()
        # Not reading: the server's writes block while the camera goes on.
        deadline = time.monotonic() + 1.5
        most_buffers = 0
        while time.monotonic() < deadline:
            most_buffers = max(most_buffers, no_leaks.live_pixel_buffers())
            time.sleep(0.01)
        # The library's slot, the feed's newest frame and one being delivered.
        assert most_buffers <= 3
        # What was written before the pause comes first; then the stream has
        # skipped the frames the reader was too slow for, not queued them.
        sequences = [sequence] + [stream.next_part()[0] for _ in range(12)]
        assert max(b - a for a, b in zip(sequences, sequences[1:])) > 30, sequences
        viewer = server.stats("slow")["viewer"]
        assert viewer["dropped"] > 30
        assert server.stats("slow")["frames_received"] > viewer["frames_sent"] + 30
    finally:
        stream.close()


def test_a_viewer_that_does_not_read_holds_back_no_other(server, sim):
    sim.set_pump_enabled(False)  # from the new mode on, frames come only as delivered here
    server.feed.switch_mode(mode_index(server.feed, 640, 480, 30, "NV12"))
    assert sim.deliver_sample(DEFAULT_CAMERA, "420f", 99.0)
    assert wait_until(lambda: (newest := server.feed.wait_newer(0, 1)) is not None
                      and newest.frame.timestamp == 99_000_000)
    first = server.feed.newest().sequence
    slow = StreamReader(server, "slow", receive_buffer=16 * 1024)
    fast = StreamReader(server, "fast")
    try:
        assert fast.next_jpeg()[0] == first
        # Far more than the slow page's socket buffers hold.
        delivered = 60
        for n in range(1, delivered + 1):
            assert sim.deliver_sample(DEFAULT_CAMERA, "420f", 99.0 + n / 30)
            assert fast.next_jpeg()[0] == first + n
        assert server.stats("fast")["viewer"]["dropped"] == 0
        # Once it reads, the slow page gets what was under way, then the newest.
        sequences = [slow.next_jpeg()[0]]
        while sequences[-1] < first + delivered:
            sequences.append(slow.next_jpeg()[0])
        assert sequences[0] == first and sequences == sorted(set(sequences))
        assert len(sequences) < delivered / 2, sequences
        assert wait_until(lambda: server.stats("slow")["viewer"]["frames_sent"] == len(sequences))
        assert server.stats("slow")["viewer"]["dropped"] == delivered + 1 - len(sequences)
    finally:
        slow.close()
        fast.close()


@pytest.fixture
def short_connection_timeout(monkeypatch):
    """Streams made from now on end once their page has taken nothing for 0.5 s."""
    monkeypatch.setattr(live_view_server, "CONNECTION_TIMEOUT_S", 0.5)


def test_a_page_that_takes_nothing_is_closed(short_connection_timeout, server, sim):
    sim.set_pump_enabled(False)
    server.feed.switch_mode(mode_index(server.feed, 640, 480, 30, "NV12"))
    stuck = StreamReader(server, "stuck", receive_buffer=16 * 1024)
    reading = StreamReader(server, "reading")
    try:
        for n in range(40):
            assert sim.deliver_sample(DEFAULT_CAMERA, "420f", 99.0 + n / 30)
            reading.next_jpeg()
        assert wait_until(lambda: server.http.active_streams() == 1, timeout=5)
        assert server.stats("stuck")["viewer"] is None
        assert server.stats("reading")["viewer"]["frames_sent"] >= 40
        stuck.file.read()  # what it had been sent, then the end (or the socket's timeout)
    finally:
        stuck.close()
        reading.close()


def test_each_frame_is_encoded_once_for_every_viewer(server, sim, monkeypatch):
    from PIL import Image

    encoded = []  # the frames encoded, by capture time

    def counting_frame_jpeg(frame, quality):
        encoded.append(frame.timestamp)
        return real_frame_jpeg(frame, quality)

    real_frame_jpeg = live_view_server.frame_jpeg
    monkeypatch.setattr(live_view_server, "frame_jpeg", counting_frame_jpeg)
    sim.set_pump_enabled(False)  # from the new mode on, frames come only as delivered here
    server.feed.switch_mode(mode_index(server.feed, 640, 480, 30, "NV12"))
    # A frame the pump had under way arrives before this one.
    assert sim.deliver_sample(DEFAULT_CAMERA, "420f", 99.0)
    assert wait_until(lambda: (newest := server.feed.wait_newer(0, 1)) is not None
                      and newest.frame.timestamp == 99_000_000)
    streams = [StreamReader(server, f"viewer{i}") for i in range(4)]
    parts = [{} for _ in streams]
    try:
        for n in range(3):
            if n:
                assert sim.deliver_sample(DEFAULT_CAMERA, "420f", 99.0 + n)
            for stream, seen in zip(streams, parts):
                sequence, jpeg = stream.next_jpeg()
                seen[sequence] = jpeg
    finally:
        for stream in streams:
            stream.close()
    assert len(parts[0]) == 3 and all(list(p) == list(parts[0]) for p in parts)
    for sequence in parts[0]:
        assert len({p[sequence] for p in parts}) == 1, sequence  # the same bytes for all
    assert len(encoded) == len(set(encoded))
    assert encoded[-3:] == [99_000_000, 100_000_000, 101_000_000]
    with Image.open(io.BytesIO(next(iter(parts[0].values())))) as image:
        assert image.size == (640, 480)


@pytest.mark.parametrize("size, fps, format_name", [
    ((640, 480), 30, "YUY2"),
    ((640, 480), 30, "RGBA"),
    ((1280, 720), 10, "YUY2"),
    ((1280, 720), 30, "NV12"),
])
def test_switching_mode_changes_the_stream(server, size, fps, format_name):
    stream = StreamReader(server, "switch")
    try:
        _, rgb = stream.next_part()
        assert rgb.shape == (480, 640, 3)
        index = mode_index(server.feed, *size, fps, format_name)
        assert server.post_mode(index) == (200, {"mode": index})
        # Frames encoded before the switch may still be on their way.
        shapes = []
        while len(shapes) < 10 and (rgb := stream.next_part()[1]).shape[:2] != size[::-1]:
            shapes.append(rgb.shape)
        assert rgb.shape[:2] == size[::-1], f"the stream kept sending {shapes}"
        assert_bars(rgb, width=size[0], height=size[1])
        assert server.stats()["mode"] == index
    finally:
        stream.close()


@pytest.mark.parametrize("body, status, message", [
    ({"mode": 99}, 400, "no mode 99: the camera has 7 modes"),
    ({"mode": "1"}, 400, "'mode' is the index of a mode"),
    ({"size": 1}, 400, "'mode'"),
    ("not json", 400, "Expecting value"),
])
def test_bad_mode_requests_are_refused(server, body, status, message):
    data = (body if isinstance(body, str) else json.dumps(body)).encode()
    request = urllib.request.Request(server.url + "mode", method="POST", data=data,
                                     headers={"Content-Type": "application/json"})
    with pytest.raises(urllib.error.HTTPError) as refused:
        open_url(request, timeout=10)
    assert refused.value.code == status
    assert message in json.load(refused.value)["error"]
    assert server.stats()["mode"] == 0


def test_mode_the_camera_refuses_keeps_the_previous_one(server, sim):
    stream = StreamReader(server, "refused")
    try:
        stream.next_part()
        sim.inject_exception("startRunning", "NSGenericException", "camera busy")
        status, answer = server.post_mode(mode_index(server.feed, 1280, 720, 30, "NV12"))
        assert status == 409 and "camera busy" in answer["error"] and answer["mode"] == 0
        for _ in range(3):  # the stream goes on in the old mode
            _, rgb = stream.next_part()
        assert_bars(rgb)
        assert server.stats()["mode"] == 0
    finally:
        stream.close()


def test_controls_are_listed_and_set_while_the_stream_goes_on(server, sim):
    stream = StreamReader(server, "controls")
    try:
        stream.next_part()
        with open_url(server.url + "controls", timeout=10) as response:
            listed = {c["name"]: c for c in json.load(response)}
        assert listed["auto_exposure"]["menu"] == {"0": "Auto Mode", "1": "Manual Mode"}
        assert (listed["brightness"]["type"], listed["brightness"]["value"]) == ("integer", 128)
        status, answer = server.post_control({"name": "brightness", "value": 60})
        assert status == 200 and {c["name"]: c["value"] for c in answer}["brightness"] == 60
        assert sim.camera_state(DEFAULT_CAMERA)["brightness"] == 60
        for _ in range(3):
            stream.next_part()
    finally:
        stream.close()


@pytest.mark.parametrize("body, status, message", [
    ({"name": "brightness", "value": 300}, 400, "Control 'brightness' takes 0 to 255, not 300"),
    ({"name": "zoom", "value": 1}, 400, "Unknown control 'zoom'"),
    ({"name": "brightness", "value": "7"}, 400, "'value' an integer"),
    ({"name": "brightness"}, 400, "'value'"),
])
def test_bad_control_requests_are_refused(server, sim, body, status, message):
    assert server.post_control(body)[0] == status
    assert message in server.post_control(body)[1]["error"]
    assert sim.camera_state(DEFAULT_CAMERA)["brightness"] == 128


def test_control_the_camera_refuses_is_a_conflict(server, sim):
    sim.fail_lock("in use by another application")
    status, answer = server.post_control({"name": "auto_exposure", "value": 1})
    assert (status, answer["error"]) == (409, "Failed to lock device: in use by another application")


def send(server, method, path, host, headers=(), body=None):
    """One request with exactly this Host (None: no Host header) and these
    headers; the status and the answer (None for a stream, never read)."""
    connection = http.client.HTTPConnection(*server.http.server_address[:2], timeout=10)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is not None:
            connection.putheader("Host", host.format(port=server.port, other=server.port - 1))
        for name, value in headers:
            connection.putheader(name, value.format(port=server.port, other=server.port - 1))
        data = None if body is None else json.dumps(body).encode()
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        connection.endheaders(data)
        response = connection.getresponse()
        if response.getheader("Content-Type", "").startswith("multipart/"):
            return response.status, None
        return response.status, response.read()
    finally:
        connection.close()


def camera_unchanged(server, sim):
    return sim.camera_state(DEFAULT_CAMERA)["brightness"] == 128 and server.stats()["mode"] == 0


PAGE_OWN_JSON = [("Content-Type", "application/json"), ("Origin", "http://127.0.0.1:{port}")]
# What each route would take from the page itself: only the Host is foreign.
ROUTES = [
    ("GET", "/", None),
    ("GET", "/stats", None),
    ("GET", "/controls", None),
    ("GET", "/stream?viewer=foreign", None),
    ("GET", "/no-such-page", None),
    ("POST", "/control", {"name": "brightness", "value": 10}),
    ("POST", "/mode", {"mode": 1}),
]
FOREIGN_HOSTS = [
    "attacker.example:{port}",  # a site's name rebound to 127.0.0.1
    "127.0.0.1.attacker.example:{port}",
    "127.0.0.1:{other}",  # another port
    "127.0.0.1:0",  # the port asked for, not the one taken
    "localhost",  # no port is port 80
    "[::2]:{port}",
    "127.0.0.1:{port}:{port}",
    "",
    None,  # no Host at all
]


@pytest.mark.parametrize("method, path, body", ROUTES)
def test_every_route_refuses_a_foreign_host(server, sim, method, path, body):
    answers = {host: send(server, method, path, host, PAGE_OWN_JSON, body)
               for host in FOREIGN_HOSTS}
    refusal = (421, f"{live_view_server.FOREIGN_HOST}\n".encode())
    assert answers == {host: refusal for host in FOREIGN_HOSTS}
    assert camera_unchanged(server, sim)
    assert server.http.active_streams() == 0


# Changes sent as a cross-site page can send them without the server's consent.
@pytest.mark.parametrize("headers, reason", [
    ([("Content-Type", "text/plain")], live_view_server.NOT_JSON),
    ([("Content-Type", "text/plain;charset=UTF-8"), ("Origin", "http://attacker.example")],
     live_view_server.NOT_JSON),
    ([("Content-Type", "application/x-www-form-urlencoded")], live_view_server.NOT_JSON),
    ([("Content-Type", "multipart/form-data; boundary=x")], live_view_server.NOT_JSON),
    ([("Content-Type", "application/jsonx")], live_view_server.NOT_JSON),
    ([], live_view_server.NOT_JSON),
    ([("Content-Type", "application/json"), ("Origin", "http://attacker.example")],
     live_view_server.FOREIGN_ORIGIN),
    ([("Content-Type", "application/json"), ("Origin", "null")], live_view_server.FOREIGN_ORIGIN),
    ([("Content-Type", "application/json"), ("Origin", "http://127.0.0.1:{other}")],
     live_view_server.FOREIGN_ORIGIN),
    ([("Content-Type", "application/json"), ("Origin", "https://127.0.0.1:{port}")],
     live_view_server.FOREIGN_ORIGIN),
    # Another of the server's names is still another page's origin.
    ([("Content-Type", "application/json"), ("Origin", "http://localhost:{port}")],
     live_view_server.FOREIGN_ORIGIN),
    ([("Content-Type", "application/json"), ("Origin", "http://127.0.0.1:{port}"),
      ("Origin", "http://attacker.example")], live_view_server.FOREIGN_ORIGIN),
])
@pytest.mark.parametrize("path, body", [r[1:] for r in ROUTES if r[0] == "POST"])
def test_changes_from_other_pages_are_refused(server, sim, headers, reason, path, body):
    status, answer = send(server, "POST", path, "127.0.0.1:{port}", headers, body)
    assert (status, answer) == (403, f"{reason}\n".encode())
    assert camera_unchanged(server, sim)


@pytest.mark.parametrize("host, headers", [
    ("127.0.0.1:{port}", PAGE_OWN_JSON),
    ("localhost:{port}", [("Content-Type", "application/json; charset=utf-8"),
                          ("Origin", "http://localhost:{port}")]),
    ("[::1]:{port}", [("Content-Type", "application/json"), ("Origin", "http://[::1]:{port}")]),
    ("LocalHost:{port}", [("Content-Type", "Application/JSON"), ("Origin", "http://localhost:{port}")]),
    ("127.0.0.1:{port}", [("Content-Type", "application/json")]),  # not a browser: no Origin
])
def test_the_pages_own_requests_work(server, sim, host, headers):
    status, answer = send(server, "POST", "/control", host, headers,
                          {"name": "brightness", "value": 10})
    assert status == 200 and {c["name"]: c["value"] for c in json.loads(answer)}["brightness"] == 10
    assert send(server, "POST", "/mode", host, headers, {"mode": 1}) == (200, b'{"mode": 1}')
    status, answer = send(server, "GET", "/stats", host)
    assert status == 200 and json.loads(answer)["mode"] == 1
    assert send(server, "GET", "/", host)[1] == server.http.page
    assert sim.camera_state(DEFAULT_CAMERA)["brightness"] == 10


@pytest.mark.parametrize("server", [{"allowed_hosts": ["Camera.Local", "192.168.7.2"]}],
                         indirect=True)
def test_allowed_host_names_are_answered_with_the_servers_port(server, sim):
    own_page = [("Content-Type", "application/json"), ("Origin", "http://camera.local:{port}")]
    for host in ("camera.local:{port}", "CAMERA.local:{port}", "192.168.7.2:{port}"):
        assert send(server, "GET", "/stats", host)[0] == 200, host
    for host in ("camera.local:{other}", "camera.local", "other.local:{port}",
                 "camera.local.attacker.example:{port}"):
        assert send(server, "GET", "/stats", host)[0] == 421, host
        assert send(server, "POST", "/control", host, own_page,
                    {"name": "brightness", "value": 10})[0] == 421, host
    assert camera_unchanged(server, sim)
    assert send(server, "POST", "/control", "camera.local:{port}", own_page,
                {"name": "brightness", "value": 10})[0] == 200
    assert sim.camera_state(DEFAULT_CAMERA)["brightness"] == 10


def ipv6_loopback_missing():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
    except OSError as error:
        return f"no IPv6 loopback here: {error}"
    return None


@pytest.mark.skipif(ipv6_loopback_missing() is not None, reason=str(ipv6_loopback_missing()))
@pytest.mark.parametrize("server", [{"address": "::1"}], indirect=True)
def test_on_ipv6_loopback_it_answers_to_its_loopback_names(server, sim):
    assert server.url == f"http://[::1]:{server.port}/"
    for host in ("[::1]:{port}", "[0:0:0:0:0:0:0:1]:{port}", "localhost:{port}", "127.0.0.1:{port}"):
        assert send(server, "GET", "/stats", host)[0] == 200, host
    for host in ("[::1]:{other}", "::1:{port}", "[::2]:{port}", "attacker.example:{port}"):
        assert send(server, "GET", "/stats", host)[0] == 421, host
    own_page = [("Content-Type", "application/json"), ("Origin", "http://[::1]:{port}")]
    assert send(server, "POST", "/control", "[::1]:{port}", own_page,
                {"name": "brightness", "value": 10})[0] == 200


def loopback_host_name():
    """This machine's name when it names a loopback address, else None."""
    name = socket.gethostname().lower()
    try:
        loopback = ipaddress.ip_address(socket.gethostbyname(name)).is_loopback
    except (OSError, ValueError):
        return None
    return name if loopback and name != "localhost" else None


@pytest.mark.skipif(loopback_host_name() is None,
                    reason="this machine's name does not name a loopback address")
@pytest.mark.parametrize("server", [{"address": loopback_host_name()}], indirect=True)
def test_the_name_it_listens_on_names_it(server):
    name = loopback_host_name()
    assert send(server, "GET", "/stats", f"{name.upper()}:{{port}}")[0] == 200
    assert send(server, "GET", "/stats", f"{name}.attacker.example:{{port}}")[0] == 421


@pytest.mark.parametrize("name, allowed", [
    ("Camera.Local", "camera.local"),
    ("192.168.7.2", "192.168.7.2"),
    ("[fe80::1]", "fe80::1"),
    ("fe80::1", "fe80::1"),
    ("camera.local:8000", None),
    ("http://camera.local", None),
    ("", None),
    ("*", None),
])
def test_allow_host_takes_a_host_name_without_port(name, allowed, capsys):
    if allowed is not None:
        assert live_view.parse_args(["--allow-host", name]).allow_host == [allowed]
        return
    with pytest.raises(SystemExit):
        live_view.parse_args(["--allow-host", name])
    assert "is not a host name or address (give it without a port)" in capsys.readouterr().err


# Runs the live view as a user does, except that the first run finds no
# camera; it must then restart itself on the simulated camera.
# Ctrl-C raises KeyboardInterrupt as in a terminal, also where the tests were
# started with SIGINT ignored (nohup), which a child would inherit.
WITHOUT_CAMERA_FIRST = f"""
import os, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.argv = ["live_view.py", "--port", "0"]
sys.path.insert(0, {str(EXAMPLES)!r})
import uvc_ext
if "{live_view.BACKEND_VARIABLE}" not in os.environ:
    uvc_ext.list_devices = lambda: []
import live_view
sys.exit(live_view.main())
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="only Linux has a simulated camera to fall back to")
def test_without_camera_it_restarts_on_the_simulated_one_and_ctrl_c_stops_it(sim):
    env = {k: v for k, v in os.environ.items() if k != live_view.BACKEND_VARIABLE}
    process = subprocess.Popen([sys.executable, "-c", WITHOUT_CAMERA_FIRST], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    output = []
    try:
        for line in process.stdout:
            output.append(line)
            if line.startswith("live view: "):
                break
        url = re.match(r"live view: (http://127\.0\.0\.1:\d+/) ", output[-1])
        assert url, "".join(output)
        assert output[0] == ("no camera found: using the simulated camera "
                             "(restarting with UVC_EXT_BACKEND=simulated)\n")
        assert any(line.startswith("listening on 127.0.0.1 only") for line in output)
        with open_url(url[1] + "stats", timeout=10) as response:
            assert json.load(response)["camera"] == "Simulated Camera"
        # Ctrl-C while a stream is being served.
        with open_url(url[1] + "stream?viewer=cli", timeout=10) as stream:
            assert stream.read(4096)
            process.send_signal(signal.SIGINT)
            rest, _ = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert process.returncode == 0, "".join(output) + rest
    assert rest.strip().endswith("stopped: camera off, server closed"), rest
