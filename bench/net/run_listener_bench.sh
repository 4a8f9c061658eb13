#!/usr/bin/env bash
# The listener benchmarks, on loopback only, bounded in time, stopping by
# themselves:
#   1. tqbench against tqserve (echo host; its thread engine, and its event
#      engine with commands on the workers and inline) and against the
#      reference echo server tqecho with one event loop per server core,
#      64-byte payloads, 1/16/64/256 connections, ROUNDS rounds that rotate
#      the servers;
#      medians and their ratio, and what each server and tqbench spend per
#      request (CPU time and context switches, over the measured seconds);
#   2. several requests in flight on one connection (pipelined and in bursts),
#      where responses leave from different workers and Nagle's algorithm shows;
#   3. how the reference scales with its event loops (ECHO_SCALING) at 64
#      connections, so that the ratio can be read against each;
#   4. IDLE_CONNECTIONS idle connections held at once (tqserve on both
#      engines, and tqecho), resident memory per connection of each server,
#      its threads, memory maps and descriptors, and where it stopped when
#      something gave out first;
#   5. tqserve's automation face (the echo host through the automation object
#      and its events) against its engine face, FACE_CONNECTIONS connections,
#      ROUNDS rounds that alternate the two;
#   6. connection bursts: BURST_CONNECTIONS clients connecting at once, and
#      SEQUENTIAL_CONNECTIONS one after another, to tqserve, IDLE_ROUNDS rounds;
#   7. what the metrics cost: tqserve with --metrics-port, its /metrics read
#      every 100 ms during the runs, against tqserve without, 64 connections,
#      ROUNDS rounds that alternate the two.
# Usage: bench/net/run_listener_bench.sh [BUILD_DIR]   (default build/release)
# The servers run on SERVER_CPUS, tqbench on CLIENT_CPUS (taskset lists), with
# its default event loops (one per CPU) unless LOOPS says how many. tqbench
# spends about what tqecho does per request, so it has more CPUs than the
# servers: with as many it is the first to saturate. Beside each server's
# CPU per request the tables give tqbench's own (from its report), and a
# figure from a round in which tqbench was saturated (a loop, or its CPUs
# together, busy 90 % of the measured time) is marked as not valid for the
# server: tqbench may have set the pace.
# With BASELINE_BUILD (a build directory of another commit), its tqserve takes
# turns with the other two in the first table's rounds and is compared with
# this build's in a table of its own. With BASELINE_TQBENCH (another build's
# tqbench, such as one with a thread per connection), it loads tqecho and
# tqserve in the same rounds too, and a table compares the two generators.
# Settings (environment): ROUNDS=3 RUN_SECONDS=4 WARMUP_SECONDS=1
#   SERVER_CPUS=0-4 CLIENT_CPUS=5-11 ECHO_THREADS=(cores in SERVER_CPUS) LOOPS=
#   CONNECTIONS="1 16 64 256" IN_FLIGHT=8 ECHO_SCALING="1 2 4 8"
#   IDLE_CONNECTIONS=30000 IDLE_ROUNDS=3 FACE_CONNECTIONS=64
#   BURST_CONNECTIONS=1000 SEQUENTIAL_CONNECTIONS=100
set -euo pipefail

build=${1:-build/release}
rounds=${ROUNDS:-3}
run_seconds=${RUN_SECONDS:-4}
warmup_seconds=${WARMUP_SECONDS:-1}
server_cpus=${SERVER_CPUS:-0-4}
client_cpus=${CLIENT_CPUS:-5-11}
echo_threads=${ECHO_THREADS:-$(taskset -c "$server_cpus" nproc)}
client_cpu_count=$(taskset -c "$client_cpus" nproc)
loops=${LOOPS:-}
connection_counts=${CONNECTIONS:-1 16 64 256}
in_flight=${IN_FLIGHT:-8}
echo_scaling=${ECHO_SCALING:-1 2 4 8}
idle_connections=${IDLE_CONNECTIONS:-30000}
idle_rounds=${IDLE_ROUNDS:-3}
face_connections=${FACE_CONNECTIONS:-64}
burst_connections=${BURST_CONNECTIONS:-1000}
sequential_connections=${SEQUENTIAL_CONNECTIONS:-100}

