"""The blocking client against a real tqserve (echo host) and against
scripted servers that misbehave."""

from __future__ import annotations

import re
import socket
import time
import unittest
from pathlib import Path

import tarquen
from support import UsesTqserve, read_frame, scripted_server
from values_check import ValueAssertions

# One value of every kind, each edge of the compact form among them.
EVERY_KIND: list[object] = [
    None, 0, 15, 16, -1, 127, 128, 255, 256, -129, 32768, 2**29 - 1, -(2**29),
    2**29, 2**31, 0.5, -1.25e-300, 1e300, float("inf"), "", " ", "a", "ab", "é" * 200,
    "x" * 300, "\udcff\udc80 bytes that are not UTF-8", b"", b"\x00\xff", b"\x00" * 1000,
    bytes(range(256)) * 4, [], [None] * 5, [None] * 300, [1, [2, [3, []]]], (4, 5),
]


def echoed(data: object, code: int, reply_number: int, number: int, name: str) -> list[object]:
    """What tqserve's echo host answers: [code, header as the listener
    filled it, data]."""
    return [code, [None, None, None, "127.0.0.1", reply_number, name, number], data]


class AgainstTqserve(UsesTqserve, ValueAssertions):
    def connect(self, **options: object) -> tarquen.Connection:
        return tarquen.connect("127.0.0.1", self.server.port, **options)

    def test_values_of_every_kind_come_back_through_the_echo_host(self) -> None:
        from test_codec import as_sent

        with self.connect(name="kinds", number=7) as server:
            for reply_number, value in enumerate(EVERY_KIND, start=1):
                with self.subTest(value=repr(value)[:40]):
                    got = server.request(value, code=12)
                    self.assertSameValue(got, echoed(as_sent(value), 12, reply_number, 7, "kinds"))
            everything = server.request(EVERY_KIND, header=["h", 1])
            self.assertSameValue(everything[2], as_sent(EVERY_KIND))
            self.assertEqual(everything[1][:3], ["h", 1, None])

    def test_pipelined_requests_are_matched_by_their_reply_tags(self) -> None:
        with self.connect() as server:
            sent = [server.send(n) for n in range(50)]
            # request() waits for its own answer; the ones before it are kept.
            self.assertEqual(server.request("last")[2], "last")
            answers = {r.reply_number: r.result for r in (server.receive() for _ in sent)}
            self.assertEqual(sorted(answers), sent)
            for n, reply_number in enumerate(sent):
                self.assertEqual(answers[reply_number][2], n)

    def test_a_value_of_no_wire_form_sends_nothing(self) -> None:
        with self.connect() as server:
            self.assertRaises(TypeError, server.request, {"no": "wire form"})
            self.assertRaises(ValueError, server.request, 1, code=2**31)
            self.assertEqual(server.request(5)[2], 5)

    def test_an_answer_above_the_frame_limit_is_refused(self) -> None:
        with self.connect(max_payload_bytes=1000) as server:
            with self.assertRaisesRegex(tarquen.FrameTooLarge, "more than the limit of 1000"):
                server.request(b"\x01\x02" * 1000)
            self.assertRaises(tarquen.FrameTooLarge, server.request, 1)

    def test_the_readme_example_runs(self) -> None:
        readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
        section = readme[readme.index("## Python clients") :]
        example = re.search(r"```python\n(.*?)```", section, re.DOTALL)
        assert example is not None, "README.md: no Python example under 'Python clients'"
        code = example[1].replace("5994", str(self.server.port))
        exec(compile(code, "README.md", "exec"), {})


class Failures(unittest.TestCase):
    def test_connection_refused_says_so(self) -> None:
        probe = socket.create_server(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        with self.assertRaisesRegex(tarquen.ConnectFailed, f"127.0.0.1 port {port}: connection refused"):
            tarquen.connect("127.0.0.1", port)

    def test_an_unresolvable_host_says_so_without_asking_dns(self) -> None:
        # A label longer than 63 characters is refused before any query.
        with self.assertRaisesRegex(tarquen.ConnectFailed, "host is unknown"):
            tarquen.connect("x" * 64 + ".invalid", 5994)

    def test_a_bad_client_number_is_refused_before_connecting(self) -> None:
        for number in (0, 2**29, -(2**29) - 1):
            self.assertRaisesRegex(ValueError, "client number", tarquen.connect, "127.0.0.1", 1, number=number)

    def test_a_server_that_closes_mid_answer(self) -> None:
        def half_an_answer(connection: socket.socket) -> None:
            read_frame(connection)  # hello
            read_frame(connection)  # request
            connection.sendall(b"\x00\x00\x00\x10\x28\x1d\x57")

        with scripted_server(half_an_answer) as port:
            server = tarquen.connect("127.0.0.1", port)
            with self.assertRaisesRegex(
                tarquen.ConnectionClosed, r"closed the connection in the middle of a frame \(7 of its 20 bytes\)"
            ):
                server.request("ping")
            self.assertRaises(tarquen.ConnectionClosed, server.request, "again")
            server.close()

    def test_a_silent_server_times_out_and_the_late_answer_is_dropped(self) -> None:
        def late(connection: socket.socket) -> None:
            read_frame(connection)
            first = read_frame(connection)
            second = read_frame(connection)
            for request in (first, second):
                reply_tag = tarquen.decode(request[4:])[1][1]
                connection.sendall(tarquen_frame([87, [87, reply_tag, f"late {reply_tag[1]}"], None]))

        with scripted_server(late) as port, tarquen.connect("127.0.0.1", port, timeout=1.0) as server:
            start = time.monotonic()
            self.assertRaisesRegex(tarquen.Timeout, "within 1.0 s", server.request, "first")
            self.assertLess(time.monotonic() - start, 3)
            self.assertEqual(server.request("second"), "late 2")
            self.assertEqual(server.send("third"), 3)

    def test_an_answer_that_is_not_a_response(self) -> None:
        def wrong(connection: socket.socket) -> None:
            read_frame(connection)
            read_frame(connection)
            connection.sendall(tarquen_frame([1, "not a response", None]))
            read_frame(connection)

        with scripted_server(wrong) as port, tarquen.connect("127.0.0.1", port) as server:
            self.assertRaisesRegex(tarquen.ProtocolError, "not a response", server.request, 1)


def tarquen_frame(value: object) -> bytes:
    payload = tarquen.encode(value)
    return len(payload).to_bytes(4, "big") + payload


if __name__ == "__main__":
    unittest.main()
