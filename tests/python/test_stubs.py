"""The type stubs installed with uvc_ext describe the installed module."""

import ast
import enum
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import uvc_ext

SITE = Path(uvc_ext.__file__).resolve().parent
STUB = SITE / "uvc_ext.pyi"                          # read by pyright and IDEs
STUB_PACKAGE = SITE / "uvc_ext-stubs" / "__init__.pyi"  # read by mypy
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# What stubtest reports for every nanobind extension: the classes have
# nanobind's metaclass and a catch-all __init__, module functions are not
# Python functions, and enumerations carry an internal capsule.
NANOBIND_ARTEFACTS = [
    r"uvc_ext\.\w+ is inconsistent, metaclass differs",
    r'uvc_ext\.\w+\.__init__ is inconsistent, stub does not have \*args parameter "args"',
    r"uvc_ext\.Format\.__nb_enum__ is not present in stub",
    r"uvc_ext\.\w+ is not a function",
    r'uvc_ext\.\w+ is inconsistent, stub does not have \*args parameter "args"',
]

# Where the stub is deliberately more precise than the module's own signature.
STUB_RETURNS = {f"{cls}.{name}": returns for cls in ("Device", "Reader")
                for name, returns in (("get_frame", "Frame | None"),
                                      ("wait_frame", "Frame | None"),
                                      ("stats", "dict[str, int]"))}
# The stub imports what the signature names by its module.
STUB_RETURNS["FrameIterator.__anext__"] = "Awaitable[Frame]"


# mypy is not installed where the suite runs under ThreadSanitizer: the stubs
# have nothing to do with threads.
needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="needs mypy")


def stubtest_findings(cwd: Path, mypy_path: Path | None = None) -> list[str]:
    """stubtest's findings that are not nanobind artefacts."""
    env = dict(os.environ)
    env.pop("MYPYPATH", None)
    config = cwd / "mypy.ini"
    config.write_text("[mypy]\n")
    if mypy_path is not None:
        env["MYPYPATH"] = str(mypy_path)
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "uvc_ext", "--concise",
         "--ignore-disjoint-bases", "--mypy-config-file", str(config)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
    lines = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
    return [line for line in lines
            if not any(re.fullmatch(pattern, line) for pattern in NANOBIND_ARTEFACTS)]


def test_stubs_installed_beside_the_module_and_as_stub_package():
    assert STUB.read_text() == STUB_PACKAGE.read_text()
    assert STUB.read_text().startswith('"""UVC camera library with hardware JPEG decoding"""')


@needs_mypy
def test_stubtest_finds_no_difference(tmp_path):
    assert stubtest_findings(tmp_path) == []


@needs_mypy
def test_stubtest_reports_a_stub_that_drifts(tmp_path):
    # The artefact filter must not hide real differences.
    text = STUB.read_text()
    assert '    def stop(self) -> None:\n        """Stop capturing"""\n' in text
    text = text.replace('    def stop(self) -> None:\n        """Stop capturing"""\n', "")
    text = text.replace("    def native_buffer(self)",
                        "    def to_hsv(self) -> None: ...\n\n    def native_buffer(self)")
    (tmp_path / "uvc_ext.pyi").write_text(text)
    assert sorted(stubtest_findings(tmp_path, mypy_path=tmp_path)) == [
        "uvc_ext.Device.stop is not present in stub",
        "uvc_ext.Frame.to_hsv is not present at runtime",
    ]


# --- signatures: stubtest cannot read them from nanobind functions, but the
# functions carry their own (__nb_signature__).

def _normalise(annotation: str) -> str:
    annotation = annotation.replace("uvc_ext.", "")
    # numpy.ndarray[dtype=uint8, shape=(*, *)]  ->  uint8[2]; without a dtype, any[2]
    annotation = re.sub(r"numpy\.ndarray\[(?:dtype=(\w+), )?shape=\(([^)]*)\)\]",
                        lambda m: f"{m[1] or 'any'}[{m[2].count('*')}]", annotation)
    # Annotated[NDArray[numpy.uint8], dict(shape=(None, None))]  ->  uint8[2]
    annotation = re.sub(r"Annotated\[NDArray(?:\[numpy\.(\w+)\])?, dict\(shape=\(([^)]*)\)\)\]",
                        lambda m: f"{m[1] or 'any'}[{m[2].count('None')}]", annotation)
    return annotation


