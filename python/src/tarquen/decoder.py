"""The value decoder: a payload of either wire form (freely mixed) to a value.

It reads as the C++ decoder (``wire/decoder.cc``) reads, byte for byte, and
applies the same limits: no field is read past the payload, no count or
length is taken that the bytes left cannot hold (128 slots per byte for an
array, since one run pair stands for up to 256 empty slots; 255 bytes per
pair for a packed binary), the decoded size is counted against a budget
before each block is made, and arrays nest at most ``max_depth`` deep. The
decoder keeps its own stack of open arrays, so a deep payload never
recurses.
"""

from __future__ import annotations

import struct
from typing import Any, Callable

from .errors import DecodeError
from .limits import Limits
from .number_text import parse_number
from .values import Value

_DEFAULT_LIMITS = Limits()

_IMMEDIATE_MIN = -536870912
_IMMEDIATE_MAX = 536870911
_MOST_SLOTS_PER_BYTE = 128
_MOST_BYTES_PER_PAIR = 255
_MAX_NUMBER_TEXT = 99
_MAX_BLOCK_BYTES = 0x7FFFFFFF
_MAX_STRING_LENGTH = _MAX_BLOCK_BYTES - 3
_MAX_BINARY_LENGTH = _MAX_BLOCK_BYTES - 8
_MAX_UNFILLED_BINARY_LENGTH = _MAX_BINARY_LENGTH - 8
_MAX_ARRAY_COUNT = (_MAX_BLOCK_BYTES - 8) // 8

# What the C++ decoder counts for each block it makes: a string's kind and
# zero byte besides its characters, a binary's kind and length besides its
# bytes, an array's kind and count and 8 bytes a slot, a double block.
_STRING_BYTES = 3
_BINARY_BYTES = 8
_ARRAY_BYTES = 8
_SLOT_BYTES = 8
_DOUBLE_BYTES = 16

_TAG_RUN = 42
_UNDERSCORE = 0x5F

_int32 = struct.Struct(">i").unpack_from
_int16 = struct.Struct(">h").unpack_from
_two_int32 = struct.Struct(">ii").unpack_from
_SINGLE_BYTES = [bytes((b,)) for b in range(256)]


def _text(raw: bytes) -> str:
    """A string's characters: up to a zero byte, UTF-8 where they are."""
    if 0 in raw:
        raw = raw[: raw.index(0)]
    return raw.decode("utf-8", "surrogateescape")


# The strings of one character, by their byte.
_CHARACTERS = [_text(bytes((b,))) for b in range(256)]


def decode(payload: bytes | bytearray | memoryview, limits: Limits | None = None) -> Value:
    """The value whose wire form starts at ``payload[0]``; bytes after it are
    ignored.

    Integers come back as ``int``, doubles as ``float`` (an integral one in
    -2**29..2**29-1 as ``int``, as the value model has it), strings as
    ``str`` (UTF-8, with ``surrogateescape`` for bytes that are not, so that
    they go back unchanged; a string ends at a zero byte, as on the C++
    side), binaries as ``bytes``, arrays as ``list`` and the empty value as
    ``None``.

    Raises :class:`DecodeError` when the payload ends inside a value or
    breaks ``limits`` (by default those of a 64 MiB frame); nothing of what
    was built is kept. ``TypeError`` for a payload that is not bytes-like.
    Thread safe.
    """
    data = payload if payload.__class__ is bytes else memoryview(payload).tobytes()
    limits = limits or _DEFAULT_LIMITS
    at = 0
    try:
        value: Value = _decode(data, limits.decoded_budget, limits.max_depth)
        return value
    except _CutShort as e:
        at = e.at
    except (IndexError, struct.error):
        at = -1
    where = f" at byte {at}" if at >= 0 else ""
    raise DecodeError(f"payload of {len(data)} bytes ends inside a value{where}") from None


def unpack_binary(pairs: bytes, length: int) -> bytes | None:
    """The ``length`` bytes that (count, byte) pairs expand to, zeros after
    the last pair; None when the pairs are of odd length or expand past
    ``length``."""
    if len(pairs) % 2 != 0:
        return None
    counts = pairs[0::2]
    total = sum(counts)
    if total > length:
        return None
    single = _SINGLE_BYTES
    parts = [single[b] * c for c, b in zip(counts, pairs[1::2])]
    parts.append(bytes(length - total))
    return b"".join(parts)


class _CutShort(Exception):
    """A field runs past the payload's end; at is its value's tag."""

    def __init__(self, at: int) -> None:
        self.at = at


def _fail(data: bytes, at: int, what: str) -> DecodeError:
    return DecodeError(f"payload of {len(data)} bytes: {what} at byte {at}")


def _over_budget(data: bytes, at: int) -> DecodeError:
    return _fail(data, at, "the decoded tree passes the limit of the decoded size")


def _number(x: float) -> int | float:
    """A double as the value model keeps it: integral ones in range are integers."""
    if x.is_integer() and _IMMEDIATE_MIN <= x <= _IMMEDIATE_MAX:
        return int(x)
    return x


