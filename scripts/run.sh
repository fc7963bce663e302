#!/usr/bin/env bash
# Builds and runs ZeloPlayer on the built-in default show and media folder,
# logging to standard output. Headless when there is no display. Ctrl-C stops it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
  export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
fi
exec "$root/build/run/bin/ZeloPlayer" -x "$@"
