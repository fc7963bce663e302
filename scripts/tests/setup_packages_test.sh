#!/usr/bin/env bash
# scripts/setup.sh asks apt for the run part of debian-packages.txt only
# ("run") or for both parts ("test"), on a machine where every package is
# missing: dpkg-query, apt-get, sudo, cmake and ccache are stubs on PATH
# that record what they are asked, and the script runs from a copy of the
# scripts folder, so nothing is installed or built.
#   setup_packages_test.sh <source folder>
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tree/scripts"
cp "$source_dir/scripts/setup.sh" "$source_dir/scripts/debian-packages.txt" "$work/tree/scripts/"
for tool in apt-get sudo cmake ccache; do
  cat >"$work/bin/$tool" <<STUB
#!/usr/bin/env bash
echo "\$*" >>"$work/$tool.log"
[ "$tool" = sudo ] && exec "\$@"
exit 0
STUB
done
printf '#!/usr/bin/env bash\nexit 1\n' >"$work/bin/dpkg-query"  # nothing is installed
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The packages of one part, read apart from the script.
part() {
  sed -n "/^\[$1\]\$/,/^\[/p" "$source_dir/scripts/debian-packages.txt" | grep -vE '^\s*(#|$|\[)' | sort
}
# The packages the last "apt-get install" was asked for.
asked() {
  grep '^install ' "$work/apt-get.log" | tail -1 | tr ' ' '\n' | grep -vE '^(-|install$|$)' | sort
}

run_part="$(part run)"
test_part="$(part test)"
[ -n "$run_part" ] || fail "no [run] part"
[ -n "$test_part" ] || fail "no [test] part"
both="$(printf '%s\n%s\n' "$run_part" "$test_part" | sort)"
[ -z "$(printf '%s\n' "$both" | uniq -d)" ] || fail "in both parts: $(printf '%s\n' "$both" | uniq -d | tr '\n' ' ')"
# Packages only the tests and benchmarks use never become run packages.
for p in libgtest-dev libgmock-dev libbenchmark-dev valgrind xvfb ola tshark liblo-tools ffmpeg; do
  grep -qx "$p" <<<"$test_part" || fail "$p is not in the test part"
done
# What the program needs to build and run.
for p in cmake ninja-build g++ qt6-base-dev libgl1-mesa-dri fonts-dejavu-core opencv-data; do
  grep -qx "$p" <<<"$run_part" || fail "$p is not in the run part"
done

for kind in run test; do
  rm -f "$work/"*.log
  PATH="$work/bin:$PATH" bash "$work/tree/scripts/setup.sh" "$kind" >"$work/out.txt" 2>&1 ||
    fail "setup.sh $kind: $(cat "$work/out.txt")"
  [ "$(head -1 "$work/apt-get.log" 2>/dev/null)" = "update -qq" ] || fail "$kind: apt-get update does not come first"
  want="$run_part"
  [ "$kind" = test ] && want="$both"
  if [ "$(asked)" != "$want" ]; then
    fail "$kind: apt-get was asked for another list:"
    diff <(echo "$want") <(asked) >&2 || true
  fi
  grep -q -- "-DZELO_TESTS=$([ "$kind" = run ] && echo OFF || echo ON)" "$work/cmake.log" ||
    fail "$kind: not configured as the $kind build"
done

rm -f "$work/"*.log
if PATH="$work/bin:$PATH" bash "$work/tree/scripts/setup.sh" all >/dev/null 2>&1; then
  fail "an unknown kind is accepted"
fi
[ ! -e "$work/apt-get.log" ] || fail "an unknown kind installs packages"

if ((failures)); then
  exit 1
fi
echo "setup.sh run asks apt for the $(wc -l <<<"$run_part") run packages, test for all $(wc -l <<<"$both")"
