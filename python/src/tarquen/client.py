"""The blocking client: one TCP connection to a listener."""

from __future__ import annotations

import os
import socket
import time
from types import TracebackType

from .errors import ConnectFailed, ConnectionClosed, Error, ProtocolError, Timeout
from .framing import FrameReader
from .limits import DEFAULT_MAX_PAYLOAD_BYTES, Limits
from .messages import ReplyNumbers, Response, check_client_number, hello_frame, read_response, request_frame
from .values import EncodableValue, Value

DEFAULT_PORT = 5994
DEFAULT_TIMEOUT = 10.0
DEFAULT_NAME = "python"
_RECEIVE_BYTES = 256 * 1024


def connect(
    host: str = "127.0.0.1",
    port: int = DEFAULT_PORT,
    *,
    name: str = DEFAULT_NAME,
    number: int = 1,
    timeout: float | None = DEFAULT_TIMEOUT,
    max_payload_bytes: int = DEFAULT_MAX_PAYLOAD_BYTES,
) -> Connection:
    """Connects to the listener at ``host`` and ``port`` and says hello with
    the client ``name`` and ``number`` (not 0, within -2**29..2**29-1).

    ``timeout`` bounds the connect and each answer, in seconds (None waits
    for ever); ``max_payload_bytes`` is the longest frame read from the
    server. Raises :class:`ConnectFailed` (refused, unreachable, a name that
    does not resolve) or :class:`Timeout`; ``ValueError`` for a bad number.
    """
    check_client_number(number)
    limits = Limits(max_payload_bytes=max_payload_bytes)
    where = f"{host} port {port}"
    try:
        sock = socket.create_connection((host, port), timeout=timeout)
    except socket.timeout:
        raise Timeout(f"cannot connect to {where}: no answer within {timeout} s") from None
    except (OSError, UnicodeError) as e:
        raise connect_failure(where, e) from None
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection = Connection(sock, where, limits, timeout)
    try:
        connection._send_frame(hello_frame(number, name))
    except BaseException:
        connection.close()
        raise
    return connection


def connect_failure(where: str, error: OSError | UnicodeError) -> ConnectFailed:
    """The error of a connect that failed, in words."""
    if isinstance(error, socket.gaierror):
        return ConnectFailed(f"cannot connect to {where}: the host is unknown ({error.strerror})")
    if isinstance(error, UnicodeError):
        return ConnectFailed(f"cannot connect to {where}: the host is unknown (not a valid host name)")
    reason = os.strerror(error.errno) if error.errno else str(error)
    return ConnectFailed(f"cannot connect to {where}: {reason.lower()}; start the server there or check host and port")


class Connection:
    """A connection that has said hello. :meth:`request` sends one request
    and waits for its answer; :meth:`send` and :meth:`receive` keep several
    in flight. A context manager: leaving the block closes it.

    One thread at a time. A time-out leaves the connection usable: the late
    answer is dropped when it comes. After the server closed the connection,
    or sent what is not a response, every call raises that error again.
    """

    def __init__(self, sock: socket.socket, where: str, limits: Limits, timeout: float | None) -> None:
        self._socket: socket.socket | None = sock
        self._where = where
        self._limits = limits
        self._timeout = timeout
        self._reader = FrameReader(limits.max_payload_bytes)
        self._reply_numbers = ReplyNumbers()
        # Responses that came while request() waited for another one.
        self._early: dict[int, Response] = {}
        # Reply numbers whose request() timed out: their answers are dropped.
        self._abandoned: set[int] = set()
        self._failure: Error | None = None

    def request(self, data: EncodableValue, code: int = 0, header: EncodableValue = None) -> Value:
        """Sends one request (command ``code``, ``header`` and ``data``) and
        returns the result of its response, matched by the reply tag.
        Responses to earlier :meth:`send` calls that come first are kept for
        :meth:`receive`. Raises :class:`Timeout`, :class:`ConnectionClosed`,
        :class:`~tarquen.ProtocolError`; ``TypeError`` or ``ValueError`` for
        data or header of no wire form (nothing is sent then)."""
        reply_number = self.send(data, code, header)
        deadline = self._deadline()
        while True:
            try:
                response = self._next_response(deadline)
            except Timeout:
                self._abandoned.add(reply_number)
                raise
            if response.reply_number == reply_number:
                return response.result
            self._early[response.reply_number] = response

    def send(self, data: EncodableValue, code: int = 0, header: EncodableValue = None) -> int:
        """Sends one request and returns its reply number, which the
        :class:`Response` that :meth:`receive` gives for it carries."""
        self._check_open()
        reply_number = self._reply_numbers.next()
        self._send_frame(request_frame(reply_number, data, code, header))
        return reply_number

    def receive(self) -> Response:
        """The next response, in the order the server sent them (a server
        answers in the order its requests finish)."""
        self._check_open()
        if self._early:
            first = next(iter(self._early))
            return self._early.pop(first)
        return self._next_response(self._deadline())

    def close(self) -> None:
        """Closes the connection; closing again does nothing."""
        if self._socket is not None:
            self._socket.close()
            self._socket = None
        if self._failure is None:
            self._failure = ConnectionClosed(f"the connection to {self._where} was closed here")

    def __enter__(self) -> Connection:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def _check_open(self) -> None:
        if self._failure is not None:
            raise self._failure

    def _deadline(self) -> float | None:
        return None if self._timeout is None else time.monotonic() + self._timeout

    def _fail(self, failure: Error) -> Error:
        """Ends the connection with failure, which every later call raises."""
        self._failure = failure
        if self._socket is not None:
            self._socket.close()
            self._socket = None
        return failure

    def _send_frame(self, frame: bytes) -> None:
        assert self._socket is not None
        self._socket.settimeout(self._timeout)
        try:
            self._socket.sendall(frame)
        except socket.timeout:
            raise self._fail(
                Timeout(f"{self._where} took no more bytes within {self._timeout} s")
            ) from None
        except OSError as e:
            raise self._fail(
                ConnectionClosed(f"the server at {self._where} closed the connection ({e.strerror})")
            ) from None

    def _next_response(self, deadline: float | None) -> Response:
        """The next response that is not of an abandoned request."""
        while True:
            payload = self._next_payload(deadline)
            try:
                response = read_response(payload, self._limits)
            except ProtocolError as e:
                raise self._fail(e) from None
            if response.reply_number not in self._abandoned:
                return response
            self._abandoned.discard(response.reply_number)

    def _next_payload(self, deadline: float | None) -> bytes:
        self._check_open()
        assert self._socket is not None
        reader = self._reader
        while True:
            try:
                payload = reader.next_payload()
            except Error as e:
                raise self._fail(e) from None
            if payload is not None:
                return payload
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Timeout(f"no answer from {self._where} within {self._timeout} s")
                self._socket.settimeout(left)
            else:
                self._socket.settimeout(None)
            try:
                received = self._socket.recv(_RECEIVE_BYTES)
            except socket.timeout:
                raise Timeout(f"no answer from {self._where} within {self._timeout} s") from None
            except OSError as e:
                raise self._fail(
                    ConnectionClosed(f"the connection to {self._where} failed: {e.strerror}")
                ) from None
            if not received:
                raise self._fail(
                    ConnectionClosed(
                        f"the server at {self._where} closed the connection{reader.partial()}"
                    )
                )
            reader.feed(received)