tqserve=$build/tools/tqserve
tqbench=$build/tools/tqbench
tqecho=$build/bench/net/tqecho
tqidle=$build/bench/net/tqidle
for program in "$tqserve" "$tqbench" "$tqecho" "$tqidle"; do
  if [ ! -x "$program" ]; then
    echo "run_listener_bench: $program is missing; build the release preset first" >&2
    exit 1
  fi
done
command -v jq >/dev/null || { echo "run_listener_bench: jq is missing; run scripts/setup.sh" >&2; exit 1; }
serve_pinned=(taskset -c "$server_cpus" "$tqserve")
baseline=${BASELINE_BUILD:-}
if [ -n "$baseline" ] && [ ! -x "$baseline/tools/tqserve" ]; then
  echo "run_listener_bench: $baseline/tools/tqserve is missing" >&2
  exit 1
fi
echo_pinned=(taskset -c "$server_cpus" "$tqecho")
baseline_tqbench=${BASELINE_TQBENCH:-}
if [ -n "$baseline_tqbench" ] && [ ! -x "$baseline_tqbench" ]; then
  echo "run_listener_bench: $baseline_tqbench is missing" >&2
  exit 1
fi
loop_option=()
[ -n "$loops" ] && loop_option=(--loops "$loops")

work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_server NAME COMMAND...: starts it on a port the system chooses and sets
# server_pid and server_port.
start_server() {
  local name=$1
  shift
  "$@" --port 0 >"$work/$name.out" 2>"$work/$name.err" &
  server_pid=$!
  started+=("$server_pid")
  for _ in $(seq 100); do
    server_port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$work/$name.out")
    [ -n "$server_port" ] && return 0
    sleep 0.1
  done
  echo "run_listener_bench: $name did not start: $(cat "$work/$name.err")" >&2
  exit 1
}

# stop_server PID: SIGTERM to a server this script started, then waits for it.
stop_server() {
  local remaining=()
  for pid in "${started[@]}"; do [ "$pid" != "$1" ] && remaining+=("$pid"); done
  started=("${remaining[@]}")
  kill -TERM "$1"
  wait "$1" || true
}

# median: of the numbers on standard input, one a line; "nan" when there are
# none (a figure that could not be read is "-").
median() {
  { grep -E '^-?[0-9]' || true; } | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# start_bench GENERATOR PORT ARGS...: one run of GENERATOR (a tqbench) on
# CLIENT_CPUS in the background, its report in the file run.json; sets
# bench_pid (taskset runs the generator in its own process).
start_bench() {
  local generator=$1 port=$2
  shift 2
  local options=("${loop_option[@]}")
  [ "$generator" != "$tqbench" ] && options=()
  taskset -c "$client_cpus" "$generator" --port "$port" --payload 64 --seconds "$run_seconds" \
    --warmup "$warmup_seconds" --json "${options[@]}" "$@" >"$work/run.json" &
  bench_pid=$!
}

# finish_bench LABEL: waits for the run and appends "LABEL rps p50 p99
# p99.9 tqbench_cpus_busy tqbench_cpu_us saturated" to results; the last
# three are tqbench's own figures ("-" and 0 from a tqbench without them).
finish_bench() {
  if ! wait "$bench_pid"; then
    echo "run_listener_bench: $1: $(jq -r '.failure // "tqbench failed"' "$work/run.json")" >&2
    exit 1
  fi
  jq -r --arg name "$1" '[$name, .requests_per_second, .latency_us.p50, .latency_us.p99,
      .latency_us.p99_9, (.cpu.cpus_busy // "-"), (.cpu.us_per_request // "-"),
      (if .cpu.saturated then 1 else 0 end)] | @tsv' "$work/run.json" >>"$work/results"
}

# bench LABEL PORT ARGS...: one run of this build's tqbench.
bench() {
  local label=$1
  shift
  start_bench "$tqbench" "$@"
  finish_bench "$label"
}

# usage PID: "CPU seconds  context switches  run-queue seconds" that process
# has spent so far, all its threads together; the last is the time its
# threads were ready to run but waited for a processor. Nothing once the
# process has ended.
usage() {
  [ -r "/proc/$1/stat" ] || return 0
  local ticks switches waited
  ticks=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  switches=$(cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s }')
  waited=$(cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $2 } END { print s / 1e9 }')
  awk -v t="$ticks" -v s="$switches" -v w="$waited" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz, s, w }'
}

