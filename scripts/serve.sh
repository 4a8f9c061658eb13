#!/usr/bin/env bash
# Builds tqserve alone (optimised, no tests or benchmarks, in build/serve) and
# starts it with its built-in echo host. The set-up and the build write to
# standard error, so standard output carries only what tqserve prints.
# Arguments are passed to tqserve (for example --port 0); tqserve --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
{
  scripts/setup.sh build
  cmake --preset release -B build/serve -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCH=OFF
  cmake --build build/serve --target tqserve
} >&2
exec build/serve/tools/tqserve "$@"
