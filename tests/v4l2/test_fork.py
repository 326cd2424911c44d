"""A capturing device inherited by a forked child: inert there, while the
parent's capture goes on."""

import subprocess
import sys
import textwrap
from pathlib import Path

PROGRAM = textwrap.dedent("""
    import os, sys, time, warnings
    import uvc_ext
    from conftest import wait_for_frame

    warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
    index = [d.index for d in uvc_ext.list_devices() if d.unique_id.startswith("platform:vivid-000")][0]
    dev = uvc_ext.open(index)
    dev.start(640, 480, 25, uvc_ext.Format.YUY2)
    held = wait_for_frame(dev)
    pixels = held.to_yuy2()
    expected = bytes(pixels[0, :8].ravel())
    pid = os.fork()
    if pid == 0:
        ok = (not dev.is_running and dev.get_frame() is None
              and bytes(pixels[0, :8].ravel()) == expected)
        dev.stop()
        try:
            dev.start(640, 480, 25, uvc_ext.Format.YUY2)
            ok = False
        except RuntimeError as error:
            ok = ok and "fork" in str(error)
        del held, pixels, dev  # nothing goes back to the parent's stream
        sys.exit(0 if ok else 1)  # a normal exit: finalization and destruction
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, status
    del held, pixels
    for _ in range(6):  # more frames than there are buffers: the parent's stream is whole
        wait_for_frame(dev)
    dev.stop()
    print("parent captured on")
""")


def test_a_forked_child_leaves_the_parents_capture_alone(vivid_index):
    result = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, text=True,
                            timeout=60, cwd=Path(__file__).parent)
    assert result.returncode == 0, result.stderr
    assert "parent captured on" in result.stdout
