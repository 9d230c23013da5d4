"""The package itself: it declares every function the library exports,
finds the library in the documented order with an error that names each
place it looked, installs offline with pip from Debian's setuptools, passes
mypy --strict and documents every public member."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

from simulated import ROOT

import inspect

import ov_api
from ov_api import _library

LIBRARY = os.environ["OV_API_LIBRARY"]


def test_every_exported_function_is_declared() -> None:
    exported = (ROOT / "tests" / "capi" / "exported_functions.txt").read_text().split()
    assert sorted(_library.PROTOTYPES) == sorted(exported)


def test_type_check_is_strict_clean() -> None:
    mypy = shutil.which("mypy")
    assert mypy, "mypy is missing: scripts/bootstrap installs it"
    checked = subprocess.run(
        [mypy, "--strict", "--no-incremental", "--cache-dir", os.devnull, str(ROOT / "python" / "ov_api")],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_every_public_member_is_documented() -> None:
    undocumented = []
    for name in ov_api.__all__:
        thing = getattr(ov_api, name)
        # Type aliases (ProgressCallback, ...) cannot carry a docstring.
        if not (inspect.isclass(thing) or inspect.isfunction(thing)):
            continue
        if not inspect.getdoc(thing):
            undocumented.append(name)
        if not inspect.isclass(thing):
            continue
        for member, value in vars(thing).items():
            if member.startswith("_") or not (callable(value) or isinstance(value, property)):
                continue
            if not (value.__doc__ or "").strip():
                undocumented.append(f"{name}.{member}")
    assert undocumented == []


def load(package_parent: Path, environment: dict[str, str]) -> subprocess.CompletedProcess[str]:
    """Imports the package from `package_parent` in a fresh interpreter and
    prints where it loaded the library from."""
    script = (
        f"import sys; sys.path.insert(0, {str(package_parent)!r})\n"
        "import warnings; warnings.simplefilter('error')\n"
        "import ov_api\n"
        "print(ov_api.library_path(), ov_api.library_version())\n"
    )
    clean = {k: v for k, v in os.environ.items() if k != _library.ENVIRONMENT_VARIABLE}
    return subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=clean | environment, timeout=60
    )


def test_library_is_found_in_order(tmp_path: Path) -> None:
    shutil.copytree(ROOT / "python" / "ov_api", tmp_path / "ov_api")
    beside = tmp_path / "ov_api" / _library.SONAME

    nowhere = load(tmp_path, {})
    assert nowhere.returncode == 1
    assert "LibraryNotFoundError: cannot load libov_api; tried, in this order:" in nowhere.stderr
    for place in (f"{beside} (beside the package)", f"{_library.SONAME} on the system's library path"):
        assert place in nowhere.stderr

    shutil.copy(LIBRARY, beside)
    assert load(tmp_path, {}).stdout == f"{beside} (0, 4, 0)\n"
    assert load(tmp_path, {"OV_API_LIBRARY": LIBRARY}).stdout == f"{LIBRARY} (0, 4, 0)\n"
    # A variable naming nothing usable is said so, even when a later place serves.
    wrong = load(tmp_path, {"OV_API_LIBRARY": str(tmp_path / "missing.so")})
    assert "RuntimeWarning: OV_API_LIBRARY does not name a usable library" in wrong.stderr


def test_pip_installs_offline(tmp_path: Path) -> None:
    # Built from a copy: pip builds in the source folder.
    shutil.copytree(ROOT / "python", tmp_path / "source", ignore=shutil.ignore_patterns("__pycache__"))
    target = tmp_path / "target"
    pip = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
         "--target", str(target), str(tmp_path / "source")],
        capture_output=True, text=True, timeout=300,
    )
    assert pip.returncode == 0, pip.stderr
    assert (target / "ov_api" / "py.typed").is_file()
    installed = load(target, {"OV_API_LIBRARY": LIBRARY})
    assert installed.stdout == f"{LIBRARY} (0, 4, 0)\n", installed.stderr
