"""The server registry lookup over SQLite, and over PostgreSQL where psycopg
and the PostgreSQL server programs are there (TQ_REQUIRE_POSTGRES=1 makes
their absence a failure, not a skip)."""

from __future__ import annotations

import glob
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import tarquen
from support import PATIENCE, Tqserve

try:
    import psycopg
except ImportError:
    psycopg = None

_TABLE = "CREATE TABLE serverregistry (server_name TEXT NOT NULL UNIQUE, host_name TEXT NOT NULL, host_port TEXT NOT NULL)"


class SqliteRegistry(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = Path(tempfile.mkdtemp(prefix="tq-registry-"))
        self.addCleanup(shutil.rmtree, self.folder)
        self.path = str(self.folder / "hosts.db")

    def record(self, *rows: tuple[str, str, str]) -> None:
        with sqlite3.connect(self.path) as database:
            database.execute(_TABLE)
            database.executemany("INSERT INTO serverregistry VALUES (?, ?, ?)", rows)

    def test_connects_to_the_server_recorded_under_a_name(self) -> None:
        server = Tqserve()
        self.addCleanup(server.stop)
        self.record(("Orders", "127.0.0.1", str(server.port)), ("Orders'; DROP TABLE x", "h", "1"))
        with tarquen.connect_by_name("Orders", registry=self.path, client_name="by-name") as orders:
            self.assertEqual(orders.request("hi")[1][5], "by-name")
        self.assertEqual(tarquen.find_server("Orders'; DROP TABLE x", self.path), ("h", 1))

    def test_reads_what_tqserve_register_writes(self) -> None:
        probe = socket.create_server(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        server = Tqserve("--face", "automation", "--register", "Ledger", "--registry", self.path,
                         "--bind", "127.0.0.1", port=port)
        self.addCleanup(server.stop)
        self.assertEqual(tarquen.find_server("Ledger", self.path), (socket.gethostname(), port))

    def test_failures_say_what_is_wrong(self) -> None:
        self.record(("NoPort", "h", "http"), ("Zero", "h", "0"))
        cases = [
            ("Missing", self.path, "no server 'Missing' in server registry"),
            ("NoPort", self.path, "the port 'http', which is no port number"),
            ("Zero", self.path, "the port '0'"),
            ("Orders", str(self.folder / "absent.db"), "does not exist"),
            ("Orders", str(self.folder), "is a folder"),
            ("Orders", "", "no server registry given"),
            ("a\0b", self.path, "zero character"),
            ("\udcff", self.path, "not well-formed UTF-8"),
        ]
        for name, registry, words in cases:
            with self.subTest(words):
                with self.assertRaisesRegex(tarquen.RegistryError, words):
                    tarquen.find_server(name, registry)
        self.assertFalse((self.folder / "absent.db").exists(), "a lookup made a database")

    def test_an_empty_database_has_no_servers(self) -> None:
        sqlite3.connect(self.path).close()
        self.assertRaisesRegex(tarquen.RegistryError, "no server", tarquen.find_server, "Orders", self.path)


def _postgres_programs() -> str | None:
    for folder in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if os.access(f"{folder}/initdb", os.X_OK) and os.access(f"{folder}/postgres", os.X_OK):
            return folder
    return None


class PostgresRegistry(unittest.TestCase):
    """A PostgreSQL server of the test's own, on a free port of 127.0.0.1,
    run as the user postgres when the tests run as root."""

    @classmethod
    def setUpClass(cls) -> None:
        why = "psycopg is not installed (Debian: python3-psycopg)" if psycopg is None else ""
        programs = _postgres_programs()
        if not why and programs is None:
            why = "the PostgreSQL server programs are not installed (Debian: postgresql)"
        if why:
            if os.environ.get("TQ_REQUIRE_POSTGRES") == "1":
                raise AssertionError(why)
            raise unittest.SkipTest(why)
        cls.folder = tempfile.mkdtemp(prefix="tq-pg-")
        user = "postgres" if os.geteuid() == 0 else None
        if user:
            shutil.chown(cls.folder, user)
        probe = socket.create_server(("127.0.0.1", 0))
        cls.port = probe.getsockname()[1]
        probe.close()
        subprocess.run([f"{programs}/initdb", "-D", f"{cls.folder}/data", "-U", "tq", "-A", "trust"],
                       user=user, check=True, capture_output=True, timeout=60)
        cls.server = subprocess.Popen(
            [f"{programs}/postgres", "-D", f"{cls.folder}/data", "-p", str(cls.port), "-k", cls.folder,
             "-c", "listen_addresses=127.0.0.1"],
            user=user, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.conninfo = f"host=127.0.0.1 port={cls.port} user=tq dbname=postgres"
        deadline = time.monotonic() + PATIENCE * 3
        while True:
            try:
                psycopg.connect(cls.conninfo).close()
                break
            except psycopg.OperationalError:
                if time.monotonic() > deadline:
                    cls.tearDownClass()
                    raise
                time.sleep(0.1)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.terminate()
        cls.server.wait(PATIENCE)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_finds_a_server_and_says_what_is_wrong(self) -> None:
        self.assertRaisesRegex(tarquen.RegistryError, "no server", tarquen.find_server, "Orders", self.conninfo)
        with psycopg.connect(self.conninfo, autocommit=True) as database:
            database.execute("CREATE TABLE serverregistry (server_name text NOT NULL, "
                             "host_name text NOT NULL, host_port text NOT NULL)")
            database.execute("INSERT INTO serverregistry VALUES ('Orders', 'db-host', '6000'), "
                             "('Bad', 'h', 'x')")
        self.assertEqual(tarquen.find_server("Orders", self.conninfo), ("db-host", 6000))
        uri = f"postgresql://tq@127.0.0.1:{self.port}/postgres"
        self.assertEqual(tarquen.find_server("Orders", uri), ("db-host", 6000))
        self.assertRaisesRegex(tarquen.RegistryError, "no port number", tarquen.find_server, "Bad", self.conninfo)
        self.assertRaisesRegex(tarquen.RegistryError, "cannot be read", tarquen.find_server, "Orders",
                               f"host=127.0.0.1 port={self.port} user=tq dbname=absent")


if __name__ == "__main__":
    unittest.main()
