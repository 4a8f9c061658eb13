"""A client for TarquenListener servers, in pure Python.

The wire codec (:func:`encode`, :func:`decode`), a blocking client
(:func:`connect`), its asyncio form (:func:`open_connection`) and the server
registry lookup (:func:`connect_by_name`, :func:`find_server`). Only the
standard library is needed; a PostgreSQL registry needs ``psycopg``.
"""

from .aio import AsyncConnection, open_connection
from .client import Connection, connect
from .decoder import decode
from .encoder import encode
from .errors import (
    ConnectFailed,
    ConnectionClosed,
    DecodeError,
    Error,
    FrameTooLarge,
    ProtocolError,
    RegistryError,
    Timeout,
)
from .limits import Limits
from .messages import Response
from .registry import connect_by_name, find_server
from .values import EncodableValue, Value

__all__ = [
    "AsyncConnection",
    "ConnectFailed",
    "Connection",
    "ConnectionClosed",
    "DecodeError",
    "EncodableValue",
    "Error",
    "FrameTooLarge",
    "Limits",
    "ProtocolError",
    "RegistryError",
    "Response",
    "Timeout",
    "Value",
    "connect",
    "connect_by_name",
    "decode",
    "encode",
    "find_server",
    "open_connection",
]

__version__ = "1.0.0"
