"""The server registry: where a server recorded under a name listens.

The registry is the table ``serverregistry(server_name, host_name,
host_port)`` that ``tqserve --register NAME --registry DB`` writes, in a
SQLite database file or, for several machines, a PostgreSQL database. The
lookup only reads it: nothing is made or written.
"""

from __future__ import annotations

import re
import sqlite3
from pathlib import Path
from urllib.parse import quote

from .client import DEFAULT_NAME, DEFAULT_TIMEOUT, Connection, connect
from .errors import RegistryError
from .limits import DEFAULT_MAX_PAYLOAD_BYTES

_POSTGRES_KEYWORD = re.compile(r"\s*[A-Za-z0-9_]+\s*=")
_PORT = re.compile(r"[ \t\n\v\f\r]*[+-]?[0-9]+")
_SQLITE_FIND = "SELECT host_name, host_port FROM serverregistry WHERE server_name = ?"
# The table's unique key is over the name's MD5 digest, so the lookup goes
# through it too.
_POSTGRES_FIND = (
    "SELECT host_name, host_port FROM serverregistry "
    "WHERE md5(server_name) = md5(%(name)s) AND server_name = %(name)s"
)
_POSTGRES_CONNECT_SECONDS = 5


def is_postgres_registry(registry: str) -> bool:
    """Whether ``registry`` is a PostgreSQL connection string (a
    ``postgresql://`` or ``postgres://`` URI, or keyword=value pairs) rather
    than the path of a SQLite file (write ``./a=b.db`` for a path that
    starts like a keyword)."""
    return registry.startswith(("postgresql://", "postgres://")) or bool(
        _POSTGRES_KEYWORD.match(registry)
    )


def find_server(name: str, registry: str) -> tuple[str, int]:
    """The host and port recorded for server ``name`` in ``registry`` (a
    SQLite file or a PostgreSQL connection string, as ``tqclient
    --registry`` takes it). Raises :class:`RegistryError` when the registry
    cannot be read, has no record of ``name``, or records no port number."""
    if not registry:
        raise RegistryError("no server registry given: name a SQLite file or a PostgreSQL connection string")
    if not _is_storable(name):
        raise RegistryError(
            "the server name holds a zero character or is not well-formed UTF-8, which no "
            "registry stores"
        )
    if is_postgres_registry(registry):
        where = "the PostgreSQL server registry"
        row = _find_in_postgres(name, registry)
    else:
        where = f"server registry {registry}"
        row = _find_in_sqlite(name, registry)
    quoted = repr(name)
    if row is None:
        raise RegistryError(
            f"no server {quoted} in {where}; start it with tqserve --register, or check the name"
        )
    host, port_text = row
    port = int(port_text) if _PORT.fullmatch(port_text) else 0
    if not 1 <= port <= 65535:
        raise RegistryError(
            f"{where} gives server {quoted} the port {port_text!r}, which is no port number; "
            "register it again"
        )
    return host, port


def _is_storable(text: str) -> bool:
    """Whether text is well-formed UTF-8 without a zero character, as both
    databases store it."""
    if "\0" in text:
        return False
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def connect_by_name(
    name: str,
    registry: str,
    *,
    client_name: str = DEFAULT_NAME,
    number: int = 1,
    timeout: float | None = DEFAULT_TIMEOUT,
    max_payload_bytes: int = DEFAULT_MAX_PAYLOAD_BYTES,
) -> Connection:
    """Connects to the server recorded under ``name`` in ``registry`` (see
    :func:`find_server`) as :func:`tarquen.connect` connects, saying hello
    with ``client_name`` and ``number``. Raises :class:`RegistryError`, then
    what connect raises. For asyncio, pass what :func:`find_server` gives to
    :func:`tarquen.open_connection`."""
    host, port = find_server(name, registry)
    return connect(
        host, port, name=client_name, number=number, timeout=timeout, max_payload_bytes=max_payload_bytes
    )


def _find_in_sqlite(name: str, path: str) -> tuple[str, str] | None:
    if Path(path).is_dir():
        raise RegistryError(f"server registry {path} is a folder, not a database file")
    if not Path(path).exists():
        raise RegistryError(f"server registry {path} does not exist; check the registry path")
    try:
        # Read-only: a lookup never makes the file or its table.
        database = sqlite3.connect(f"file:{quote(path)}?mode=ro", uri=True, timeout=5)
    except sqlite3.Error as e:
        raise RegistryError(f"server registry {path} cannot be opened: {e}") from None
    try:
        row = database.execute(_SQLITE_FIND, (name,)).fetchone()
    except sqlite3.OperationalError as e:
        if "no such table" in str(e):
            return None  # no server has registered there yet
        raise RegistryError(f"server registry {path} cannot be read: {e}") from None
    except sqlite3.DatabaseError as e:
        raise RegistryError(f"server registry {path} cannot be read: {e}") from None
    finally:
        database.close()
    return None if row is None else (str(row[0]), str(row[1]))


def _find_in_postgres(name: str, conninfo: str) -> tuple[str, str] | None:
    try:
        import psycopg
        from psycopg import conninfo as psycopg_conninfo
    except ImportError:
        raise RegistryError(
            "a PostgreSQL server registry needs the psycopg package (Debian: python3-psycopg)"
        ) from None
    try:
        settings = psycopg_conninfo.conninfo_to_dict(conninfo)
    except psycopg.ProgrammingError:
        # Its message may quote the string, and so a password.
        raise RegistryError("the PostgreSQL server registry is not a valid connection string") from None
    # The connection string's own time-out wins.
    settings.setdefault("connect_timeout", str(_POSTGRES_CONNECT_SECONDS))
    try:
        with psycopg.connect(**settings, autocommit=True) as database:
            row = database.execute(_POSTGRES_FIND, {"name": name}).fetchone()
    except psycopg.errors.UndefinedTable:
        return None  # no server has registered there yet
    except psycopg.Error as e:
        first_line = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
        raise RegistryError(f"the PostgreSQL server registry cannot be read: {first_line}") from None
    return None if row is None else (str(row[0]), str(row[1]))
