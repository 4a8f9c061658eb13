#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan and UBSan) and runs
# each for a bounded time (30 s by default). The committed seed corpora are
# copied, so a run never changes them. A finding fails the script and leaves
# the input in build/fuzz-run/artifacts/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build=build/fuzz-run
scripts/setup.sh fuzz
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target decode_fuzz roundtrip_fuzz tls_read_fuzz

mkdir -p "$build/artifacts"
for target in decode roundtrip tls_read; do
  work="$build/corpus/$target"
  rm -rf "$work"
  mkdir -p "$work"
  cp fuzz/corpus/"$target"/* "$work"/
  if [ -d fuzz/regressions/"$target" ]; then cp fuzz/regressions/"$target"/* "$work"/; fi
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" \
    2>"$build/$target.log" || { tail -n 40 "$build/$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
done
echo "fuzz: no findings"
