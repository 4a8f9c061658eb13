"""Frames on a byte stream: a 4-byte big-endian payload length, then the
payload. The reading side is kept apart from sockets, so that the blocking
and the asyncio connection share it."""

from __future__ import annotations

import struct

from .errors import FrameTooLarge, ProtocolError

_LENGTH = struct.Struct(">i")
PREFIX_BYTES = 4
_MOST_FRAME_PAYLOAD = 0x7FFFFFFF


def frame(payload: bytes) -> bytes:
    """``payload`` behind its length. Raises ``ValueError`` for a payload that
    a 32-bit length cannot announce."""
    if len(payload) > _MOST_FRAME_PAYLOAD:
        raise ValueError(f"a message of {len(payload)} bytes, more than a frame holds")
    return _LENGTH.pack(len(payload)) + payload


class FrameReader:
    """The bytes received and not yet taken as frames.

    Bytes are kept as they arrive, so an announced length is a limit to
    check, never a size allocated up front. One reader per stream; not
    thread safe.
    """

    def __init__(self, max_payload_bytes: int) -> None:
        self._max_payload_bytes = max_payload_bytes
        self._buffer = bytearray()

    def feed(self, data: bytes) -> None:
        """Adds received bytes."""
        self._buffer += data

    def next_payload(self) -> bytes | None:
        """The payload of the next frame once it is all there, else None.

        Raises :class:`FrameTooLarge` for a length above the limit or
        negative, and :class:`ProtocolError` for a frame of length 0 (which
        a listener reads as the end of the connection), as soon as the length
        is there."""
        buffer = self._buffer
        if len(buffer) < PREFIX_BYTES:
            return None
        (length,) = _LENGTH.unpack_from(buffer)
        if length < 0 or length > self._max_payload_bytes:
            announced = length if length >= 0 else length + 2**32
            raise FrameTooLarge(
                f"the server announced a frame of {announced} bytes, more than the limit of "
                f"{self._max_payload_bytes}; raise max_payload_bytes if it is meant"
            )
        if length == 0:
            raise ProtocolError("the server sent a frame of length 0, the sign of a broken peer")
        end = PREFIX_BYTES + length
        if len(buffer) < end:
            return None
        with memoryview(buffer) as view:
            payload = view[PREFIX_BYTES:end].tobytes()
        del buffer[:end]
        return payload

    def partial(self) -> str:
        """What the buffer holds of an unfinished frame, in words ("" when
        nothing): for the message of a connection that ended there."""
        buffer = self._buffer
        if not buffer:
            return ""
        if len(buffer) < PREFIX_BYTES:
            return f" after {len(buffer)} of the 4 bytes of a frame's length"
        (length,) = _LENGTH.unpack_from(buffer)
        return f" in the middle of a frame ({len(buffer)} of its {PREFIX_BYTES + length} bytes)"
