#!/usr/bin/env bash
# Builds the optimised preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test bench
cmake --preset release
cmake --build --preset release
ctest --preset release
