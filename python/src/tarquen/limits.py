"""The limits a reader applies to what a peer sends, as the C++ reader has
them (``wire/limits.h``)."""

from dataclasses import dataclass

#: Decoded bytes one payload byte may stand for by default: a tree without
#: runs of empty slots never takes more than 16 per payload byte.
DECODED_BYTES_PER_PAYLOAD_BYTE = 16

#: Largest frame payload a reader accepts by default.
DEFAULT_MAX_PAYLOAD_BYTES = 64 * 1024 * 1024

#: Deepest nesting of arrays by default (the outermost array is level 1).
DEFAULT_MAX_DEPTH = 1024


@dataclass(frozen=True)
class Limits:
    """What one message may make a reader hold.

    ``max_payload_bytes`` bounds a frame's payload; a longer one is refused
    before anything is allocated for it. ``max_decoded_bytes`` bounds the
    decoded tree, counted as the C++ decoder counts its blocks (a string of n
    bytes is n + 3, a binary n + 8, an array of n slots 8 n + 8, a double
    16); 0 stands for 16 times ``max_payload_bytes``. ``max_depth`` bounds
    the nesting of arrays.
    """

    max_payload_bytes: int = DEFAULT_MAX_PAYLOAD_BYTES
    max_decoded_bytes: int = 0
    max_depth: int = DEFAULT_MAX_DEPTH

    def __post_init__(self) -> None:
        if not 0 < self.max_payload_bytes <= 0x7FFFFFFF:
            raise ValueError("max_payload_bytes must be from 1 to 2147483647")
        if self.max_decoded_bytes < 0:
            raise ValueError("max_decoded_bytes must be 0 (the default) or more")
        if self.max_depth < 1:
            raise ValueError("max_depth must be 1 or more")

    @property
    def decoded_budget(self) -> int:
        """The decoded-size budget of one message, in the C++ block bytes."""
        if self.max_decoded_bytes > 0:
            return self.max_decoded_bytes
        return DECODED_BYTES_PER_PAYLOAD_BYTE * self.max_payload_bytes
