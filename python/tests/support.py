"""What the tests share: a real tqserve started on port 0 and ended by its
process id, and small scripted servers for what tqserve never does."""

from __future__ import annotations

import os
import select
import socket
import subprocess
import threading
from pathlib import Path
from typing import Callable, Iterator
import contextlib
import unittest

_SOURCE_ROOT = Path(__file__).resolve().parents[2]
PATIENCE = 10.0  # seconds any one step of a test may take


def built_program(variable: str, release_path: str) -> Path:
    """The program that environment variable names (CTest sets it to the
    build's), else the release build's; a test is skipped when neither is
    there."""
    named = os.environ.get(variable)
    path = Path(named) if named else _SOURCE_ROOT / "build" / "release" / release_path
    if not path.exists():
        if named:
            raise FileNotFoundError(f"{variable} names {path}, which does not exist")
        raise unittest.SkipTest(f"no {path}: build the release preset or set {variable}")
    return path


def tqserve_path() -> Path:
    return built_program("TQ_TQSERVE", "tools/tqserve")


class Tqserve:
    """A tqserve of the test's own, on 127.0.0.1 and a port the system chose."""

    def __init__(self, *options: str, port: int = 0) -> None:
        self.process = subprocess.Popen(
            [str(tqserve_path()), "--port", str(port), *options],
            stdout=subprocess.PIPE,
            text=True,
        )
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], PATIENCE)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("listening on port "):
            self.stop()
            raise RuntimeError(f"tqserve did not start: {line!r}")
        self.port = int(line.split()[-1])

    def stop(self) -> None:
        """Ends the server by its process id (SIGTERM stops it cleanly); its
        standard error goes to the test's."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()


class UsesTqserve:
    """A test class mixin: one tqserve for the class's tests, in cls.server."""

    server: Tqserve

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.server = Tqserve()
        cls.addClassCleanup(cls.server.stop)


def _receive_exactly(sock: socket.socket, n: int) -> bytes:
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_frame(sock: socket.socket) -> bytes:
    """One whole frame, length included; what came when the peer closed first."""
    prefix = _receive_exactly(sock, 4)
    if len(prefix) < 4:
        return prefix
    return prefix + _receive_exactly(sock, int.from_bytes(prefix, "big"))


@contextlib.contextmanager
def scripted_server(script: Callable[[socket.socket], None]) -> Iterator[int]:
    """A server on 127.0.0.1 that runs script on the first connection it
    accepts, then closes it. Yields its port."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(PATIENCE)
    failures: list[BaseException] = []

    def serve() -> None:
        try:
            connection, _ = listener.accept()
            with connection:
                connection.settimeout(PATIENCE)
                script(connection)
        except BaseException as e:  # reported by the test below
            failures.append(e)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield listener.getsockname()[1]
    finally:
        thread.join(PATIENCE)
        listener.close()
    if failures and not isinstance(failures[0], (socket.timeout, ConnectionError)):
        raise failures[0]
