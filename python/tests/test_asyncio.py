"""The asyncio client: many requests in flight on one connection."""

from __future__ import annotations

import asyncio
import socket
import unittest

import tarquen
from support import UsesTqserve, read_frame, scripted_server


class AsyncioClient(UsesTqserve, unittest.IsolatedAsyncioTestCase):
    async def test_many_requests_in_flight_each_get_their_own_answer(self) -> None:
        async with await tarquen.open_connection("127.0.0.1", self.server.port, number=3) as server:
            values = [[n, "x" * (n % 300), b"\x00" * n] for n in range(500)]
            results = await asyncio.gather(*(server.request(v, code=n) for n, v in enumerate(values)))
            for n, (value, result) in enumerate(zip(values, results)):
                self.assertEqual(result[0], n)
                self.assertEqual(result[2], value)
                self.assertEqual(result[1][6], 3)
            # The listener numbers each request's header by its reply tag.
            self.assertEqual(sorted(r[1][4] for r in results), list(range(1, 501)))

    async def test_a_server_that_closes_mid_answer_fails_every_request_in_flight(self) -> None:
        def half_an_answer(connection: socket.socket) -> None:
            read_frame(connection)
            for _ in range(3):
                read_frame(connection)
            connection.sendall(b"\x00\x00\x00\x10\x28")

        with scripted_server(half_an_answer) as port:
            server = await tarquen.open_connection("127.0.0.1", port)
            outcomes = await asyncio.gather(*(server.request(n) for n in range(3)), return_exceptions=True)
            for outcome in outcomes:
                self.assertIsInstance(outcome, tarquen.ConnectionClosed)
                self.assertIn("in the middle of a frame (5 of its 20 bytes)", str(outcome))
            with self.assertRaises(tarquen.ConnectionClosed):
                await server.request("after")
            await server.close()

    async def test_a_time_out_ends_only_its_own_request(self) -> None:
        def answers_the_second_only(connection: socket.socket) -> None:
            read_frame(connection)  # hello
            read_frame(connection)  # the first request, never answered
            second = read_frame(connection)
            tag = tarquen.decode(second[4:])[1][1]
            payload = tarquen.encode([87, [87, tag, "second"], None])
            connection.sendall(len(payload).to_bytes(4, "big") + payload)
            read_frame(connection)  # until the client closes

        with scripted_server(answers_the_second_only) as port:
            async with await tarquen.open_connection("127.0.0.1", port, timeout=1.0) as server:
                first = asyncio.ensure_future(server.request("first"))
                await asyncio.sleep(0)  # the first request goes out first
                second = await server.request("second")
                self.assertEqual(second, "second")
                with self.assertRaisesRegex(tarquen.Timeout, "within 1.0 s"):
                    await first

    async def test_connection_refused_says_so(self) -> None:
        probe = socket.create_server(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        with self.assertRaisesRegex(tarquen.ConnectFailed, "connection refused"):
            await tarquen.open_connection("127.0.0.1", port)


if __name__ == "__main__":
    unittest.main()
