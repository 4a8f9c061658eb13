#!/usr/bin/env bash
# Installs the Debian packages that a command needs, when they are missing.
# Safe to run again.
#   scripts/setup.sh [GROUP...]   (default: every group)
# Every command builds, so the build group always comes along:
#   serve.sh: build           test.sh: build test bench (its preset builds the benchmarks)
#   fuzz.sh:  build fuzz      the format check: format
set -euo pipefail

# The packages of each group. To add a package, append it to the group of the
# commands that need it; a new group is one more line here, and is asked for
# by the scripts that need it.
declare -A groups=(
  [build]="build-essential cmake ninja-build libcli11-dev nlohmann-json3-dev libsqlite3-dev libpq-dev help2man prometheus-cpp-dev"
  [test]="libgtest-dev libgmock-dev pkg-config postgresql file python3-venv python3-psycopg"
  [bench]="libbenchmark-dev libmsgpack-cxx-dev libboost-dev jq"
  [fuzz]="clang libclang-rt-14-dev"
  [format]="clang-format"
)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${!groups[@]}")
wanted+=(build)

packages=()
for group in "${wanted[@]}"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "setup: no package group $group; the groups are ${!groups[*]}" >&2
    exit 2
  fi
  read -ra members <<<"${groups[$group]}"
  packages+=("${members[@]}")
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
