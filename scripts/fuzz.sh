#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan and UBSan) and runs
# each for a bounded time. The committed corpora and regressions are copied,
# so a run changes them only when --merge asks for it. A finding fails the
# script and leaves the input in build/fuzz-run/artifacts/.
#
#   scripts/fuzz.sh [-j JOBS] [--merge] SECONDS [TARGET...]
#
#   SECONDS    time for each target
#   TARGET     decode, roundtrip, framing, variant, invoke or json (default: all)
#   -j JOBS    targets run at once, one process each (default 1)
#   --merge    afterwards, merges what each run found into fuzz/corpus/TARGET
#              (only inputs that reach new edges are kept, so it stays small)
#
# Each target's libFuzzer log is build/fuzz-run/TARGET.log; its final
# figures (executions, exec/s, new units) are printed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/fuzz.sh [-j JOBS] [--merge] SECONDS [TARGET...]" >&2
  exit 2
}

jobs=1
merge=0
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] || usage; jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
seconds="$1"
shift
[[ "$seconds" =~ ^[0-9]+$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || usage

all_targets=$(sed -n 's/^set(tq_fuzz_targets \(.*\))$/\1/p' fuzz/targets.cmake)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || read -r -a targets <<<"$all_targets"
for target in "${targets[@]}"; do
  [[ " $all_targets " == *" $target "* ]] || {
    echo "fuzz: no target $target; choose from: $all_targets" >&2
    exit 2
  }
done

build=build/fuzz-run
scripts/setup.sh fuzz
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzz}"
mkdir -p "$build/artifacts"

# Runs one target for the time given; its status is libFuzzer's.
run() {
  local target="$1" work="$build/corpus/$1"
  rm -rf "$work"
  mkdir -p "$work"
  cp fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  cp fuzz/regressions/"$target"/* "$work"/ 2>/dev/null || true
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$work" \
    >"$build/$target.log" 2>&1
}

report() {
  local target="$1" status="$2"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target found a fault (log $build/$target.log):"
    tail -n 40 "$build/$target.log"
    return
  fi
  echo "fuzz: $target: $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$build/$target.log" | sed 's/^stat:://; s/: */ /' | paste -sd ' ')"
}

failed=0
pids=()
names=()
wait_first() {
  local status=0
  wait "${pids[0]}" || status=$?
  report "${names[0]}" "$status"
  [ "$status" -eq 0 ] || failed=1
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for target in "${targets[@]}"; do
  [ ${#pids[@]} -lt "$jobs" ] || wait_first
  echo "fuzz: $target for ${seconds}s"
  run "$target" &
  pids+=($!)
  names+=("$target")
done
while [ ${#pids[@]} -gt 0 ]; do wait_first; done
[ "$failed" -eq 0 ] || exit 1

if [ "$merge" -eq 1 ]; then
  for target in "${targets[@]}"; do
    mkdir -p fuzz/corpus/"$target"
    "$build/fuzz/${target}_fuzz" -merge=1 -use_counters=0 -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 fuzz/corpus/"$target" "$build/corpus/$target" >"$build/$target-merge.log" 2>&1
    echo "fuzz: $target: corpus of $(ls fuzz/corpus/"$target" | wc -l) inputs"
  done
fi
echo "fuzz: no findings"
