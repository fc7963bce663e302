#!/usr/bin/env bash
# Builds and runs ZeloPlayer, logging to standard output; headless when there
# is no display. Ctrl-C stops it.
#
# Without arguments it opens the demo show (resources/Demo/Demo.zeloplayer)
# over the demo media folder (resources/Demo/Media: three stills and a short
# Hap movie) with OSC on UDP 9000 and feedback to 8000. Any arguments are
# passed to the program instead, and the bundled media folder is used.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
  export EGL_PLATFORM="${EGL_PLATFORM:-surfaceless}"
fi
bin="$root/build/run/bin"
if [ "$#" -gt 0 ]; then
  exec "$bin/ZeloPlayer" -x "$@"
fi

# The media scan reads the media folder "Plugins" of the resources folder: a
# resources folder of links to the built one, whose media folder is the
# demo's, keeps the built resources untouched.
demo="$root/resources/Demo"
# The demo as the script writes it today: it rewrites only the files that
# differ (the movie only when missing), so an up-to-date demo stays untouched.
python3 "$root/tools/make_demo_show.py" "$demo"
resources="$root/build/run/demo-resources"
mkdir -p "$resources"
for entry in "$bin/resources"/*; do
  name="$(basename "$entry")"
  [ "$name" = "Plugins" ] || [ "$name" = "Demo" ] || ln -sfn "$entry" "$resources/$name"
done
ln -sfn "$demo/Media" "$resources/Plugins"
export ZELO_RESOURCES_DIR="$resources"
# The demo's own support folder, so that its autosaves stay apart from a
# user's: it holds the demo's DMX-to-OSC tasks, which turn channel n of sACN
# universe 20 or Art-Net universe 5 at full into "/zp/go/n".
export XDG_DATA_HOME="$root/build/run/demo-data"
mkdir -p "$XDG_DATA_HOME/Zelo"
cp "$demo/dmx2osc.json" "$XDG_DATA_HOME/Zelo/dmx2osc.json"
echo "ZeloPlayer: demo show $demo/Demo.zeloplayer, media folder $demo/Media"
echo "  take scene 1:  printf '/zp/go/1\\0\\0\\0\\0,\\0\\0\\0' > /dev/udp/127.0.0.1/9000   (feedback on UDP 8000)"
echo "  or from a desk: channel n of Art-Net universe 5 or sACN universe 20 at full takes scene n (see README)"
exec "$bin/ZeloPlayer" -x "$demo/Demo.zeloplayer"
