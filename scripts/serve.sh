#!/usr/bin/env bash
# Builds the optimised preset and starts the server with its built-in echo host.
# Arguments are passed to tqserve (for example --port 0); tqserve --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release
cmake --build --preset release
exec build/release/tools/tqserve "$@"
