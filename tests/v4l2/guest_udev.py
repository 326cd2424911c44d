"""udev in the test guest, as on a desktop: Debian's systemd-udevd with the
host's rules makes /dev/v4l/by-id and by-path links and gives camera nodes to
group video, some time after the kernel announced them."""

import os
import pathlib
import subprocess

UDEVD = "/lib/systemd/systemd-udevd"
# The guest's command runs chrooted into the overlay, where systemd's tools
# would otherwise refuse to act.
ENVIRONMENT = {**os.environ, "SYSTEMD_IGNORE_CHROOT": "1"}
VIDEO_GROUP = 44  # Debian's fixed gid of group video


def available():
    return pathlib.Path(UDEVD).exists()


def start():
    subprocess.run([UDEVD, "--daemon"], check=True, capture_output=True, env=ENVIRONMENT)
    # Events the kernel sends before udevd listens are lost: trigger only then.
    subprocess.run(["udevadm", "control", "--ping", "--timeout=30"], check=True, capture_output=True, env=ENVIRONMENT)
    subprocess.run(["udevadm", "trigger", "--action=add"], check=True, capture_output=True, env=ENVIRONMENT)
    settle()


def settle():
    subprocess.run(["udevadm", "settle", "--timeout=60"], check=True, capture_output=True, env=ENVIRONMENT)


def stop():
    subprocess.run(["udevadm", "control", "--exit"], check=True, capture_output=True, env=ENVIRONMENT)