def _decode(data: bytes, budget: int, max_depth: int) -> Any:
    """The main loop. The commonest tags are read here; the others by the
    readers of _RARE_READERS. A run pair may stand for more empty slots than
    its array has left: the rest fill the following slots of the enclosing
    arrays. The C++ decoder counts such a pair down in the payload; here
    run_at and run_left remember the one pair that can be part-used, the
    one the position stays on."""
    end = len(data)
    pos = 0
    run_at = -1
    run_left = 0
    # The arrays being filled around the current one, each with its next
    # slot and its count; depth counts them and the current one. An array's
    # slots are made once its count has passed the limits, as the C++
    # decoder makes them, all empty: a run pair only moves past its slots.
    open_arrays: list[tuple[list[Any], int, int]] = []
    current: list[Any] | None = None
    index = 0
    count = 0
    depth = 0
    while True:
        at = pos
        tag = data[at]
        pos = at + 1
        if tag == _TAG_RUN or tag == 0:
            # A run pair (tag byte, or tag word 00 .. .. 2A) and its count.
            count_at = at + 1 if tag == _TAG_RUN else at + 4
            if count_at < end and (tag == _TAG_RUN or data[at + 3] == _TAG_RUN):
                if current is None:
                    # A pair read as a value stands for one empty value.
                    return None
                slots = run_left if run_at == count_at - 1 else data[count_at] or 256
                left = count - index
                taken = slots if slots < left else left
                index += taken
                if taken == slots:
                    run_at = -1
                    pos = count_at + 1
                else:
                    # Stays on the pair: its tag byte, or a tag word's last byte.
                    run_at = pos = count_at - 1
                    run_left = slots - taken
                while index == count:
                    depth -= 1
                    value: Any = current
                    if not open_arrays:
                        return value
                    current, index, count = open_arrays.pop()
                    current[index] = value
                    index += 1
                continue
            if tag == _TAG_RUN:
                raise _CutShort(at)
            if end - at < 4:
                raise _CutShort(at)
            tag = data[at + 3]
            pos = at + 4
            if tag == _TAG_RUN:
                raise _CutShort(at)
        if 8 <= tag <= 23:
            value = tag - 8
        elif tag == 34:
            n = data[pos]
            pos += 1
            stop = pos + n
            if stop > end:
                raise _CutShort(at)
            budget -= _STRING_BYTES + n
            if budget < 0:
                raise _over_budget(data, at)
            raw = data[pos:stop]
            pos = stop
            value = _text(raw) if 0 in raw else raw.decode("utf-8", "surrogateescape")
        elif tag == 36:
            n = data[pos]
            if n > _MAX_NUMBER_TEXT:
                raise _fail(data, at, f"a number text of {n} characters")
            pos += 1
            stop = pos + n
            if stop > end:
                raise _CutShort(at)
            budget -= _DOUBLE_BYTES
            if budget < 0:
                raise _over_budget(data, at)
            raw = data[pos:stop]
            pos = stop
            try:
                x = float(raw) if _UNDERSCORE not in raw else parse_number(raw)
            except ValueError:
                x = parse_number(raw)
            if x.is_integer() and _IMMEDIATE_MIN <= x <= _IMMEDIATE_MAX:
                value = int(x)
                budget += _DOUBLE_BYTES
            else:
                value = x
        elif 37 <= tag <= 41 or tag == 33 or tag == 4:
            if tag == 33:
                slots = data[pos]
                pos += 1
            elif tag == 4:
                slots = _int32(data, pos)[0]
                pos += 4
            else:
                slots = tag - 37
            if slots < 0 or slots > _MAX_ARRAY_COUNT:
                raise _fail(data, at, f"an array of {slots} slots")
            if slots > _MOST_SLOTS_PER_BYTE * (end - pos):
                raise _fail(
                    data, at, f"an array of {slots} slots that the {end - pos} bytes left cannot hold"
                )
            if depth >= max_depth:
                raise _fail(data, at, f"arrays nested deeper than {max_depth}")
            budget -= _ARRAY_BYTES + _SLOT_BYTES * slots
            if budget < 0:
                raise _over_budget(data, at)
            if slots > 0:
                if current is not None:
                    open_arrays.append((current, index, count))
                current = [None] * slots
                index = 0
                count = slots
                depth += 1
                continue
            value = []
        elif tag == 1:
            value = _int32(data, pos)[0]
            pos += 4
            if not _IMMEDIATE_MIN <= value <= _IMMEDIATE_MAX:
                # Outside the immediate range an integer is a double block.
                budget -= _DOUBLE_BYTES
                if budget < 0:
                    raise _over_budget(data, at)
                value = float(value)
        elif tag == 29:
            value = data[pos]
            if value > 127:
                value -= 256
            pos += 1
        elif tag == 30:
            value = _int16(data, pos)[0]
            pos += 2
        elif tag == 35:
            budget -= _STRING_BYTES + 1
            if budget < 0:
                raise _over_budget(data, at)
            value = _CHARACTERS[data[pos]]
            pos += 1
        else:
            reader = _RARE_READERS.get(tag)
            if reader is None:
                # 6 and 7 are the empty value; unknown tags read as empty too.
                value = None
            else:
                value, pos, budget = reader(data, pos, at, budget)
        if current is None:
            return value
        current[index] = value
        index += 1
        while index == count:
            depth -= 1
            value = current
            if not open_arrays:
                return value
            current, index, count = open_arrays.pop()
            current[index] = value
            index += 1


