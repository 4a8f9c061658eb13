"""The messages a client exchanges with a listener, as the C++ tools send
them (``tools/client_messages.h``):

- hello: the envelope ``[client number, client name, None]``, sent first;
- request: ``[0, [0, [0, reply number], [code, header, data]], None]``; the
  listener copies the reply number into element 4 of the command header;
- response: ``[87, [87, reply tag, result], None]``, the reply tag as the
  request had it.
"""

from __future__ import annotations

from typing import NamedTuple

from .decoder import decode
from .encoder import encode
from .errors import DecodeError, ProtocolError
from .framing import frame
from .limits import Limits
from .values import EncodableValue, Value

RESPONSE_CODE = 87
IMMEDIATE_MIN = -536870912
IMMEDIATE_MAX = 536870911


class Response(NamedTuple):
    """One response: the reply number of the request it answers, and its result."""

    reply_number: int
    result: Value


def check_client_number(number: int) -> None:
    """A hello's client number travels as its message code: 0 would deliver
    the name alone, and a code outside the immediate range arrives as a
    double."""
    if not isinstance(number, int) or number == 0 or not IMMEDIATE_MIN <= number <= IMMEDIATE_MAX:
        raise ValueError(
            f"client number {number!r}: give an integer from {IMMEDIATE_MIN} to "
            f"{IMMEDIATE_MAX} other than 0"
        )


def hello_frame(number: int, name: str) -> bytes:
    """The hello frame of a client. REQUIRES: check_client_number(number)."""
    return frame(encode([number, name, None]))


def request_frame(reply_number: int, data: EncodableValue, code: int, header: EncodableValue) -> bytes:
    """The frame of one request. Raises ``ValueError`` for a code outside
    32 bits, and what :func:`encode` raises for data or header."""
    if not isinstance(code, int) or not -(2**31) <= code < 2**31:
        raise ValueError(f"command code {code!r}: give an integer of 32 bits")
    command = [code, header, data]
    return frame(encode([0, [0, [0, reply_number], command], None]))


def _element(value: Value, index: int) -> Value:
    return value[index] if isinstance(value, list) and index < len(value) else None


def read_response(payload: bytes, limits: Limits) -> Response:
    """The response a frame's payload holds. Raises :class:`ProtocolError`
    for a payload that does not decode or is not a response."""
    try:
        envelope = decode(payload, limits)
    except DecodeError as e:
        raise ProtocolError(f"the server sent a frame that does not decode: {e}") from None
    response = _element(envelope, 1)
    reply_number = _element(_element(response, 1), 1)
    if (
        _element(envelope, 0) != RESPONSE_CODE
        or _element(response, 0) != RESPONSE_CODE
        or type(reply_number) is not int
    ):
        raise ProtocolError(
            f"the server sent a message that is not a response: {_preview(envelope)}; check "
            "that the port reaches a listener"
        )
    return Response(reply_number, _element(response, 2))


def _preview(value: Value) -> str:
    text = repr(value)
    return text if len(text) <= 80 else text[:77] + "..."


class ReplyNumbers:
    """Reply numbers 1, 2, ... of one connection; they stay immediate
    integers, so that they come back as they went."""

    def __init__(self) -> None:
        self._last = 0

    def next(self) -> int:
        self._last = self._last + 1 if self._last < IMMEDIATE_MAX else 1
        return self._last
