"""Numbers as text on the wire: written as C's ``"%.15g"`` writes them, read
as C's ``atof`` reads them (decimal point ``.``)."""

import math
import re

# The longest prefix that atof takes: white space, a sign, then a
# hexadecimal, decimal, infinity or NaN form.
_C_NUMBER = re.compile(
    rb"""[ \t\n\v\f\r]*
    (?P<sign>[+-]?)
    (?:
        (?P<hex>0[xX](?:[0-9a-fA-F]+(?:\.[0-9a-fA-F]*)?|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?)
      | (?P<decimal>(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)
      | (?P<infinity>[iI][nN][fF](?:[iI][nN][iI][tT][yY])?)
      | (?P<nan>[nN][aA][nN](?:\([0-9A-Za-z_]*\))?)
    )""",
    re.VERBOSE,
)


def format_number(x: float) -> bytes:
    """The text of ``x`` as ``"%.15g"`` writes it in the C locale (at most 15
    significant digits; a NaN with its sign bit set is ``-nan``)."""
    if x != x:
        return b"-nan" if math.copysign(1.0, x) < 0 else b"nan"
    return b"%.15g" % x


def parse_number(text: bytes) -> float:
    """The number at the start of ``text`` as atof reads it: leading white
    space, a sign, decimal or hexadecimal forms, inf and nan; 0.0 when
    nothing parses. A zero byte ends the text."""
    # The forms "%.15g" writes, and most others, are Python's own; Python
    # also takes underscores between digits, which atof stops at.
    try:
        if b"_" not in text:
            return float(text)
    except ValueError:
        pass
    return _parse_as_atof(text)


def _parse_as_atof(text: bytes) -> float:
    match = _C_NUMBER.match(text.split(b"\0", 1)[0])
    if match is None:
        return 0.0
    negative = match["sign"] == b"-"
    if match["hex"] is not None:
        try:
            x = float.fromhex(match["hex"].decode("ascii"))
        except OverflowError:
            x = math.inf
    elif match["decimal"] is not None:
        x = float(match["decimal"])
    elif match["infinity"] is not None:
        x = math.inf
    else:
        x = math.nan
    return -x if negative else x
