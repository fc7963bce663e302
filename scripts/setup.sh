#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt (only those
# missing), then configures and builds one build tree.
#   scripts/setup.sh run    -> build/run   (optimised, no tests): the run part
#   scripts/setup.sh test   -> build/test  (ASan + UBSan, tests and benchmarks):
#                              the run and the test parts
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
kind="${1:-test}"
case "$kind" in
  run) parts=(run) ;;
  test) parts=(run test) ;;
  *)
    echo "usage: scripts/setup.sh run|test" >&2
    exit 2
    ;;
esac

# The packages of one part ("[run]", "[test]") of the list.
packages_of() {
  awk -v part="[$1]" '/^\[.*\]$/ { inside = ($0 == part); next }
    inside && !/^[[:space:]]*(#|$)/ { print $1 }' "$here/debian-packages.txt"
}
wanted=()
for part in "${parts[@]}"; do
  mapfile -t -O "${#wanted[@]}" wanted < <(packages_of "$part")
done
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc)"
case "$kind" in
  run)
    build="$root/build/run"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZELO_TESTS=OFF -DZELO_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$jobs" --target ZeloPlayer meshbake
    ;;
  test)
    build="$root/build/test"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELO_SANITIZE=ON \
      -DZELO_TESTS=ON -DZELO_BENCH=ON >/dev/null
    cmake --build "$build" -j "$jobs"
    ;;
esac
