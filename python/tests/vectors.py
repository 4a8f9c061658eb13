"""The shared byte examples (tests/vectors/wire.json) and the value texts in
them (the form of tests/wire/value_text.h)."""

from __future__ import annotations

import json
import os
import re
from pathlib import Path
from typing import Any

from tarquen import Value

_DEFAULT_PATH = Path(__file__).resolve().parents[2] / "tests" / "vectors" / "wire.json"


def load() -> dict[str, Any]:
    """The vectors file: TQ_WIRE_VECTORS names it, else the source tree's."""
    path = Path(os.environ.get("TQ_WIRE_VECTORS", _DEFAULT_PATH))
    with path.open(encoding="utf-8") as f:
        return json.load(f)


def text(t: str | list[Any]) -> str:
    """A text of the file: a string, or pieces joined, [piece, times] repeated."""
    if isinstance(t, str):
        return t
    return "".join(p if isinstance(p, str) else p[0] * p[1] for p in t)


def hex_bytes(t: str | list[Any]) -> bytes:
    return bytes.fromhex(text(t))


def cases(group: dict[str, list[Any]] | list[Any]) -> list[tuple[str, Any]]:
    """(group name, case) for each case of a group of named lists, or of a list."""
    if isinstance(group, list):
        return [("", case) for case in group]
    return [(name, case) for name, members in group.items() for case in members]


_TOKEN = re.compile(r"""~|\[|\]|,|d:[^,\]]+|b:[0-9A-Fa-f]*|"(?:[^"\\]|\\.)*"|-?[0-9]+""")


def value(t: str | list[Any]) -> Value:
    """The value a value text stands for: ~ empty, 12 integer, d:1.5 double,
    "ab" string (\\xNN, \\" and \\\\ escapes, characters as bytes), b:4142
    binary, [1,~] array."""
    source = text(t)
    tokens = _TOKEN.findall(source)
    if "".join(tokens) != source:
        raise ValueError(f"malformed value text: {source[:60]}")
    stack: list[list[Value]] = [[]]
    for token in tokens:
        if token == "[":
            stack.append([])
        elif token == "]":
            done = stack.pop()
            stack[-1].append(done)
        elif token == ",":
            continue
        else:
            stack[-1].append(_scalar(token))
    (root,) = stack[0]
    return root


def _scalar(token: str) -> Value:
    if token == "~":
        return None
    if token.startswith("d:"):
        return float(token[2:])
    if token.startswith("b:"):
        return bytes.fromhex(token[2:])
    if token.startswith('"'):
        raw = re.sub(
            r"\\x([0-9A-Fa-f]{2})|\\(.)",
            lambda m: chr(int(m[1], 16)) if m[1] else m[2],
            token[1:-1],
        )
        return raw.encode("latin-1").decode("utf-8", "surrogateescape")
    return int(token)
