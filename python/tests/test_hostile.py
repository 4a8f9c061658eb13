"""Payloads a hostile or broken server may send: each is refused with
DecodeError at once, within the limits, without deep recursion."""

from __future__ import annotations

import random
import time
import unittest

import tarquen
from tarquen import Limits


def decode_time(payload: bytes, limits: Limits | None = None) -> float:
    """Seconds until the payload was refused; fails when it decodes."""
    start = time.perf_counter()
    try:
        tarquen.decode(payload, limits)
    except tarquen.DecodeError:
        return time.perf_counter() - start
    raise AssertionError("the payload decoded")


class HostilePayloads(unittest.TestCase):
    def test_decode_bombs_are_refused_at_once(self) -> None:
        pairs = b"\x2a\x00" * 4096
        bombs = {
            "an array claiming 2^31 - 1 slots": b"\x04\x7f\xff\xff\xff" + pairs,
            "an array of 2^27 slots from 2 MiB of run pairs (1 GiB of slots)":
                b"\x04\x08\x00\x00\x00" + b"\x2a\x00" * (1 << 20),
            "a packed binary claiming 2 GiB from two pairs": b"\x2b\x7f\xff\xff\xff\x00\x00\x00\x04\xff\x41\xff\x41",
            "a string claiming 2 GiB": b"\x02\x7f\xff\xff\xff" + b"x" * 100,
            "a million levels of arrays": b"\x26" * 1_000_000 + b"\x06",
            "a million arrays of 255 slots in one pair each": b"\x04\x00\x0f\x42\x40" + b"\x21\xff\x2a\x00" * 1000,
        }
        for what, payload in bombs.items():
            with self.subTest(what):
                self.assertLess(decode_time(payload), 0.5)

    def test_nesting_is_refused_past_the_limit_only(self) -> None:
        self.assertEqual(tarquen.decode(b"\x26" * 3 + b"\x09", Limits(max_depth=3)), [[[1]]])
        self.assertRaisesRegex(
            tarquen.DecodeError, "deeper than 3", tarquen.decode, b"\x26" * 4 + b"\x09", Limits(max_depth=3)
        )
        self.assertRaises(tarquen.DecodeError, tarquen.decode, b"\x26" * 1024 + b"\x25")
        deepest = tarquen.decode(b"\x26" * 1023 + b"\x25")
        for _ in range(1023):
            (deepest,) = deepest
        self.assertEqual(deepest, [])

    def test_decoded_size_stays_within_the_budget(self) -> None:
        # A million empty slots from 8 KiB of run pairs: 8 MiB of array.
        payload = b"\x04\x00\x10\x00\x00" + b"\x2a\x00" * 4096
        self.assertEqual(len(tarquen.decode(payload)), 1 << 20)
        self.assertRaisesRegex(
            tarquen.DecodeError, "decoded size", tarquen.decode, payload, Limits(max_decoded_bytes=8 << 20)
        )
        # The budget covers the whole tree: an array of 3 slots and two strings of 2.
        three = bytes.fromhex("28 22 02 61 62 22 02 63 64 09")
        exact = 8 + 3 * 8 + 2 * (3 + 2)
        self.assertEqual(tarquen.decode(three, Limits(max_decoded_bytes=exact)), ["ab", "cd", 1])
        self.assertRaises(tarquen.DecodeError, tarquen.decode, three, Limits(max_decoded_bytes=exact - 1))

    def test_the_default_budget_follows_the_frame_limit(self) -> None:
        # 4096 arrays of 256 empty slots: 8 MiB of slots from 28 KiB, over the
        # 4 MiB budget of a 256 KiB frame limit.
        payload = b"\x04\x00\x00\x10\x00" + b"\x04\x00\x00\x01\x00\x2a\x00" * 4096
        self.assertEqual(len(tarquen.decode(payload)), 4096)
        self.assertLess(decode_time(payload, Limits(max_payload_bytes=256 * 1024)), 0.5)

    def test_garbage_raises_decode_error_or_decodes(self) -> None:
        r = random.Random(5)
        valid = tarquen.encode([1, "text", [None] * 40, b"\x00" * 50, 2.5, [[-7, "x"], 300000]])
        for round_number in range(20000):
            if round_number % 2:
                payload = bytearray(valid)
                for _ in range(r.randint(1, 4)):
                    payload[r.randrange(len(payload))] = r.randrange(256)
                payload = payload[: r.randint(0, len(payload))]
            else:
                payload = bytearray(r.randbytes(r.randint(0, 40)))
            try:
                tarquen.decode(bytes(payload))
            except tarquen.DecodeError:
                pass


if __name__ == "__main__":
    unittest.main()
