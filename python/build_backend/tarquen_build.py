"""The package's build backend: setuptools', with one fallback.

setuptools before 70.1 writes wheels only with the separate ``wheel``
package, which a fresh venv of Python 3.11 lacks (its ensurepip brings pip
and setuptools alone), and no package index may be reached to fetch it. In
that case this module writes the wheel itself: the package is pure Python,
so a wheel is a zip of its files with the metadata from pyproject.toml.
Everything else is setuptools'.
"""

from __future__ import annotations

import base64
import hashlib
import tomllib
import zipfile
from pathlib import Path
from typing import Any

from setuptools.build_meta import *  # noqa: F401,F403 - setuptools' hooks, as they are
from setuptools.build_meta import build_wheel as _setuptools_build_wheel

_ROOT = Path(__file__).resolve().parent.parent


def _setuptools_writes_wheels() -> bool:
    try:
        import setuptools.command.bdist_wheel  # noqa: F401 - setuptools 70.1 and later
    except ImportError:
        try:
            import wheel.bdist_wheel  # noqa: F401
        except ImportError:
            return False
    return True


def get_requires_for_build_wheel(config_settings: dict[str, Any] | None = None) -> list[str]:
    if _setuptools_writes_wheels():
        from setuptools.build_meta import get_requires_for_build_wheel as requires

        return list(requires(config_settings))
    return []


def prepare_metadata_for_build_wheel(
    metadata_directory: str, config_settings: dict[str, Any] | None = None
) -> str:
    if _setuptools_writes_wheels():
        from setuptools.build_meta import prepare_metadata_for_build_wheel as prepare

        return prepare(metadata_directory, config_settings)
    project = _project()
    info = Path(metadata_directory) / _dist_info(project)
    info.mkdir(parents=True, exist_ok=True)
    for name, text in _metadata_files(project).items():
        (info / name).write_text(text, encoding="utf-8")
    return info.name


def build_wheel(
    wheel_directory: str,
    config_settings: dict[str, Any] | None = None,
    metadata_directory: str | None = None,
) -> str:
    if _setuptools_writes_wheels():
        return _setuptools_build_wheel(wheel_directory, config_settings, metadata_directory)
    return _write_wheel(Path(wheel_directory), _project())


def _project() -> dict[str, Any]:
    with (_ROOT / "pyproject.toml").open("rb") as f:
        project: dict[str, Any] = tomllib.load(f)["project"]
    return project


def _dist_info(project: dict[str, Any]) -> str:
    return f"{project['name']}-{project['version']}.dist-info"


def _metadata_files(project: dict[str, Any]) -> dict[str, str]:
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    lines.append("Description-Content-Type: text/markdown")
    readme = (_ROOT / project["readme"]).read_text(encoding="utf-8")
    wheel = ["Wheel-Version: 1.0", "Generator: tarquen_build", "Root-Is-Purelib: true", "Tag: py3-none-any"]
    return {
        "METADATA": "\n".join(lines) + "\n\n" + readme,
        "WHEEL": "\n".join(wheel) + "\n",
        "top_level.txt": "tarquen\n",
    }


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _write_wheel(directory: Path, project: dict[str, Any]) -> str:
    name = f"{project['name']}-{project['version']}-py3-none-any.whl"
    files: dict[str, bytes] = {}
    package = _ROOT / "src" / "tarquen"
    for source in sorted(package.rglob("*")):
        if source.is_file() and "__pycache__" not in source.parts:
            files[source.relative_to(package.parent).as_posix()] = source.read_bytes()
    info = _dist_info(project)
    for file_name, text in _metadata_files(project).items():
        files[f"{info}/{file_name}"] = text.encode("utf-8")
    record = [_record_line(path, data) for path, data in files.items()]
    record.append(f"{info}/RECORD,,")
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")
    directory.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(directory / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            wheel.writestr(path, data)
    return name
