#!/usr/bin/env bash
# What TLS costs: tqserve (the echo host) served plain and over TLS, in the
# same run, at 1 and 64 connections, one request in flight each (64-byte
# data), 1 s warm-up and 4 s measured; 3 rounds that alternate which goes
# first; medians of the rounds. The server runs on SERVER_CPUS (0-6), tqbench
# on CLIENT_CPUS (7-14). A self-signed certificate is made with openssl in a
# scratch folder, removed at the end; the servers are stopped by their pids.
#   bench/net/run_tls_bench.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/release}"
server_cpus="${SERVER_CPUS:-0-6}"
client_cpus="${CLIENT_CPUS:-7-14}"
command -v jq >/dev/null || { echo "run_tls_bench: jq is missing; run scripts/setup.sh" >&2; exit 1; }

scratch="$(mktemp -d)"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null

# Starts server NAME with the options given; its port in $NAME_port.
serve() {
  local name="$1"
  shift
  taskset -c "$server_cpus" "$build/tools/tqserve" --port 0 "$@" >"$scratch/$name.out" &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q '^listening on port ' "$scratch/$name.out"; then break; fi
    sleep 0.05
  done
  printf -v "${name}_port" '%s' "$(sed -n 's/^listening on port //p' "$scratch/$name.out")"
}
serve plain
serve tls --tls-cert "$scratch/cert.pem" --tls-key "$scratch/key.pem"

# One measured run: "requests/s p50_us".
bench() {
  local port="$1" connections="$2"
  shift 2
  taskset -c "$client_cpus" "$build/tools/tqbench" --host localhost --port "$port" \
    --connections "$connections" --seconds 4 --warmup 1 --quiet --json "$@" |
    jq -r '"\(.requests_per_second) \(.latency_us.p50)"'
}

median() { sort -g | sed -n 2p; }

echo "run_tls_bench: $(date -u +%FT%TZ), commit $(git rev-parse --short HEAD), load $(cut -d' ' -f1-3 /proc/loadavg)"
for connections in 1 64; do
  : >"$scratch/plain" && : >"$scratch/tls"
  for round in 1 2 3; do
    order=(plain tls)
    if [ $((round % 2)) -eq 0 ]; then order=(tls plain); fi
    for mode in "${order[@]}"; do
      if [ "$mode" = plain ]; then
        bench "$plain_port" "$connections" >>"$scratch/plain"
      else
        bench "$tls_port" "$connections" --tls --tls-ca "$scratch/cert.pem" >>"$scratch/tls"
      fi
    done
  done
  plain_rps="$(cut -d' ' -f1 "$scratch/plain" | median)"
  tls_rps="$(cut -d' ' -f1 "$scratch/tls" | median)"
  plain_p50="$(cut -d' ' -f2 "$scratch/plain" | median)"
  tls_p50="$(cut -d' ' -f2 "$scratch/tls" | median)"
  awk -v c="$connections" -v pr="$plain_rps" -v tr="$tls_rps" -v pp="$plain_p50" \
    -v tp="$tls_p50" 'BEGIN { printf "| %d | %.0f | %.0f | %.2f | %.1f | %.1f | %.2f |\n",
      c, pr, tr, tr / pr, pp, tp, tp / pp }'
done