def _parameters(function: ast.FunctionDef) -> list[tuple[str, str, str | None, str | None]]:
    """(kind, name, annotation, default) of each parameter."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    return [("positional-only" if arg in args.posonlyargs else "positional-or-keyword",
             arg.arg,
             _normalise(ast.unparse(arg.annotation)) if arg.annotation else None,
             ast.unparse(default) if default is not None else None)
            for arg, default in zip(positional, defaults)]


def _runtime_signatures(function) -> list[tuple[list, str]]:
    signatures = []
    for text, _doc, defaults in function.__nb_signature__:
        rendered = {}
        for index, value in enumerate(defaults or ()):
            rendered[f"_default{index}"] = (f"{type(value).__name__}.{value.name}"
                                            if isinstance(value, enum.Enum) else repr(value))
        head, returns = text.rsplit(") -> ", 1)
        parameters = head[head.index("(") + 1:]
        parameters = re.sub(r"\\(\d+)", r"_default\1", parameters)
        parsed = ast.parse(f"def f({parameters}): ...").body[0]
        assert isinstance(parsed, ast.FunctionDef)
        params = [(kind, name, annotation, rendered.get(default, default))
                  for kind, name, annotation, default in _parameters(parsed)]
        signatures.append((params, _normalise(returns)))
    return signatures


def _stub_signatures(definitions: list[ast.FunctionDef]) -> list[tuple[list, str]]:
    return [(_parameters(d), _normalise(ast.unparse(d.returns)) if d.returns else "None")
            for d in definitions]


def _stub_definitions() -> dict[str, list[ast.FunctionDef]]:
    """Functions and methods of the stub by qualified name, overloads in order."""
    found: dict[str, list[ast.FunctionDef]] = {}
    for node in ast.parse(STUB.read_text()).body:
        members = node.body if isinstance(node, ast.ClassDef) else [node]
        prefix = f"{node.name}." if isinstance(node, ast.ClassDef) else ""
        for member in members:
            if isinstance(member, ast.FunctionDef):
                found.setdefault(prefix + member.name, []).append(member)
    return found


def _runtime_callables():
    for name in ("list_devices", "open"):
        yield name, getattr(uvc_ext, name), False
    for cls in (uvc_ext.DeviceInfo, uvc_ext.FormatInfo, uvc_ext.Control, uvc_ext.Frame,
                uvc_ext.Device, uvc_ext.Reader, uvc_ext.FrameIterator):
        for name, value in vars(cls).items():
            if isinstance(value, property):
                yield f"{cls.__name__}.{name}", value.fget, True
            elif hasattr(value, "__nb_signature__"):
                yield f"{cls.__name__}.{name}", value, False


def test_signatures_match_the_module():
    stub = _stub_definitions()
    checked = 0
    for qualname, function, is_property in _runtime_callables():
        definitions = stub[qualname]
        decorated = [ast.unparse(d) for d in definitions[0].decorator_list]
        assert ("property" in decorated) == is_property, qualname
        expected = _runtime_signatures(function)
        if is_property:  # the runtime getter has no name and its self is implicit
            expected = [([("positional-or-keyword", "self", None, None)], returns)
                        for _params, returns in expected]
        if qualname in STUB_RETURNS:
            expected = [(params, STUB_RETURNS[qualname]) for params, _returns in expected]
        assert _stub_signatures(definitions) == expected, qualname
        checked += 1
    assert checked >= 60  # every property and method of the eight types


def test_enumeration_members_match():
    stub_format = next(node for node in ast.parse(STUB.read_text()).body
                       if isinstance(node, ast.ClassDef) and node.name == "Format")
    members = [(a.targets[0].id, ast.literal_eval(a.value))
               for a in stub_format.body if isinstance(a, ast.Assign)]
    assert members == [(m.name, m.value) for m in uvc_ext.Format]


@needs_mypy
def test_examples_type_check_against_the_stubs(tmp_path):
    # The second program misuses the API; the stubs must make mypy say so.
    misuse = tmp_path / "misuse.py"
    misuse.write_text(
        "import uvc_ext\n"
        "device = uvc_ext.open(0)\n"
        "device.start('640', 480, 30, uvc_ext.Format.NV12)\n"
        "y, uv = device.get_frame().to_nv12()\n")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nstrict = True\n")
    command = [sys.executable, "-m", "mypy", "--no-incremental",
               "--cache-dir", str(tmp_path / "cache"), "--config-file", str(config)]
    clean = subprocess.run(command + [str(EXAMPLES / "convert.py"), str(EXAMPLES / "demo.py")],
                           capture_output=True, text=True, timeout=300)
    assert clean.returncode == 0, clean.stdout + clean.stderr
    faulty = subprocess.run(command + [str(misuse)], capture_output=True, text=True, timeout=300)
    assert faulty.returncode == 1
    assert 'misuse.py:3: error: Argument 1 to "start" of "Device" has incompatible type "str"' \
        in faulty.stdout
    assert 'misuse.py:4: error: Item "None" of "Frame | None" has no attribute "to_nv12"' \
        in faulty.stdout