# now: the time in seconds, to the nanosecond. sum X...: of the numbers, to
# the microsecond (awk would print a time to six digits). sleep_until T:
# until that time.
now() { date +%s.%N; }
sum() { awk 'BEGIN { for (i = 1; i < ARGC; i++) s += ARGV[i]; printf "%.6f\n", s }' "$@"; }
sleep_until() { sleep "$(awk -v t="$1" -v n="$(now)" 'BEGIN { d = t - n; printf "%.6f\n", (d > 0 ? d : 0) }')"; }

# measured_bench LABEL GENERATOR PID PORT ARGS...: a run of GENERATOR, and
# appends "LABEL cpu_us switches wait_us generator_cpus_busy" to costs: per
# request of server PID, and the CPUs the generator's process kept busy, from
# /proc as for the server, taken over the measured seconds less 0.1 s at
# each end (from the generator's start), while every connection is still
# open (the switches of a thread that has ended are no longer counted). The
# generator is read first at the end, as it ends first; "-" stands for what
# could not be read.
measured_bench() {
  local label=$1 generator=$2 pid=$3 port=$4 before after generator_before generator_after
  local started from to rps
  shift 4
  started=$(now)
  start_bench "$generator" "$port" "$@"
  sleep_until "$(sum "$started" "$warmup_seconds" 0.1)"
  generator_before=$(usage "$bench_pid") before=$(usage "$pid") from=$(now)
  sleep_until "$(sum "$started" "$warmup_seconds" "$run_seconds" -0.1)"
  generator_after=$(usage "$bench_pid") after=$(usage "$pid") to=$(now)
  finish_bench "$label"
  rps=$(awk -F'\t' -v label="$label" '$1 == label { v = $2 } END { print v }' "$work/results")
  awk -v label="$label" -v b="$before" -v a="$after" -v gb="$generator_before" -v ga="$generator_after" \
    -v r="$rps" -v s="$(sum "$to" "-$from")" \
    'function or_dash(ok, x) { return ok ? sprintf("%.2f", x) : "-" }
     BEGIN { server = split(b, x, " ") == 3 && split(a, y, " ") == 3
             generator = split(gb, g, " ") == 3 && split(ga, h, " ") == 3
             n = r * s
             if (n > 0) printf "%s\t%s\t%s\t%s\t%s\n", label, or_dash(server, (y[1] - x[1]) * 1e6 / n),
               or_dash(server, (y[2] - x[2]) / n), or_dash(server, (y[3] - x[3]) * 1e6 / n),
               or_dash(generator, (h[1] - g[1]) / s) }' \
    >>"$work/costs"
}

