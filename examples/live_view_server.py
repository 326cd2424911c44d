"""The live view's HTTP server: the page, its figures as JSON, mode switches,
and one multipart/x-mixed-replace stream of JPEG images per page.

Each frame becomes a JPEG once, for every page: a Motion-JPEG camera's own
JPEG as it came, any other frame encoded when a page is ready for it. A
request for the stream is answered on a thread of its own up to the
response's headers; then its connection is handed to the server's streams
(jpeg_streams.py), which write every page's stream from one thread.
"""

from __future__ import annotations

import contextlib
import json
import socket
import sys
import threading
from collections.abc import Iterable
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, str(Path(__file__).resolve().parent))
from camera_feed import CameraFeed, NewestFrame, describe_mode  # noqa: E402
from jpeg_encoding import frame_jpeg  # noqa: E402
from jpeg_streams import JpegStreams, Viewer  # noqa: E402
from request_origin import Authority, OwnNames, allowed_host_name, is_own_origin  # noqa: E402

PAGE = Path(__file__).resolve().parent / "live_view.html"
BOUNDARY = "uvc-ext-frame"
JPEG_QUALITY = 85
# A connection whose peer neither sends nor takes data for this long is closed.
CONNECTION_TIMEOUT_S = 10.0
# The largest request body: a mode switch or a control's new value.
MAX_BODY = 1024

FOREIGN_HOST = "this server answers only to its own address (--allow-host adds a name)"
NOT_JSON = "a change needs Content-Type: application/json"
FOREIGN_ORIGIN = "a change is taken only from this server's own page"


