"""The packages: the sdist builds a wheel on its own, auditwheel repairs that
wheel into a manylinux one, and the result installs into a fresh virtual
environment outside the checkout, where the module imports and captures.

Everything is built from the sdist alone, so a file missing from it fails
here. The extension is compiled once (a minute or two)."""

import os
import subprocess
import sys
import sysconfig
import tarfile
import venv
from pathlib import Path

import pytest

from conftest import requires_sim

ROOT = Path(__file__).resolve().parents[2]

CAPTURE = """
import sys, time
import uvc_ext, uvc_sim
print(uvc_ext.__file__)
print(uvc_sim.__file__)
print(getattr(sys, "_is_gil_enabled", lambda: True)())
with uvc_ext.open(0) as device:
    device.start(640, 480, 30, uvc_ext.Format.NV12)
    deadline = time.monotonic() + 10
    frame = device.get_frame()
    while frame is None and time.monotonic() < deadline:
        time.sleep(0.005)
        frame = device.get_frame()
    y, uv = frame.to_nv12()
    print(frame.format.name, y.shape, uv.shape, int(y[300, 40]))
"""


def run(command, cwd, env):
    done = subprocess.run([str(part) for part in command], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=1800)
    assert done.returncode == 0, f"{command}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.mark.packaging
@requires_sim
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="auditwheel is for Linux wheels")
def test_sdist_builds_repairs_installs_and_captures(tmp_path):
    pytest.importorskip("build", reason="needs the build package (requirements-dev.txt)")
    pytest.importorskip("auditwheel", reason="needs auditwheel (requirements-dev.txt)")
    # Nothing of the checkout or of this test's environment leaks in.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "VIRTUAL_ENV", "PYTHONHOME", "PYTHON_GIL")}
    env["PATH"] = f"{Path(sys.executable).parent}{os.pathsep}{env.get('PATH', '')}"
    env["UVC_EXT_BACKEND"] = "simulated"

    dist = tmp_path / "dist"
    run([sys.executable, "-m", "build", "--sdist", "--outdir", dist, ROOT], tmp_path, env)
    (sdist,) = dist.glob("uvc_ext-*.tar.gz")
    with tarfile.open(sdist) as archive:
        names = [name.split("/", 1)[1] for name in archive.getnames() if "/" in name]
    assert not [n for n in names if n.startswith(("build/", ".venv/", "dist/"))]

    environment = tmp_path / "venv"
    venv.create(environment, with_pip=True)
    python = environment / "bin" / "python"
    run([python, "-m", "pip", "wheel", "-q", "--no-deps", "--wheel-dir", tmp_path / "built",
         sdist], tmp_path, env)
    (wheel,) = (tmp_path / "built").glob("*.whl")
    run([sys.executable, "-m", "auditwheel", "repair", "--wheel-dir", tmp_path / "repaired",
         wheel], tmp_path, env)
    (repaired,) = (tmp_path / "repaired").glob("*.whl")
    assert "-manylinux_" in repaired.name

    run([python, "-m", "pip", "install", "-q", repaired], tmp_path, env)
    output = run([python, "-c", CAPTURE], tmp_path, env).splitlines()
    site_packages = environment / "lib"
    assert all(Path(path).is_relative_to(site_packages) for path in output[:2]), output
    # A free-threaded interpreter builds a free-threaded wheel (cp314t), which
    # captures with the GIL still off.
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    assert ("t-manylinux_" in repaired.name) == free_threaded, repaired.name
    assert output[2] == str(not free_threaded), output
    # Below the band, the first bar is white.
    assert output[3] == "NV12 (480, 640) (240, 640) 255", output
