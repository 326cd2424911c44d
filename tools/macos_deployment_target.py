#!/usr/bin/env python3
"""Prints the oldest macOS the extension supports.

pyproject.toml states it once, as the MACOSX_DEPLOYMENT_TARGET of the macOS
wheel builds; the CI workflow, the adapter check and CMake all take it from
there.
"""

import pathlib
import tomllib

pyproject = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"
with pyproject.open("rb") as file:
    config = tomllib.load(file)
print(config["tool"]["cibuildwheel"]["macos"]["environment"]["MACOSX_DEPLOYMENT_TARGET"])
