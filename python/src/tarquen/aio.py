"""The asyncio client: one connection with many requests in flight."""

from __future__ import annotations

import asyncio
import socket
from types import TracebackType

from .client import DEFAULT_NAME, DEFAULT_PORT, DEFAULT_TIMEOUT, connect_failure
from .errors import ConnectionClosed, Error, ProtocolError, Timeout
from .framing import FrameReader
from .limits import DEFAULT_MAX_PAYLOAD_BYTES, Limits
from .messages import ReplyNumbers, Response, check_client_number, hello_frame, read_response, request_frame
from .values import EncodableValue, Value

_RECEIVE_BYTES = 256 * 1024


async def open_connection(
    host: str = "127.0.0.1",
    port: int = DEFAULT_PORT,
    *,
    name: str = DEFAULT_NAME,
    number: int = 1,
    timeout: float | None = DEFAULT_TIMEOUT,
    max_payload_bytes: int = DEFAULT_MAX_PAYLOAD_BYTES,
) -> AsyncConnection:
    """Connects and says hello as :func:`tarquen.connect` does, for asyncio.
    Raises :class:`ConnectFailed` or :class:`Timeout`."""
    check_client_number(number)
    limits = Limits(max_payload_bytes=max_payload_bytes)
    where = f"{host} port {port}"
    try:
        async with asyncio.timeout(timeout):
            reader, writer = await asyncio.open_connection(host, port)
    except TimeoutError:
        raise Timeout(f"cannot connect to {where}: no answer within {timeout} s") from None
    except (OSError, UnicodeError) as e:
        raise connect_failure(where, e) from None
    connection = AsyncConnection(reader, writer, where, limits, timeout)
    writer.write(hello_frame(number, name))
    return connection


class AsyncConnection:
    """A connection that has said hello. Any number of tasks may await
    :meth:`request` at once: each request is answered by the response that
    carries its reply tag, whatever order the server answers in. An async
    context manager: leaving the block closes it.

    Belongs to one event loop. A time-out ends only the request it hit (its
    late answer is dropped); a server that closes, or sends what is not a
    response, fails every request in flight and every later one.
    """

    def __init__(
        self,
        reader: asyncio.StreamReader,
        writer: asyncio.StreamWriter,
        where: str,
        limits: Limits,
        timeout: float | None,
    ) -> None:
        self._reader = reader
        self._writer = writer
        self._where = where
        self._limits = limits
        self._timeout = timeout
        self._reply_numbers = ReplyNumbers()
        self._waiting: dict[int, asyncio.Future[Value]] = {}
        self._abandoned: set[int] = set()
        self._failure: Error | None = None
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._receiving = asyncio.get_running_loop().create_task(self._receive_responses())

    async def request(self, data: EncodableValue, code: int = 0, header: EncodableValue = None) -> Value:
        """Sends one request (command ``code``, ``header`` and ``data``) and
        returns the result of its response. Raises :class:`Timeout`,
        :class:`ConnectionClosed`, :class:`~tarquen.ProtocolError`;
        ``TypeError`` or ``ValueError`` for data or header of no wire form
        (nothing is sent then)."""
        if self._failure is not None:
            raise self._failure
        reply_number = self._reply_numbers.next()
        frame = request_frame(reply_number, data, code, header)
        answer: asyncio.Future[Value] = asyncio.get_running_loop().create_future()
        self._waiting[reply_number] = answer
        try:
            async with asyncio.timeout(self._timeout):
                # A frame is written whole before another task's starts.
                self._writer.write(frame)
                await self._writer.drain()
                return await answer
        except TimeoutError:
            if not answer.done():
                self._abandoned.add(reply_number)
            raise Timeout(f"no answer from {self._where} within {self._timeout} s") from None
        except ConnectionError as e:
            if isinstance(e, Error):
                raise
            raise self._fail(
                ConnectionClosed(f"the server at {self._where} closed the connection ({e})")
            ) from None
        finally:
            self._waiting.pop(reply_number, None)

    async def close(self) -> None:
        """Closes the connection; requests in flight fail with
        :class:`ConnectionClosed`. Closing again does nothing."""
        if self._failure is None:
            self._fail(ConnectionClosed(f"the connection to {self._where} was closed here"))
        self._receiving.cancel()
        self._writer.close()
        try:
            await self._writer.wait_closed()
        except OSError:
            pass  # the server had closed it already

    async def __aenter__(self) -> AsyncConnection:
        return self

    async def __aexit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        await self.close()

    def _fail(self, failure: Error) -> Error:
        """Fails every request in flight and every later one with failure."""
        if self._failure is None:
            self._failure = failure
            self._writer.close()
        for answer in self._waiting.values():
            if not answer.done():
                answer.set_exception(self._failure)
        return self._failure

    async def _receive_responses(self) -> None:
        frames = FrameReader(self._limits.max_payload_bytes)
        try:
            while True:
                received = await self._reader.read(_RECEIVE_BYTES)
                if not received:
                    raise ConnectionClosed(
                        f"the server at {self._where} closed the connection{frames.partial()}"
                    )
                frames.feed(received)
                while (payload := frames.next_payload()) is not None:
                    self._deliver(read_response(payload, self._limits))
        except Error as e:
            self._fail(e)
        except OSError as e:
            self._fail(ConnectionClosed(f"the connection to {self._where} failed: {e.strerror}"))

    def _deliver(self, response: Response) -> None:
        reply_number = response.reply_number
        if reply_number in self._abandoned:
            self._abandoned.discard(reply_number)
            return
        answer = self._waiting.get(reply_number)
        if answer is None:
            raise ProtocolError(
                f"the server answered reply number {reply_number}, which no request in "
                "flight has"
            )
        if not answer.done():
            answer.set_result(response.result)