class LiveViewServer(ThreadingHTTPServer):
    """The HTTP server of one camera feed. Every request runs on a thread of
    its own, a stream's only until it is handed to the streams' thread;
    stop() ends the streams and server_close() waits for them."""

    daemon_threads = False  # server_close joins every request thread

    def __init__(self, address: tuple[str, int], feed: CameraFeed,
                 allowed_hosts: Iterable[str] = ()) -> None:
        """allowed_hosts: names besides its own address that the Host header
        of a request may give (as in --allow-host)."""
        self.feed = feed
        self.page = PAGE.read_bytes()
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._connections: set[socket.socket] = set()
        self._streamed: set[socket.socket] = set()  # connections handed to the streams
        self.viewers: dict[str, Viewer] = {}
        self.streams = JpegStreams(feed, self.frame_jpeg, BOUNDARY, self.stopping.is_set,
                                   CONNECTION_TIMEOUT_S)
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        allowed = {allowed_host_name(name) for name in allowed_hosts}
        with contextlib.suppress(ValueError):  # a name it was told to listen on names it
            allowed.add(allowed_host_name(address[0]))
        super().__init__(address, LiveViewHandler)
        # After binding: the port is the one taken when asked for port 0.
        host, port = self.socket.getsockname()[:2]
        self.own_names = OwnNames(host, port, allowed)

    @property
    def url(self) -> str:
        host, port = self.socket.getsockname()[:2]
        host = f"[{host}]" if ":" in host else host
        return f"http://{host}:{port}/"

    def process_request(self, request: Any, client_address: Any) -> None:
        with self._lock:
            if self.stopping.is_set():
                self.shutdown_request(request)
                return
            self._connections.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request: Any) -> None:
        with self._lock:
            if request in self._streamed:
                return  # the streams' thread closes it when its stream ends
        super().shutdown_request(request)

    def close_request(self, request: Any) -> None:
        with self._lock:
            self._connections.discard(request)
        super().close_request(request)

    def stop(self) -> None:
        """Ends every stream and unblocks every connection; the request
        threads and the streams' thread then finish on their own."""
        self.stopping.set()
        with self._lock:
            connections = list(self._connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # already closed by the peer
        self.streams.wake()

    def server_close(self) -> None:
        super().server_close()  # joins the request threads: no stream comes after
        self.streams.close()

    def frame_jpeg(self, newest: NewestFrame) -> bytes:
        return frame_jpeg(newest.frame, JPEG_QUALITY)

    def active_streams(self) -> int:
        with self._lock:
            return len(self.viewers)

    def hand_over_stream(self, connection: socket.socket, viewer_id: str) -> None:
        """Streams to a connection whose response headers have been sent;
        from now on the streams' thread owns it."""
        viewer = Viewer()
        with self._lock:
            if self.stopping.is_set():
                return
            self._streamed.add(connection)
            self.viewers[viewer_id] = viewer

        def end() -> None:
            with self._lock:
                self._streamed.discard(connection)
                if self.viewers.get(viewer_id) is viewer:
                    del self.viewers[viewer_id]
            super(LiveViewServer, self).shutdown_request(connection)

        self.streams.add(connection, viewer, end)

    def stats(self, viewer_id: str | None) -> dict[str, Any]:
        feed = self.feed
        mode_index = feed.mode_index
        with self._lock:
            viewer = self.viewers.get(viewer_id) if viewer_id else None
        return {
            "camera": feed.info.name,
            "unique_id": feed.info.unique_id,
            "modes": [describe_mode(mode) for mode in feed.modes],
            "mode": mode_index,
            **feed.stats(),
            "viewer": viewer.stats() if viewer else None,
        }


class LiveViewHandler(BaseHTTPRequestHandler):
    server: LiveViewServer
    timeout = CONNECTION_TIMEOUT_S
    server_version = "uvc_ext-live-view"
    # The request's own host and port, once its Host has been checked.
    authority: Authority

    def parse_request(self) -> bool:
        """Reads the request line and headers, then refuses, before anything
        is served, a request whose Host does not name this server."""
        if not super().parse_request():
            return False
        hosts = self.headers.get_all("Host") or []
        authority = self.server.own_names.match(
            hosts[0].strip() if len(hosts) == 1 else None, self.connection.getsockname()[0])
        if authority is None:
            self._refuse(HTTPStatus.MISDIRECTED_REQUEST, FOREIGN_HOST)
            return False
        self.authority = authority
        return True

    def _change_refused(self) -> bool:
        """Refuses a change that is not JSON or that another site's page sends."""
        if self.headers.get_content_type() != "application/json":
            self._refuse(HTTPStatus.FORBIDDEN, NOT_JSON)
            return True
        origins = self.headers.get_all("Origin") or []
        if len(origins) > 1 or (origins and not is_own_origin(origins[0].strip(), self.authority)):
            self._refuse(HTTPStatus.FORBIDDEN, FOREIGN_ORIGIN)
            return True
        return False

    def _refuse(self, status: HTTPStatus, reason: str) -> None:
        """Answers with the reason as plain text and closes the connection.
        A small body is read first: closing with it unread would reset the
        connection, and the client might lose the answer."""
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = 0
        if 0 < length <= MAX_BODY:
            self.rfile.read(length)
        self.close_connection = True
        self._send(status, "text/plain; charset=utf-8", f"{reason}\n".encode())

    def do_GET(self) -> None:
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == "/":
            self._send(HTTPStatus.OK, "text/html; charset=utf-8", self.server.page)
        elif url.path == "/stats":
            self._send_json(HTTPStatus.OK, self.server.stats(query.get("viewer", [None])[0]))
        elif url.path == "/controls":
            try:
                self._send_json(HTTPStatus.OK, self.server.feed.controls())
            except RuntimeError as error:
                self._send_json(HTTPStatus.CONFLICT, {"error": str(error)})
        elif url.path == "/stream":
            self._stream(query.get("viewer", [""])[0])
        else:
            self._send_json(HTTPStatus.NOT_FOUND, {"error": f"no page {url.path}"})

    def do_POST(self) -> None:
        if self._change_refused():
            return
        path = urlsplit(self.path).path
        if path not in ("/mode", "/control"):
            self._send_json(HTTPStatus.NOT_FOUND, {"error": f"no page {self.path}"})
            return
        try:
            length = int(self.headers.get("Content-Length", "0"))
            if not 0 < length <= MAX_BODY:
                raise ValueError("expected a small JSON body")
            body = json.loads(self.rfile.read(length))
            if path == "/control":
                self._set_control(body)
                return
            index = body["mode"]
            if not isinstance(index, int) or isinstance(index, bool):
                raise ValueError("'mode' is the index of a mode")
            self.server.feed.switch_mode(index)
        except (ValueError, KeyError, TypeError, IndexError) as error:
            self._send_json(HTTPStatus.BAD_REQUEST, {"error": str(error)})
            return
        except RuntimeError as error:  # the camera refused: the old mode goes on
            self._send_json(HTTPStatus.CONFLICT, {"error": str(error),
                                                  "mode": self.server.feed.mode_index})
            return
        self._send_json(HTTPStatus.OK, {"mode": index})

    def _set_control(self, body: Any) -> None:
        """{"name": ..., "value": ...}: 200 with the controls as they are now,
        400 for what the control does not take, 409 when the camera refuses."""
        name, value = body["name"], body["value"]
        if not isinstance(name, str) or not isinstance(value, int):
            raise ValueError("'name' is a control's name and 'value' an integer")
        try:
            self.server.feed.set_control(name, int(value))
        except RuntimeError as error:
            self._send_json(HTTPStatus.CONFLICT, {"error": str(error)})
            return
        self._send_json(HTTPStatus.OK, self.server.feed.controls())

    def _stream(self, viewer_id: str) -> None:
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", f"multipart/x-mixed-replace; boundary={BOUNDARY}")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.close_connection = True
        self.server.hand_over_stream(self.connection, viewer_id)

    def _send(self, status: HTTPStatus, content_type: str, body: bytes) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.end_headers()
        self.wfile.write(body)

    def _send_json(self, status: HTTPStatus, value: Any) -> None:
        self._send(status, "application/json", json.dumps(value).encode("utf-8"))

    def log_message(self, format: str, *args: Any) -> None:
        pass  # one line per frame request would drown the start-up message