# figure LABEL COLUMN: the median of one column over the rounds.
figure() { awk -F'\t' -v label="$1" -v column="$2" '$1 == label { print $column }' "$work/results" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
cost() { awk -F'\t' -v label="$1" -v column="$2" '$1 == label { print $column }' "$work/costs" | median; }
# saturated LABEL: " (saturated k/n)" when tqbench was saturated in k of the
# n rounds of LABEL, else nothing.
saturated() {
  awk -F'\t' -v label="$1" '$1 == label { n++; k += $8 } END { if (k > 0) printf " (saturated %d/%d)", k, n }' "$work/results"
}
# saturation_note: the legend of those marks, when a run was saturated.
saturation_note() {
  if awk -F'\t' '$8 > 0 { found = 1 } END { exit !found }' "$work/results"; then
    echo
    echo "(saturated k/n): tqbench was saturated in k of the n rounds, so that figure may measure tqbench rather than the server; it is not valid for the server."
  fi
}

start_server tqserve "${serve_pinned[@]}"
serve_pid=$server_pid serve_port=$server_port
start_server tqecho "${echo_pinned[@]}" --threads "$echo_threads"
echo_pid=$server_pid echo_port=$server_port
# The event engine, one loop per server CPU, commands on the workers and inline.
start_server tqserve-events "${serve_pinned[@]}" --engine events
events_pid=$server_pid events_port=$server_port
start_server tqserve-inline "${serve_pinned[@]}" --engine events --inline-commands
inline_pid=$server_pid inline_port=$server_port
closed_loop_servers="serve echo events inline"
if [ -n "$baseline" ]; then
  start_server baseline taskset -c "$server_cpus" "$baseline/tools/tqserve"
  base_pid=$server_pid base_port=$server_port
  closed_loop_servers="$closed_loop_servers base"
fi
# The runs of the baseline generator are named after their server with "old-".
closed_loop_runs=$closed_loop_servers
[ -n "$baseline_tqbench" ] && closed_loop_runs="$closed_loop_runs old-serve old-echo"

# rotated N WORDS...: the words, rotated left by N modulo their count.
rotated() {
  local n=$1
  shift
  local words=("$@")
  local k=$((n % ${#words[@]}))
  echo "${words[@]:k}" "${words[@]:0:k}"
}

commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "# Listener benchmarks: $(date -u +%Y-%m-%dT%H:%MZ), commit $commit, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $rounds rounds of ${run_seconds} s (+${warmup_seconds} s warm-up), servers on CPUs $server_cpus, tqbench on CPUs $client_cpus with ${loops:-one event loop per CPU (at most one per connection)}, tqecho with $echo_threads event loops"
echo
for round in $(seq "$rounds"); do
  for connections in $connection_counts; do
    # Rotate which server goes first, so that drift in the machine's load
    # does not favour one of them.
    # shellcheck disable=SC2086
    for server in $(rotated "$round" $closed_loop_runs); do
      generator=$tqbench target=$server
      [ "${server#old-}" != "$server" ] && generator=$baseline_tqbench target=${server#old-}
      port_var=${target}_port pid_var=${target}_pid
      measured_bench "$server-$connections" "$generator" "${!pid_var}" "${!port_var}" \
        --connections "$connections"
    done
  done
  for mode in pipelined burst; do
    flag=()
    [ "$mode" = burst ] && flag=(--burst)
    # shellcheck disable=SC2086
    for server in $closed_loop_servers; do
      port_var=${server}_port
      bench "$server-k$in_flight-$mode" "${!port_var}" --connections 1 --in-flight "$in_flight" "${flag[@]}"
    done
  done
done

echo "## Closed loop, one request in flight per connection (medians)"
echo
echo "| connections | tqecho req/s | tqserve req/s | ratio | tqecho p50 us | tqserve p50 us | p50 ratio | tqecho p99 us | tqserve p99 us | p99 ratio |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for connections in $connection_counts; do
  s_rps=$(figure "serve-$connections" 2) e_rps=$(figure "echo-$connections" 2)
  s_p50=$(figure "serve-$connections" 3) e_p50=$(figure "echo-$connections" 3)
  s_p99=$(figure "serve-$connections" 4) e_p99=$(figure "echo-$connections" 4)
  printf "| %s | %.0f%s | %.0f%s | %s | %.1f | %.1f | %s | %.1f | %.1f | %s |\n" "$connections" \
    "$e_rps" "$(saturated "echo-$connections")" "$s_rps" "$(saturated "serve-$connections")" \
    "$(ratio "$s_rps" "$e_rps")" "$e_p50" "$s_p50" "$(ratio "$s_p50" "$e_p50")" \
    "$e_p99" "$s_p99" "$(ratio "$s_p99" "$e_p99")"
done
saturation_note
echo
echo "## The engines against the reference, one request in flight per connection (medians)"
echo
echo "tqserve with a thread per connection (threads), with event loops and commands on the workers (events), and with commands run by the loops (inline); each figure as a ratio to tqecho's of the same rounds, and each engine's CPU per request."
echo
echo "| connections | tqecho req/s | threads / events / inline req/s | ratio | p50 ratio | p99 ratio | CPU us: tqecho, threads, events, inline |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for connections in $connection_counts; do
  e=echo-$connections
  rps="" ratios="" p50s="" p99s="" cpus="$(printf "%.1f" "$(cost "$e" 2)")"
  for engine in serve events inline; do
    n=$engine-$connections sep=" / "
    [ $engine = serve ] && sep=""
    rps="$rps$sep$(printf "%.0f" "$(figure "$n" 2)")$(saturated "$n")"
    ratios="$ratios$sep$(ratio "$(figure "$n" 2)" "$(figure "$e" 2)")"
    p50s="$p50s$sep$(ratio "$(figure "$n" 3)" "$(figure "$e" 3)")"
    p99s="$p99s$sep$(ratio "$(figure "$n" 4)" "$(figure "$e" 4)")"
    cpus="$cpus, $(printf "%.1f" "$(cost "$n" 2)")"
  done
  printf "| %s | %.0f%s | %s | %s | %s | %s | %s |\n" "$connections" "$(figure "$e" 2)" \
    "$(saturated "$e")" "$rps" "$ratios" "$p50s" "$p99s" "$cpus"
done
saturation_note
echo
echo "## What each server and tqbench spend per request (medians over the measured seconds)"
echo
echo "tqbench's CPU is its own report: CPU time per request, and CPUs busy (CPU seconds per second)."
echo
echo "| connections | tqecho CPU us | tqserve CPU us | tqbench CPU us, tqecho runs | tqbench CPU us, tqserve runs | tqbench CPUs busy, tqecho runs | tqbench CPUs busy, tqserve runs | tqecho context switches | tqserve context switches | tqecho run-queue wait us | tqserve run-queue wait us |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for connections in $connection_counts; do
  printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n" "$connections" \
    "$(cost "echo-$connections" 2)" "$(cost "serve-$connections" 2)" \
    "$(figure "echo-$connections" 7)" "$(figure "serve-$connections" 7)" \
    "$(figure "echo-$connections" 6)" "$(figure "serve-$connections" 6)" \
    "$(cost "echo-$connections" 3)" "$(cost "serve-$connections" 3)" \
    "$(cost "echo-$connections" 4)" "$(cost "serve-$connections" 4)"
done
if [ -n "$baseline_tqbench" ]; then
  echo
  echo "## This build's tqbench against $baseline_tqbench, same rounds (medians)"
  echo
  echo "The baseline generator's CPUs busy are read from /proc, as the servers' CPU is; it had $client_cpu_count CPUs."
  echo
  echo "| connections | tqecho req/s | with baseline | rise | tqserve req/s | with baseline | rise | tqecho p50 / p99 us | with baseline | tqserve p50 / p99 us | with baseline | tqbench CPUs busy | baseline's CPUs busy |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for connections in $connection_counts; do
    e=echo-$connections s=serve-$connections
    printf "| %s | %.0f | %.0f | %s | %.0f | %.0f | %s | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f | %.1f / %.1f | %.2f / %.2f | %.2f / %.2f |\n" \
      "$connections" "$(figure "$e" 2)" "$(figure "old-$e" 2)" "$(ratio "$(figure "$e" 2)" "$(figure "old-$e" 2)")" \
      "$(figure "$s" 2)" "$(figure "old-$s" 2)" "$(ratio "$(figure "$s" 2)" "$(figure "old-$s" 2)")" \
      "$(figure "$e" 3)" "$(figure "$e" 4)" "$(figure "old-$e" 3)" "$(figure "old-$e" 4)" \
      "$(figure "$s" 3)" "$(figure "$s" 4)" "$(figure "old-$s" 3)" "$(figure "old-$s" 4)" \
      "$(figure "$e" 6)" "$(figure "$s" 6)" "$(cost "old-$e" 5)" "$(cost "old-$s" 5)"
  done
  echo
  echo "CPUs busy are given as tqecho runs / tqserve runs."
fi
if [ -n "$baseline" ]; then
  echo
  echo "## This build's tqserve against $baseline's, same rounds (medians)"
  echo
  echo "| connections | baseline req/s | tqserve req/s | ratio | baseline p50 us | tqserve p50 us | baseline p99 us | tqserve p99 us | baseline CPU us | tqserve CPU us | baseline switches | tqserve switches |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for connections in $connection_counts; do
    b_rps=$(figure "base-$connections" 2) s_rps=$(figure "serve-$connections" 2)
    printf "| %s | %.0f%s | %.0f%s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |\n" \
      "$connections" "$b_rps" "$(saturated "base-$connections")" "$s_rps" \
      "$(saturated "serve-$connections")" "$(ratio "$s_rps" "$b_rps")" \
      "$(figure "base-$connections" 3)" "$(figure "serve-$connections" 3)" \
      "$(figure "base-$connections" 4)" "$(figure "serve-$connections" 4)" \
      "$(cost "base-$connections" 2)" "$(cost "serve-$connections" 2)" \
      "$(cost "base-$connections" 3)" "$(cost "serve-$connections" 3)"
  done
fi
echo
echo "## $in_flight requests in flight on one connection (medians)"
echo
echo "| mode | tqserve req/s | tqecho req/s | tqserve p50 us | tqecho p50 us | tqserve p99 us | tqecho p99 us |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for mode in pipelined burst; do
  s="serve-k$in_flight-$mode" e="echo-k$in_flight-$mode"
  printf "| %s | %.0f | %.0f | %.1f | %.1f | %.1f | %.1f |\n" "$mode" "$(figure "$s" 2)" "$(figure "$e" 2)" \
    "$(figure "$s" 3)" "$(figure "$e" 3)" "$(figure "$s" 4)" "$(figure "$e" 4)"
  if [ -n "$baseline" ]; then
    b="base-k$in_flight-$mode"
    printf "| %s (baseline) | %.0f | %.0f | %.1f | %.1f | %.1f | %.1f |\n" "$mode" "$(figure "$b" 2)" \
      "$(figure "$e" 2)" "$(figure "$b" 3)" "$(figure "$e" 3)" "$(figure "$b" 4)" "$(figure "$e" 4)"
  fi
done
[ -n "$baseline" ] && stop_server "$base_pid"
stop_server "$echo_pid"
stop_server "$events_pid"
stop_server "$inline_pid"

echo
echo "## The reference with more event loops, 64 connections (medians; tqserve from the first table)"
echo
echo "| tqecho event loops | tqecho req/s | tqserve / tqecho |"
echo "|---:|---:|---:|"
s_rps=$(figure "serve-64" 2)
for loops in $echo_scaling; do
  start_server tqecho "${echo_pinned[@]}" --threads "$loops"
  for _ in $(seq "$rounds"); do bench "echo$loops-64" "$server_port" --connections 64; done
  stop_server "$server_pid"
  e_rps=$(figure "echo$loops-64" 2)
  printf "| %s | %.0f | %s |\n" "$loops" "$e_rps" "$(ratio "$s_rps" "$e_rps")"
done
stop_server "$serve_pid"

echo
echo "## Up to $idle_connections idle connections held at once (medians of $idle_rounds rounds)"
echo
echo "| server | held | KiB per connection | resident after KiB | threads after | maps after | maps per connection | descriptors after | set-up s | stopped by |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for name in tqserve tqserve-events tqecho; do
  : >"$work/idle-$name"
  for _ in $(seq "$idle_rounds"); do
    case $name in
      tqserve) start_server tqserve "$tqserve" ;;
      tqserve-events) start_server tqserve-events "$tqserve" --engine events ;;
      *) start_server tqecho "$tqecho" --threads "$echo_threads" ;;
    esac
    "$tqidle" --port "$server_port" --server-pid "$server_pid" --connections "$idle_connections" --json |
      jq -r '[.connections, .kib_per_connection, .rss_after_kib, .threads_after, .maps_after,
              .maps_per_connection, .descriptors_after, .setup_seconds,
              (.stopped.reason // "nothing: all held")] | @tsv' >>"$work/idle-$name"
    stop_server "$server_pid"
  done
  column() { cut -f"$1" "$work/idle-$name" | median; }
  printf "| %s | %.0f | %.1f | %.0f | %.0f | %.0f | %.2f | %.0f | %.1f | %s |\n" "$name" "$(column 1)" \
    "$(column 2)" "$(column 3)" "$(column 4)" "$(column 5)" "$(column 6)" "$(column 7)" "$(column 8)" \
    "$(cut -f9 "$work/idle-$name" | sort | uniq -c | awk '{ n = $1; $1 = ""; printf "%s%s (%d)", sep, substr($0, 2), n; sep = "; " }')"
done
echo
echo "Limits: $(ulimit -Hn) open files (hard), kernel.pid_max $(cat /proc/sys/kernel/pid_max), kernel.threads-max $(cat /proc/sys/kernel/threads-max), vm.max_map_count $(cat /proc/sys/vm/max_map_count), $(free -m | awk '/^Mem:/ { print $2 }') MiB memory"

start_server tqserve "$tqserve"
engine_pid=$server_pid engine_port=$server_port
start_server tqserve-automation "$tqserve" --face automation
automation_pid=$server_pid automation_port=$server_port
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="engine automation"; else order="automation engine"; fi
  for server in $order; do
    port_var=${server}_port
    bench "face-$server" "${!port_var}" --connections "$face_connections"
  done
done
stop_server "$automation_pid"
stop_server "$engine_pid"

echo
echo "## tqserve's automation face against its engine face, $face_connections connections (medians)"
echo
echo "| face | req/s | ratio | p50 us | p99 us | p99.9 us |"
echo "|---|---:|---:|---:|---:|---:|"
engine_rps=$(figure face-engine 2)
for face in engine automation; do
  rps=$(figure "face-$face" 2)
  printf "| %s | %.0f | %s | %.1f | %.1f | %.1f |\n" "$face" "$rps" "$(ratio "$rps" "$engine_rps")" \
    "$(figure "face-$face" 3)" "$(figure "face-$face" 4)" "$(figure "face-$face" 5)"
done

# burst LABEL ARGS...: one short tqbench run against tqserve; appends
# "LABEL connect_s hello_s set-up_p50 set-up_p99 set-up_max" to bursts.
burst() {
  local label=$1
  shift
  "$tqbench" --port "$server_port" --seconds 0.5 --warmup 0 --json "$@" |
    jq -r --arg name "$label" \
      '[$name, .connect_seconds, .hello_seconds, .set_up_us.p50, .set_up_us.p99, .set_up_us.max] | @tsv' \
      >>"$work/bursts"
}
burst_figure() { awk -F'\t' -v label="$1" -v column="$2" '$1 == label { print $column }' "$work/bursts" | median; }

start_server tqserve "$tqserve"
for _ in $(seq "$idle_rounds"); do
  burst at-once --connections "$burst_connections"
  burst sequential --connections "$sequential_connections" --connect-at-once 1
done
stop_server "$server_pid"

echo
echo "## Connection bursts to tqserve (medians of $idle_rounds rounds)"
echo
echo "| clients | at once | all set up s | all hellos sent s | set-up p50 us | set-up p99 us | set-up max us |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for label in at-once sequential; do
  if [ $label = at-once ]; then count=$burst_connections at_once=$burst_connections; else count=$sequential_connections at_once=1; fi
  printf "| %s | %s | %.3f | %.3f | %.0f | %.0f | %.0f |\n" "$count" "$at_once" "$(burst_figure $label 2)" \
    "$(burst_figure $label 3)" "$(burst_figure $label 4)" "$(burst_figure $label 5)" "$(burst_figure $label 6)"
done

# scrape PORT SECONDS: reads /metrics from PORT every 100 ms for that long
# (bash's own TCP, so that nothing more need be installed); prints the reads.
scrape() {
  local port=$1 until reads=0
  until=$(sum "$(now)" "$2")
  while awk -v t="$until" -v n="$(now)" 'BEGIN { exit !(n < t) }'; do
    if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
      printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
      cat <&3 >/dev/null
      exec 3>&-
      reads=$((reads + 1))
    fi
    sleep 0.1
  done
  echo "$reads"
}

start_server tqserve "${serve_pinned[@]}"
plain_pid=$server_pid plain_port=$server_port
start_server tqserve-metrics "${serve_pinned[@]}" --metrics-port 0
metrics_pid=$server_pid metrics_port=$server_port
metrics_http=$(sed -n 's/^metrics on port \([0-9]*\)$/\1/p' "$work/tqserve-metrics.out")
scrapes=0
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="plain metrics"; else order="metrics plain"; fi
  for server in $order; do
    port_var=${server}_port pid_var=${server}_pid
    if [ $server = metrics ]; then
      scrape "$metrics_http" "$(sum "$warmup_seconds" "$run_seconds")" >"$work/scrapes" &
      scraper=$!
    fi
    measured_bench "metrics-$server" "$tqbench" "${!pid_var}" "${!port_var}" --connections 64
    if [ $server = metrics ]; then
      wait "$scraper"
      scrapes=$((scrapes + $(cat "$work/scrapes")))
    fi
  done
done
stop_server "$metrics_pid"
stop_server "$plain_pid"

echo
echo "## What the metrics cost, 64 connections (medians; /metrics read $scrapes times in all, every 100 ms of the runs)"
echo
echo "| tqserve | req/s | ratio | p50 us | p99 us | CPU us per request |"
echo "|---|---:|---:|---:|---:|---:|"
plain_rps=$(figure metrics-plain 2)
for server in plain metrics; do
  rps=$(figure "metrics-$server" 2)
  label="without --metrics-port"
  [ $server = metrics ] && label="--metrics-port, scraped"
  printf "| %s | %.0f%s | %s | %.1f | %.1f | %.1f |\n" "$label" "$rps" "$(saturated "metrics-$server")" \
    "$(ratio "$rps" "$plain_rps")" "$(figure "metrics-$server" 3)" "$(figure "metrics-$server" 4)" \
    "$(cost "metrics-$server" 2)"
done
