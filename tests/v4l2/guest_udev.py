"""udev in the test guest, as on a desktop: Debian's systemd-udevd with the
host's rules makes /dev/v4l/by-id and by-path links and gives camera nodes to
group video, some time after the kernel announced them."""

import contextlib
import os
import pathlib
import shutil
import subprocess

UDEVD = "/lib/systemd/systemd-udevd"
VIDEO_GROUP = 44  # Debian's fixed gid of group video
# The guest's command runs chrooted into the overlay, where systemd's tools
# would otherwise refuse to act.
ENVIRONMENT = {**os.environ, "SYSTEMD_IGNORE_CHROOT": "1"}
_running = False


def available():
    return pathlib.Path(UDEVD).exists()


def _run(*command):
    subprocess.run(command, check=True, capture_output=True, env=ENVIRONMENT)


def start():
    global _running
    _running = True
    _run(UDEVD, "--daemon")
    # Events the kernel sends before udevd listens are lost: trigger only then.
    _run("udevadm", "control", "--ping", "--timeout=30")
    _run("udevadm", "trigger", "--action=add")
    settle()


def settle():
    """Waits until udev has handled every event so far; nothing to wait for
    when it does not run."""
    if _running:
        _run("udevadm", "settle", "--timeout=60")


def stop():
    """Stops udevd and removes the links it made, which nothing would keep
    up to date any more: later tests see a system without udev again."""
    global _running
    _run("udevadm", "control", "--exit")
    _running = False
    shutil.rmtree("/dev/v4l", ignore_errors=True)


@contextlib.contextmanager
def running():
    start()
    try:
        yield
    finally:
        stop()
