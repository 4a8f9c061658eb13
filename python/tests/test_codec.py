"""The codec against the byte examples the C++ tests pin (the shared vectors
file), numbers against the C library, and random trees in both forms."""

from __future__ import annotations

import ctypes
import math
import random
import struct
import subprocess
import unittest

import tarquen
import vectors
from tarquen.decoder import unpack_binary
from support import built_program
from tarquen.number_text import format_number, parse_number
from values_check import ValueAssertions

VECTORS = vectors.load()


def described(t: object) -> str:
    return vectors.text(t)[:60]


class SharedVectors(ValueAssertions):
    def test_decodes_each_value_byte_for_byte(self) -> None:
        groups = [VECTORS["decode"], VECTORS["run_pairs_count_down"], VECTORS["limits_inclusive"]]
        for group in groups:
            for name, case in vectors.cases(group):
                hex_text, value = case[0], case[1]
                with self.subTest(name, bytes=described(hex_text)):
                    got = tarquen.decode(vectors.hex_bytes(hex_text))
                    self.assertSameValue(got, vectors.value(value), described(hex_text))

    def test_encodes_each_value_byte_for_byte(self) -> None:
        for name, (value, form, hex_text) in vectors.cases(VECTORS["encode"]):
            with self.subTest(name, value=described(value), form=form):
                got = tarquen.encode(vectors.value(value), compact=form == "compact")
                self.assertEqual(got.hex(" ").upper(), vectors.text(hex_text).upper())

    def test_refuses_every_malformed_payload(self) -> None:
        for name, hex_text in vectors.cases(VECTORS["malformed"]):
            with self.subTest(name, bytes=described(hex_text)):
                with self.assertRaises(tarquen.DecodeError):
                    tarquen.decode(vectors.hex_bytes(hex_text))

    def test_counts_that_the_bytes_left_cannot_hold_are_refused(self) -> None:
        for _, (what, hex_text, slots) in vectors.cases(VECTORS["counts_before_allocating"]):
            with self.subTest(what):
                payload = vectors.hex_bytes(hex_text)
                if slots < 0:
                    self.assertRaises(tarquen.DecodeError, tarquen.decode, payload)
                else:
                    self.assertEqual(len(tarquen.decode(payload)), slots)

    def test_unpacks_pairs_as_the_cpp_decoder_does(self) -> None:
        for _, (pairs, length, expected) in vectors.cases(VECTORS["unpack_pairs"]):
            with self.subTest(pairs=pairs, length=length):
                want = None if expected is None else vectors.hex_bytes(expected)
                self.assertEqual(unpack_binary(vectors.hex_bytes(pairs), length), want)


_LIBC = ctypes.CDLL(None)
_LIBC.strtod.restype = ctypes.c_double
_LIBC.strtod.argtypes = [ctypes.c_char_p, ctypes.c_void_p]


def strtod(text: bytes) -> float:
    return _LIBC.strtod(text, None)


def printf15(x: float) -> bytes:
    buffer = ctypes.create_string_buffer(64)
    _LIBC.snprintf(buffer, 64, b"%.15g", ctypes.c_double(x))
    return buffer.value


def same_double(a: float, b: float) -> bool:
    return (math.isnan(a) and math.isnan(b)) or struct.pack("<d", a) == struct.pack("<d", b)


def draw_doubles(r: random.Random, count: int) -> list[float]:
    """Doubles of the shapes the C++ number-text tests draw: any bits, full
    precision, subnormals, short decimals and neighbours of powers of ten."""
    doubles = []
    for i in range(count):
        family = i % 5
        if family == 0:
            x = struct.unpack("<d", r.getrandbits(64).to_bytes(8, "little"))[0]
        elif family == 1:
            x = math.ldexp(1 + r.getrandbits(52) / 2**52, r.randint(-100, 100))
        elif family == 2:
            x = struct.unpack("<d", (r.getrandbits(52)).to_bytes(8, "little"))[0]
        elif family == 3:
            x = r.randint(-(10**9), 10**9) / 10 ** r.randrange(12)
        else:
            bits = struct.unpack("<Q", struct.pack("<d", 10.0 ** r.randint(-300, 300)))[0]
            x = struct.unpack("<d", struct.pack("<Q", bits + r.randint(-8, 8)))[0]
        doubles.append(-x if r.random() < 0.5 else x)
    return doubles


