"""The Python types of the value model."""

from __future__ import annotations

from typing import Sequence, Union

#: A value as the decoder gives it: the empty value ``None``, an integer, a
#: double, a string, a binary, or an array of values.
Value = Union[None, int, float, str, bytes, list["Value"]]

#: A value as the encoder takes it: besides the decoded types, ``bool`` (a
#: flag, sent as -1 or 0), ``bytearray`` and ``memoryview`` (binaries) and
#: tuples (arrays).
EncodableValue = Union[None, bool, int, float, str, bytes, bytearray, memoryview, Sequence["EncodableValue"]]
