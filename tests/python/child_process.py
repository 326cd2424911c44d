"""Python programs run in an interpreter of their own: only a process of its
own shows whether exiting crashes or hangs, and nanobind reports instances
still alive when the interpreter exits."""

import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent

# Under ThreadSanitizer (tools/run-tests runs this suite on such an
# interpreter too) everything runs several times slower: children get longer.
UNDER_TSAN = "--with-thread-sanitizer" in (sysconfig.get_config_var("CONFIG_ARGS") or "")
SLOWDOWN = 8 if UNDER_TSAN else 1

CRASH_SIGNS = ("Fatal Python error", "terminate called", "Segmentation fault", "Aborted",
               "AddressSanitizer", "Critical nanobind error")


def run_python(code=None, *, script=None, args=(), timeout=60, cwd=None):
    """Runs code (or a script file with args) in a fresh interpreter that can
    import this directory's modules. A child that hangs dumps its threads'
    stacks to stderr and the test fails with them."""
    timeout *= SLOWDOWN
    prologue = textwrap.dedent(f"""\
        import faulthandler, sys
        faulthandler.dump_traceback_later({timeout - 5}, exit=True)
        sys.path.insert(0, {str(HERE)!r})
        """)
    if script is not None:
        # As `python script args...` would: the script's directory first on the path.
        prologue += f"sys.argv = {[str(script), *map(str, args)]!r}\n"
        prologue += f"sys.path.insert(0, {str(Path(script).parent)!r})\n"
        body = f"import runpy; runpy.run_path({str(script)!r}, run_name='__main__')\n"
    else:
        body = textwrap.dedent(code)
    try:
        return subprocess.run([sys.executable, "-X", "faulthandler", "-c", prologue + body],
                              capture_output=True, text=True, timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired as e:  # faulthandler did not get to end it
        pytest.fail(f"child hung:\n{e.stderr}")


def leaked_types(stderr):
    """The nanobind types named in the child's leak report."""
    return [line.split('"')[1] for line in stderr.splitlines()
            if "leaked instance" in line and '"' in line]


def assert_clean_exit(result, allow_leaked=()):
    """The child exited with 0, without a crash, and leaked nothing but
    instances of the types in allow_leaked."""
    assert result.returncode == 0, result.stdout + result.stderr
    crashes = [line for line in result.stderr.splitlines()
               if any(sign in line for sign in CRASH_SIGNS)]
    assert not crashes, result.stderr
    leaked = leaked_types(result.stderr)
    assert all(name in allow_leaked for name in leaked), result.stderr
    if not allow_leaked:
        assert "nanobind: leaked" not in result.stderr, result.stderr