class NumberText(unittest.TestCase):
    def test_reads_the_shared_texts_as_the_c_library_does(self) -> None:
        for text in VECTORS["number_texts"]:
            raw = text.encode()
            with self.subTest(text=text):
                self.assertTrue(same_double(parse_number(raw), strtod(raw)), parse_number(raw))

    def test_a_zero_byte_ends_the_text(self) -> None:
        self.assertEqual(parse_number(b"12\x00345"), 12.0)
        self.assertEqual(parse_number(b" +7x"), 7.0)
        self.assertEqual(parse_number(b"1_000"), 1.0)  # Python's float() would take it

    def test_drawn_doubles_format_as_printf_and_read_back_as_the_c_library_does(self) -> None:
        r = random.Random(11)
        for x in draw_doubles(r, 30000) + [0.5, 2.5, 1e15, 1e-5, math.inf, -math.inf, math.nan]:
            text = printf15(x)
            self.assertEqual(format_number(x), text, repr(x))
            self.assertTrue(same_double(parse_number(text), strtod(text)), text)

    def test_texts_of_the_wire_characters_read_as_the_c_library_does(self) -> None:
        r = random.Random(14)
        alphabet = b"0123456789012345678900..eE+--x \x00in_\x0b\x1c\xa0"
        for _ in range(30000):
            text = bytes(r.choice(alphabet) for _ in range(r.randint(1, 26)))
            self.assertTrue(same_double(parse_number(text), strtod(text)), text)


def as_sent(value: object) -> object:
    """What comes back of a value: doubles rounded to 15 digits (integral
    ones in range as integers), integers outside the immediate range as
    doubles, flags as -1 and 0, tuples as lists, bytearrays as bytes."""
    if isinstance(value, bool):
        return -1 if value else 0
    if isinstance(value, int) and not -(2**29) <= value < 2**29:
        value = float(value)
    if isinstance(value, float):
        x = float(printf15(value))
        return int(x) if x.is_integer() and -(2**29) <= x < 2**29 else x
    if isinstance(value, (list, tuple)):
        return [as_sent(v) for v in value]
    if isinstance(value, bytearray):
        return bytes(value)
    return value


class TreeMaker:
    """Random trees of every kind, long arrays and runs of empty slots near
    the root, strings with bytes that are not UTF-8."""

    INTEGERS = [0, 15, 16, -1, -2, 127, 128, 255, 256, -128, -129, 32767, -32768, 32768,
                -32769, 2**29 - 1, -(2**29), 2**29, 2**31 - 1, -(2**31), 2**62]

    def __init__(self, seed: int) -> None:
        self.r = random.Random(seed)

    def tree(self, depth: int = 0) -> object:
        r = self.r
        kind = r.randrange(10 if depth < 4 else 8)
        if kind == 0:
            return None
        if kind == 1:
            return r.choice(self.INTEGERS) if r.random() < 0.5 else r.randint(-(2**31), 2**31)
        if kind == 2:
            return r.choice([r.uniform(-1e6, 1e6), math.ldexp(r.random(), r.randint(-100, 100)),
                             r.randrange(1000) + 0.5, float(r.randint(-5, 5)), r.random() < 0.5])
        if kind == 3:
            n = r.choice([0, 1, 2, 254, 255, 256, 300]) if r.random() < 0.3 else r.randrange(20)
            raw = bytes(r.choice(b" a\xc3\xa9\xff\x01") for _ in range(n))
            return raw.decode("utf-8", "surrogateescape")
        if kind == 4:
            n = r.randrange(2000) if r.random() < 0.3 else r.randrange(40)
            data = bytearray()
            while len(data) < n:
                data += bytes([r.randrange(4)]) * (1 + r.randrange(200))
            if r.random() < 0.5:
                data = bytearray(r.randbytes(n))
            return bytes(data[:n]) if r.random() < 0.8 else bytearray(data[:n])
        if kind in (5, 6, 7):
            return r.randrange(40) - 20
        n = r.choice([0, 4, 5, 127, 128, 255, 256, 300, 700]) if depth <= 1 and r.random() < 0.3 else r.randrange(12)
        items: list[object] = []
        while len(items) < n:
            if r.random() < 0.2:
                items += [None] * min(n - len(items), 1 + r.randrange(400))
            else:
                items.append(self.tree(depth + 1))
        return tuple(items) if r.random() < 0.2 else items