# The readers of the other tags: each takes the payload, the position after
# the tag, the tag's position and the budget left, and gives the value, the
# position after it and the budget left.
_Reader = Callable[[bytes, int, int, int], "tuple[Any, int, int]"]


def _spend(data: bytes, at: int, budget: int, nbytes: int) -> int:
    budget -= nbytes
    if budget < 0:
        raise _over_budget(data, at)
    return budget


def _take(data: bytes, pos: int, n: int, at: int) -> bytes:
    """The n bytes at pos; n must be 0 or more and within the payload."""
    if n < 0 or pos + n > len(data):
        raise _CutShort(at)
    return data[pos : pos + n]


def _string(data: bytes, at: int, budget: int, raw: bytes) -> tuple[str, int]:
    n = len(raw)
    if n > _MAX_STRING_LENGTH:
        raise _fail(data, at, f"a string of {n} characters")
    return _text(raw), _spend(data, at, budget, _STRING_BYTES + n)


def _double(data: bytes, at: int, budget: int, x: float) -> tuple[int | float, int]:
    # The double block is counted before it is known whether one is made.
    budget = _spend(data, at, budget, _DOUBLE_BYTES)
    value = _number(x)
    return value, budget + _DOUBLE_BYTES if value.__class__ is int else budget


def _read_long_string(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    # The field counts the characters and the zero byte the writer sends.
    m = _int32(data, pos)[0]
    pos += 4
    field = _take(data, pos, m, at)
    value, budget = _string(data, at, budget, field[: m - 1] if m > 0 else b"")
    return value, pos + m, budget


def _read_binary(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    n = _int32(data, pos)[0]
    pos += 4
    raw = _take(data, pos, n, at)
    if n > _MAX_BINARY_LENGTH:
        raise _fail(data, at, f"a binary of {n} bytes")
    return raw, pos + n, _spend(data, at, budget, _BINARY_BYTES + n)


def _read_long_number(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    m = _int32(data, pos)[0]
    pos += 4
    if m == 0:
        value, budget = _double(data, at, budget, 0.0)
        return value, pos, budget
    if m > _MAX_NUMBER_TEXT + 1:
        raise _fail(data, at, f"a number text of {m} bytes")
    # The text ends before the field's last byte, whatever that byte holds.
    field = _take(data, pos, m, at)
    value, budget = _double(data, at, budget, parse_number(field[: m - 1]))
    return value, pos + m, budget


def _read_empty_string(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    value, budget = _string(data, at, budget, b"")
    return value, pos, budget


def _read_space(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    value, budget = _string(data, at, budget, b" ")
    return value, pos, budget


def _read_packed_binary(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    n, p = _two_int32(data, pos)
    pos += 8
    pairs = _take(data, pos, p, at)
    if n > _MOST_BYTES_PER_PAIR * (p // 2):
        raise _fail(data, at, f"a packed binary of {n} bytes from {p} bytes of pairs")
    if n < 0 or n > _MAX_UNFILLED_BINARY_LENGTH:
        raise _fail(data, at, f"a packed binary of {n} bytes")
    budget = _spend(data, at, budget, _BINARY_BYTES + n)
    expanded = unpack_binary(pairs, n)
    if expanded is None:
        raise _fail(data, at, f"packed pairs that do not make {n} bytes")
    return expanded, pos + p, budget


def _wide_string(data: bytes, pos: int, at: int, budget: int, n: int) -> tuple[Any, int, int]:
    """n big-endian two-byte characters, of which the low byte is kept."""
    if n < 0 or n > (len(data) - pos) // 2:
        raise _CutShort(at)
    value, budget = _string(data, at, budget, data[pos + 1 : pos + 2 * n : 2])
    return value, pos + 2 * n, budget


def _read_wide_string(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    return _wide_string(data, pos + 4, at, budget, _int32(data, pos)[0])


def _read_short_wide_string(data: bytes, pos: int, at: int, budget: int) -> tuple[Any, int, int]:
    return _wide_string(data, pos + 1, at, budget, data[pos])


def _constant(n: int) -> _Reader:
    return lambda data, pos, at, budget: (n, pos, budget)


_RARE_READERS: dict[int, _Reader] = {
    2: _read_long_string,
    3: _read_binary,
    5: _read_long_number,
    24: _constant(-1),
    25: _constant(127),
    26: _constant(128),
    27: _constant(256),
    28: _constant(255),
    31: _read_empty_string,
    32: _read_space,
    43: _read_packed_binary,
    44: _read_wide_string,
    45: _read_short_wide_string,
}
