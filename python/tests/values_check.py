"""Comparing values exactly: an int is not a float, NaN equals NaN."""

from __future__ import annotations

import math
import unittest

from tarquen import Value


def same(a: Value, b: Value) -> bool:
    if a.__class__ is not b.__class__:
        return False
    if isinstance(a, list):
        assert isinstance(b, list)
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


def preview(value: object) -> str:
    text = repr(value)
    return text if len(text) < 120 else text[:117] + "..."


class ValueAssertions(unittest.TestCase):
    def assertSameValue(self, got: Value, expected: Value, what: str = "") -> None:
        if not same(got, expected):
            self.fail(f"{what}: got {preview(got)}, expected {preview(expected)}")