class RoundTrip(ValueAssertions):
    def test_random_trees_come_back_in_both_forms(self) -> None:
        maker = TreeMaker(2024)
        for round_number in range(300):
            tree = maker.tree()
            expected = as_sent(tree)
            for compact in (True, False):
                got = tarquen.decode(tarquen.encode(tree, compact))
                self.assertSameValue(got, expected, f"round {round_number} compact {compact}")

    def test_values_of_no_wire_form_are_refused_with_the_reason(self) -> None:
        cyclic: list[object] = []
        cyclic.append(cyclic)
        cases = [
            ({"a": 1}, TypeError, "dict has no wire form"),
            (object(), TypeError, "no wire form"),
            ("a\0b", ValueError, "zero character"),
            ("\ud800", ValueError, "UTF-8 cannot hold"),
            (2**1100, ValueError, "too large for a double"),
            (cyclic, ValueError, "deeper than 1024"),
        ]
        for value, error, words in cases:
            with self.subTest(words):
                with self.assertRaisesRegex(error, words):
                    tarquen.encode(value)

    def test_nesting_reaches_the_limit_without_recursion(self) -> None:
        deepest: object = 1
        for _ in range(1024):
            deepest = [deepest]
        back = tarquen.decode(tarquen.encode(deepest))
        for _ in range(1024):
            self.assertIsInstance(back, list)
            (back,) = back
        self.assertEqual(back, 1)
        self.assertRaises(ValueError, tarquen.encode, [deepest])


def describe(value: object) -> str:
    """A value as the C++ tests' DescribeValue writes it (tests/wire/value_text.h)."""
    if value is None:
        return "~"
    if isinstance(value, float):
        buffer = ctypes.create_string_buffer(64)
        _LIBC.snprintf(buffer, 64, b"%.17g", ctypes.c_double(value))
        return "d:" + buffer.value.decode()
    if isinstance(value, int):
        return str(value)
    if isinstance(value, bytes):
        return "b:" + value.hex().upper()
    if isinstance(value, list):
        return "[" + ",".join(describe(v) for v in value) + "]"
    assert isinstance(value, str)
    text = ""
    for b in value.encode("utf-8", "surrogateescape"):
        if b < 0x20 or b >= 0x7F:
            text += f"\\x{b:02X}"
        else:
            text += ("\\" if chr(b) in '"\\' else "") + chr(b)
    return '"' + text + '"'


class AgainstTheCppDecoder(unittest.TestCase):
    """Payloads of every shape, well-formed and not, read by both decoders:
    the same value, or both refuse."""

    def payloads(self) -> list[bytes]:
        r = random.Random(31)
        maker = TreeMaker(77)
        # Tag bytes of every kind, small counts, and the bytes of number texts.
        alphabet = bytes(range(0, 47)) + b"\x00\x00\x01\x02\x05\xff 0123456789.e-+x"
        payloads = []
        for round_number in range(6000):
            shape = round_number % 3
            if shape == 0:
                payload = bytes(r.choice(alphabet) for _ in range(r.randint(1, 48)))
            else:
                payload = bytearray(tarquen.encode(maker.tree(), compact=r.random() < 0.8))
                for _ in range(r.randint(1, 3)):
                    payload[r.randrange(len(payload))] = r.choice(alphabet)
                if shape == 2:
                    payload = payload[: r.randint(1, len(payload))]
                payload = bytes(payload)
            payloads.append(payload)
        return payloads

    def test_both_decoders_read_every_payload_alike(self) -> None:
        program = built_program("TQ_DESCRIBE_PAYLOADS", "tests/wire/describe_payloads")
        payloads = self.payloads()
        lines = "".join(p.hex() + "\n" for p in payloads)
        cpp = subprocess.run([str(program)], input=lines, capture_output=True, text=True,
                             timeout=120, check=True).stdout.splitlines()
        self.assertEqual(len(cpp), len(payloads))
        refused = 0
        for payload, expected in zip(payloads, cpp):
            try:
                got = describe(tarquen.decode(payload))
            except tarquen.DecodeError:
                got = "failed"
                refused += 1
            self.assertEqual(got, expected, payload.hex(" "))
        # Both kinds are well represented.
        self.assertGreater(refused, len(payloads) // 10)
        self.assertLess(refused, len(payloads) * 9 // 10)


if __name__ == "__main__":
    unittest.main()
