"""The value encoder: a value to its wire form, compact or plain, byte for
byte as the C++ encoder (``wire/encoder.cc``) writes the same value."""

from __future__ import annotations

import struct
from itertools import accumulate
from operator import itemgetter
from typing import Any

from .limits import DEFAULT_MAX_DEPTH
from .number_text import format_number
from .values import EncodableValue

_IMMEDIATE_MIN = -536870912
_IMMEDIATE_MAX = 536870911
_MAX_STRING_LENGTH = 0x7FFFFFFF - 3
_MAX_BINARY_LENGTH = 0x7FFFFFFF - 8
_MAX_ARRAY_COUNT = (0x7FFFFFFF - 8) // 8

_ONE_BYTE_INTEGER_TAGS = {-1: 24, 127: 25, 128: 26, 256: 27, 255: 28}
_SHORTEST_RUN = 3
_LONGEST_PAIR = 127
# Every byte but zero, to a mark.
_NOT_ZERO = bytes([0] + [1] * 255)

_int32 = struct.Struct(">i").pack
_tag_and_int16 = struct.Struct(">Bh").pack
_tag_and_int32 = struct.Struct(">Bi").pack
_tag_and_two_int32 = struct.Struct(">Bii").pack
_word_and_int32 = struct.Struct(">ii").pack

# The kinds the encoder takes that are not arrays.
_SCALAR_KINDS = frozenset((int, str, float, bytes, bytearray, memoryview, bool))

_EMPTY_COMPACT = 6
_EMPTY_PLAIN = b"\0\0\0\x06"


def encode(value: EncodableValue, compact: bool = True) -> bytes:
    """The wire form of ``value`` (a payload, without the frame's length).

    ``compact`` writes the compact form, as the listener and the C++ client
    do; otherwise the plain form (tag words and 32-bit fields). Integers in
    -2**29..2**29-1 are integers, others travel as doubles; a float that is
    integral and in that range is the integer (the value model has no such
    double); doubles travel as 15 significant digits. ``True`` and ``False``
    are the flags -1 and 0. Strings are sent as UTF-8 (``surrogateescape``
    brings back bytes that a decoded string held).

    Raises ``TypeError`` for a value of no wire form, ``ValueError`` for a
    string with a zero character (the C++ side would end it there), a field
    too long for its 32-bit length, an integer too large for a double, or
    arrays nested deeper than 1024 (which every reader refuses; a list that
    contains itself ends there too).
    """
    out = bytearray()
    _Encoder(out, compact).run(value)
    return bytes(out)


def pack_binary(data: bytes) -> bytes | None:
    """The (count, byte) pairs, counts 1 to 127, that expand to ``data``;
    None when they would take more bytes than ``data`` itself."""
    n = len(data)
    if n == 0:
        return b""
    # A mark at each byte that starts a run: byte 0, and each that differs
    # from the one before (the XOR of the bytes and the bytes shifted by one
    # is not zero there). Counted and split at C speed, not byte by byte.
    marks = b"\x01"
    if n > 1:
        differences = int.from_bytes(data[1:], "big") ^ int.from_bytes(data[:-1], "big")
        marks += differences.to_bytes(n - 1, "big").translate(_NOT_ZERO)
    runs = marks.count(1)
    if 2 * runs > n:
        return None
    lengths = [len(zeros) + 1 for zeros in marks[1:].split(b"\x01")]
    starts = [0, *accumulate(lengths[:-1])]
    values = bytes(itemgetter(*starts)(data)) if runs > 1 else data[:1]
    if max(lengths) <= _LONGEST_PAIR:
        pairs = bytearray(2 * runs)
        pairs[0::2] = bytes(lengths)
        pairs[1::2] = values
        return bytes(pairs)
    split = bytearray()
    for run, byte in zip(lengths, values):
        while run > _LONGEST_PAIR:
            split += bytes((_LONGEST_PAIR, byte))
            run -= _LONGEST_PAIR
        split += bytes((run, byte))
        if len(split) > n:
            return None
    return bytes(split)


