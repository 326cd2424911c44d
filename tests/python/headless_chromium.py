"""Headless Chromium driven through its DevTools protocol, for tests that
look at a page as a browser renders it."""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import subprocess
import time
import urllib.request
from pathlib import Path
from typing import Any

BROWSERS = ("chromium", "chromium-browser", "google-chrome")
# DevTools listens on loopback: never through a proxy from the environment.
_open_url = urllib.request.build_opener(urllib.request.ProxyHandler({})).open


def find_browser() -> str | None:
    for name in BROWSERS:
        path = shutil.which(name)
        if path:
            return path
    return None


def missing_requirement() -> str | None:
    """Why a browser test cannot run here, or None when it can."""
    if find_browser() is None:
        return ("no Chromium browser on this machine (tools/setup.sh installs Debian's "
                "chromium package where it can)")
    try:
        import websockets.sync.client  # noqa: F401
    except ImportError:
        return "the websockets package is not installed (requirements-dev.txt has it)"
    return None


class HeadlessChromium:
    """One browser showing one page. Use as a context manager."""

    def __init__(self, url: str, profile: Path, window: tuple[int, int] = (1100, 760)) -> None:
        from websockets.sync.client import connect

        self._closing = contextlib.ExitStack()
        self.profile = profile
        self.log = profile / "chromium.log"
        profile.mkdir(parents=True, exist_ok=True)
        browser = find_browser()
        if browser is None:
            raise RuntimeError(missing_requirement())
        command = [browser, "--headless", "--disable-gpu", "--no-first-run",
                   "--no-default-browser-check", "--hide-scrollbars",
                   f"--user-data-dir={profile}", "--remote-debugging-port=0",
                   f"--window-size={window[0]},{window[1]}", url]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to run as root otherwise
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL)
        try:
            self.port = self._wait_for_devtools_port()
            page = next(t for t in self._targets() if t["type"] == "page")
            self.page_id = page["id"]
            self.socket = self._closing.enter_context(
                connect(page["webSocketDebuggerUrl"], max_size=None))
        except BaseException:
            self.close()
            raise
        self._next_id = 0

    def __enter__(self) -> HeadlessChromium:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def call(self, method: str, **params: Any) -> dict[str, Any]:
        self._next_id += 1
        self.socket.send(json.dumps({"id": self._next_id, "method": method, "params": params}))
        while True:  # events arrive in between; only the answer matters
            message = json.loads(self.socket.recv(timeout=30))
            if message.get("id") == self._next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                result: dict[str, Any] = message["result"]
                return result

    def evaluate(self, expression: str) -> Any:
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self) -> bytes:
        import base64

        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    def close_page(self) -> None:
        """Closes the tab, as a user does; the browser keeps running."""
        self._closing.close()
        _open_url(f"http://127.0.0.1:{self.port}/json/close/{self.page_id}", timeout=10).read()

    def close(self) -> None:
        self._closing.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def _wait_for_devtools_port(self) -> int:
        port_file = self.profile / "DevToolsActivePort"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if port_file.exists():
                lines = port_file.read_text().split("\n")
                if lines[0].strip():
                    return int(lines[0])
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("Chromium did not start:\n" + self.log.read_text(errors="replace"))

    def _targets(self) -> list[dict[str, Any]]:
        deadline = time.monotonic() + 30
        while True:
            with _open_url(f"http://127.0.0.1:{self.port}/json/list", timeout=10) as response:
                targets: list[dict[str, Any]] = json.load(response)
            if any(t["type"] == "page" for t in targets) or time.monotonic() > deadline:
                return targets
            time.sleep(0.05)
