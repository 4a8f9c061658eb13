"""Times the Python decoder on payloads that the C++ codec benchmark writes.

    build/release/bench/codec/write_payloads DIR
    python3 python/bench/decode_bench.py DIR [--repetitions N]

For each DIR/<workload>.bin: the median of N decodes (default 9), each
timed with the release of the tree it made, as codec_bench times its
Decode, with Python's cyclic garbage collector on (as programs run) and
off; MB/s are of the payload (10^6 bytes) with the collector on.
"""

from __future__ import annotations

import argparse
import gc
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

import tarquen  # noqa: E402


def count_values(value: object) -> int:
    """Values in a tree, every array slot (empty ones too) and the root."""
    count = 0
    pending = [value]
    while pending:
        v = pending.pop()
        count += 1
        if isinstance(v, list):
            pending.extend(v)
    return count


def time_decode(payload: bytes) -> float:
    start = time.perf_counter()
    tree = tarquen.decode(payload)
    del tree
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path, help="where write_payloads wrote the payloads")
    parser.add_argument("--repetitions", type=int, default=9)
    arguments = parser.parse_args()
    payloads = sorted(arguments.folder.glob("*.bin"))
    if not payloads:
        print(f"decode_bench: no *.bin in {arguments.folder}; run write_payloads there", file=sys.stderr)
        return 2
    print(f"{'workload':<22}{'bytes':>10}{'values':>8}{'us, gc on':>12}{'us, gc off':>12}{'MB/s':>8}{'Mvalues/s':>11}")
    for path in payloads:
        payload = path.read_bytes()
        values = count_values(tarquen.decode(payload))
        medians = []
        for collect in (True, False):
            gc.enable() if collect else gc.disable()
            medians.append(statistics.median(time_decode(payload) for _ in range(arguments.repetitions)))
        gc.enable()
        median = medians[0]
        print(
            f"{path.stem:<22}{len(payload):>10}{values:>8}{median * 1e6:>12,.0f}{medians[1] * 1e6:>12,.0f}"
            f"{len(payload) / median / 1e6:>8.1f}{values / median / 1e6:>11.2f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