class _Encoder:
    def __init__(self, out: bytearray, compact: bool) -> None:
        self.out = out
        self.compact = compact

    def run(self, value: EncodableValue) -> None:
        out = self.out
        compact = self.compact
        # The arrays being written, each with its next index and whether its
        # empty slots go as run pairs; the root stands in a one-slot tuple.
        open_arrays: list[tuple[Any, int, int, bool]] = []
        items: Any = (value,)
        i = 0
        n = 1
        runs = False
        while True:
            if i == n:
                if not open_arrays:
                    return
                items, i, n, runs = open_arrays.pop()
                continue
            item = items[i]
            i += 1
            if item is None:
                if runs:
                    j = i
                    while j < n and items[j] is None:
                        j += 1
                    if j - i + 1 >= _SHORTEST_RUN:
                        self.empty_run(j - i + 1)
                        i = j
                        continue
                if compact:
                    out.append(_EMPTY_COMPACT)
                else:
                    out += _EMPTY_PLAIN
                continue
            kind = item.__class__
            if kind is int:
                self.integer(item)
            elif kind is str:
                self.string(item)
            elif kind is list or kind is tuple or (
                kind not in _SCALAR_KINDS and isinstance(item, (list, tuple))
            ):
                count = len(item)
                self.array_header(count, len(open_arrays))
                if count:
                    open_arrays.append((items, i, n, runs))
                    items, i, n, runs = item, 0, count, compact and count > 4
            elif kind is float:
                self.double(item)
            elif kind is bytes or kind is bytearray or kind is memoryview:
                self.binary(bytes(item))
            elif kind is bool:
                self.integer(-1 if item else 0)
            elif isinstance(item, int):
                self.integer(int(item))
            elif isinstance(item, float):
                self.double(float(item))
            elif isinstance(item, str):
                self.string(str(item))
            elif isinstance(item, (bytes, bytearray)):
                self.binary(bytes(item))
            else:
                raise TypeError(
                    f"a {kind.__name__} has no wire form: send None, int, float, str, bytes, "
                    "or a list or tuple of these"
                )

    def integer(self, n: int) -> None:
        if not _IMMEDIATE_MIN <= n <= _IMMEDIATE_MAX:
            try:
                x = float(n)
            except OverflowError:
                raise ValueError(f"the integer {n} is too large for a double") from None
            self.number_text(x)
            return
        out = self.out
        if not self.compact:
            out += _word_and_int32(1, n)
        elif 0 <= n <= 15:
            out.append(8 + n)
        elif n in _ONE_BYTE_INTEGER_TAGS:
            out.append(_ONE_BYTE_INTEGER_TAGS[n])
        elif -128 <= n <= 127:
            out += bytes((29, n & 0xFF))
        elif -32768 <= n <= 32767:
            out += _tag_and_int16(30, n)
        else:
            out += _tag_and_int32(1, n)

    def double(self, x: float) -> None:
        if x.is_integer() and _IMMEDIATE_MIN <= x <= _IMMEDIATE_MAX:
            self.integer(int(x))
        else:
            self.number_text(x)

    def number_text(self, x: float) -> None:
        text = format_number(x)
        if self.compact:
            self.out += bytes((36, len(text)))
            self.out += text
        else:
            self.long_text(5, text)

    def long_text(self, tag: int, text: bytes) -> None:
        """Plain-form tag word, then a 32-bit n + 1, the text and a zero byte."""
        self.out += _word_and_int32(tag, len(text) + 1)
        self.out += text
        self.out.append(0)

    def string(self, s: str) -> None:
        try:
            text = s.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError as e:
            raise ValueError(f"a string that UTF-8 cannot hold: {e.reason}") from None
        if b"\0" in text:
            raise ValueError("a string with a zero character: the C++ side ends it there; send bytes")
        n = len(text)
        if n > _MAX_STRING_LENGTH:
            raise ValueError(f"a string of {n} bytes, more than a string holds")
        out = self.out
        if not self.compact:
            self.long_text(2, text)
        elif n == 0:
            out.append(31)
        elif n == 1:
            if text == b" ":
                out.append(32)
            else:
                out.append(35)
                out += text
        elif n <= 255:
            out.append(34)
            out.append(n)
            out += text
        else:
            out += _tag_and_int32(2, n + 1)
            out += text
            out.append(0)

    def binary(self, data: bytes) -> None:
        n = len(data)
        if n > _MAX_BINARY_LENGTH:
            raise ValueError(f"a binary of {n} bytes, more than a binary holds")
        if self.compact:
            pairs = pack_binary(data)
            if pairs is not None:
                self.out += _tag_and_two_int32(43, n, len(pairs))
                self.out += pairs
                return
        # The raw form: a tag word in both forms.
        self.out += _word_and_int32(3, n)
        self.out += data

    def array_header(self, count: int, depth: int) -> None:
        if depth >= DEFAULT_MAX_DEPTH:
            raise ValueError(
                f"arrays nested deeper than {DEFAULT_MAX_DEPTH}, which no reader takes "
                "(or a list that contains itself)"
            )
        if count > _MAX_ARRAY_COUNT:
            raise ValueError(f"an array of {count} slots, more than an array holds")
        out = self.out
        if not self.compact:
            out += _word_and_int32(4, count)
        elif count <= 4:
            out.append(37 + count)
        elif count <= 255:
            out.append(33)
            out.append(count)
        else:
            out += _tag_and_int32(4, count)

    def empty_run(self, run: int) -> None:
        """Run pairs (42, k), k <= 127, for a run of 3 or more empty slots."""
        out = self.out
        while run > _LONGEST_PAIR:
            out.append(42)
            out.append(_LONGEST_PAIR)
            run -= _LONGEST_PAIR
        out.append(42)
        out.append(run)
