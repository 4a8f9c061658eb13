"""The exceptions of the package: every one is a :class:`Error`.

Each message says what happened in words, and what to do where there is
something to do.
"""


class Error(Exception):
    """Base of every error this package raises."""


class DecodeError(Error, ValueError):
    """A payload does not decode: it ends inside a value, or a count, a
    length, the nesting depth or the decoded size breaks the limits."""


class ProtocolError(Error):
    """The peer sent something that is not what the protocol has it send:
    a frame that does not decode, or an answer that is not a response."""


class FrameTooLarge(ProtocolError):
    """The peer announced a frame longer than the connection's limit (or a
    negative length); nothing was allocated for it."""


class ConnectFailed(Error, ConnectionError):
    """The connection could not be made (refused, unreachable, a host name
    that does not resolve)."""


class ConnectionClosed(Error, ConnectionError):
    """The server closed the connection, or it was closed here, before an
    answer came."""


class Timeout(Error, TimeoutError):
    """No answer came within the connection's time-out."""


class RegistryError(Error, LookupError):
    """The server registry cannot be read, or has no usable record of the
    server name."""
