#!/usr/bin/env bash
# Builds the optimised preset and starts the server with its built-in echo host.
# Arguments are passed to tqserve (for example --port 0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release
cmake --build --preset release
if [ ! -x build/release/tools/tqserve ]; then
  echo "serve: everything is built, but the server (tqserve) is not there yet"
  exit 0
fi
exec build/release/tools/tqserve "$@"
