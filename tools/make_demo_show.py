#!/usr/bin/env python3
"""Writes the demo show and its media folder.

    python3 tools/make_demo_show.py OUTDIR [--movie-seconds S] [--no-movie]

OUTDIR receives:
  Media/001.Stills/001.Red.png, 002.Green.png, 003.Blue.png   (320 x 180)
  Media/002.Movies/001.Countdown.mov                            (Hap, 30 fps)
  Demo.zeloplayer                                               (the show)
With --camera also a scene 7 that takes live video input 1 (255.241) onto
layer 1.
With --shared-texture also a scene 8 that takes shared-texture slot 1
(255.201) onto layer 1, and a scene 9 that takes network-video stream 1
(255.101) onto layer 1.
With --models also:
  Media/003.Models/001.Screen.topo, 002.Tracked.topo            (3D models)
  and two scenes that put the red still on them.
With --red-scene CUE a further scene of that cue number puts the red still on
layer 1, with --movie-scene CUE one plays the looping countdown there;
--layer1-value CUE IDENT VALUE (repeatable) adds an 8-bit value of a
layer control ident (resources/LayerControlIdents.plist) to layer 1 in the
scene of that cue, as the effect tests do with "Effect 4" (57). Layer 1's
cues also hold "Effect 1" 221 and "Effect 2" 21, the values a show load
expects of them, unless a scene sets those idents itself.
For tests of large shows:
  --extra-scenes N     N more scenes, alternating the red and the green
                       still on layer 1; their cue numbers count in
                       hundredths from 101 ("101.00", "101.01", ...), as a
                       list holds at most 999,999 cues.
  --value-ranges KIND  1,300 parameter descriptions in the show's profile
                       library, each with a "valueRanges" archive: "shared"
                       gives them all one 420 KB archive, which the file
                       stores once; "small" gives each its own 64 bytes.

The media folder has the layout the media scan numbers: folder 001 holds the
stills 001.001 to 001.003, folder 002 the movie 002.001. The show is a binary
property list with the show under "Data": the default "Player" server (three
layers at DMX address 1 of Art-Net universe 0 on 127.0.0.1, patched exactly
as the program patches a new show), four scenes whose cue records set the
layers' opacity, library, file and play mode, and OSC enabled on 9000 with
feedback to 8000. The movie is made with ffmpeg's Hap encoder; without
ffmpeg (or with --no-movie) the movie is left out and the scene that plays it
shows black.

OUTDIR also receives dmx2osc.json, the DMX-to-OSC converter's tasks of the
demo: channels 1 to 4 of sACN universe 20 and of Art-Net universe 5 (either
one, at full) take scenes 1 to 4 through the OSC port. The program reads it
from its support folder ($XDG_DATA_HOME/Zelo); scripts/run.sh puts it there.

Stills are solid colours inside an 8-pixel white frame, so that a pixel read
back from the middle of an output tells which still is up.
"""

import argparse
import json
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import zlib

STILL_WIDTH, STILL_HEIGHT = 320, 180
STILL_FRAME = 8
STILLS = [("001.Red.png", (230, 20, 20)), ("002.Green.png", (20, 200, 40)), ("003.Blue.png", (30, 60, 230))]
MOVIE = "001.Countdown.mov"
SHOW = "Demo.zeloplayer"
DMX2OSC = "dmx2osc.json"
# The desk's universes of the converter: away from the DMX input's own
# (sACN from universe 1) and from the server's Art-Net output (0 and 1).
DMX2OSC_SACN_UNIVERSE, DMX2OSC_ARTNET_UNIVERSE = 20, 5
OSC_PORT = 9000

# The show data version this program writes.
PROFILES_VERSION = 4033
# The fixture library's types of the default server (sub-profile 23,
# "Player v4.x") and their channel counts.
SERVER_PROFILE = ".Zelo with Layers"
SERVER_TYPE = 23
GLOBAL_MASTER_TYPE, GLOBAL_MASTER_CHANNELS = "Zelo Global Master V4 Player", 50
OUTPUT_MASTER_TYPE, OUTPUT_MASTER_CHANNELS = "Zelo Master V4 Player", 93
LAYER_TYPE, LAYER_CHANNELS = "Zelo Layer V4 Player", 81
LAYER_FIX_ID = 9187
LAYERS = 3
OUTPUTS = 1

# Control idents of the layer parameters a scene sets.
IDENT_LIBRARY = 6
IDENT_OPACITY = 7
IDENT_FILE = 8
IDENT_PLAY_MODE = 9
IDENT_OBJECT_LIBRARY = 19
IDENT_OBJECT_FILE = 20
# The values a show load expects of layer 1's first effect slots ("Effect 1"
# 221, "Effect 2" 21): every layer-1 cue holds them unless a scene sets the
# ident itself, so the load has nothing to mend.
LAYER1_SLOT_VALUES = [(39, 221), (45, 21)]
CUE_VALUE_8BIT = 1
FULL = 255


def png_bytes(width, height, rgb):
    """A truecolour PNG: rgb inside a white frame."""
    white = bytes((255, 255, 255))
    colour = bytes(rgb)
    edge = b"\x00" + white * width
    middle = b"\x00" + white * STILL_FRAME + colour * (width - 2 * STILL_FRAME) + white * STILL_FRAME
    rows = [edge if y < STILL_FRAME or y >= height - STILL_FRAME else middle for y in range(height)]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
            chunk(b"IEND", b""))


def make_movie(path, seconds):
    """A Hap movie of ffmpeg's test pattern with a running counter; False
    when ffmpeg or its Hap encoder is missing."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        print("make_demo_show: ffmpeg not found, the demo has no movie", file=sys.stderr)
        return False
    cmd = [ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           f"testsrc2=size={STILL_WIDTH}x{STILL_HEIGHT}:rate=30:duration={seconds}",
           "-c:v", "hap", "-format", "hap", "-an", path]
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        print("make_demo_show: ffmpeg could not write the Hap movie: " + result.stderr.strip(), file=sys.stderr)
        return False
    return True


def cue_record(fix_id, values):
    """A cue record of 8-bit snap values: little-endian words, a 4-byte header
    (length, fixture id), 10-byte value records, 4 zero bytes."""
    body = b""
    for ident, value in values:
        body += struct.pack("<5H", 10, (ident << 5) | CUE_VALUE_8BIT, 0, 0, value)
    length = 4 + len(body) + 4
    return struct.pack("<HH", length, fix_id) + body + b"\x00" * 4


def layer_values(opacity=0, library=0, file=0, play_mode=0, model=None):
    values = [(IDENT_OPACITY, opacity), (IDENT_LIBRARY, library), (IDENT_FILE, file), (IDENT_PLAY_MODE, play_mode)]
    if model:
        values += [(IDENT_OBJECT_LIBRARY, model[0]), (IDENT_OBJECT_FILE, model[1])]
    return values


# Scenes: unique id, cue number, name, and the values of layers 1 to 3.
SCENES = [
    (1001, "1", "Red still", [layer_values(FULL, 1, 1), layer_values(), layer_values()]),
    (1002, "2", "Countdown", [layer_values(FULL, 2, 1), layer_values(), layer_values()]),
    (1003, "3", "Green still", [layer_values(FULL, 1, 2), layer_values(), layer_values()]),
    (1004, "4", "Black", [layer_values(), layer_values(), layer_values()]),
]
# The scenes that loop their clip instead of holding its last frame.
LOOPING_SCENES = {1002}

# With --models: a flat screen (3D model 003.001) and one that follows the
# tracked location SADI id 5 (003.002), each showing the red still.
MODELS = "003.Models"
MODEL_FILES = [
    ("001.Screen.topo", {"type": "rect"}),
    ("002.Tracked.topo", {"type": "rect", "modelinfo": {"controls": [
        {"tracking_src": "SADI,5", "parameter": "position", "vector": "1,1,1"}]}}),
]
MODEL_SCENES = [
    (1005, "5", "Red on a screen", [layer_values(FULL, 1, 1, model=(3, 1)), layer_values(), layer_values()]),
    (1006, "6", "Red on a tracked screen", [layer_values(FULL, 1, 1, model=(3, 2)), layer_values(), layer_values()]),
]

# With --camera: live video input 1 (the built-in source 255.241) on layer 1.
CAMERA_SCENES = [
    (1007, "7", "Video input 1", [layer_values(FULL, 255, 241), layer_values(), layer_values()]),
]

# With --shared-texture: shared-texture slot 1 (255.201), or network-video stream 1 (255.101), on layer 1.
SHARED_TEXTURE_SCENES = [
    (1008, "8", "Shared texture 1", [layer_values(FULL, 255, 201), layer_values(), layer_values()]),
    (1009, "9", "Network video 1", [layer_values(FULL, 255, 101), layer_values(), layer_values()]),
]


def add_extra_scenes(count):
    """count scenes after the demo's own, cue numbers 101.00 on."""
    for i in range(count):
        still = 1 + i % 2
        hundredths = 10100 + i
        SCENES.append((100000 + i, f"{hundredths // 100}.{hundredths % 100:02d}", f"Extra {i + 1}",
                       [layer_values(FULL, 1, still), layer_values(), layer_values()]))


VALUE_RANGE_PARAMS = 1300
SHARED_ARCHIVE_BYTES = 420 * 1024


def value_range_library(kind):
    """A profile library entry whose parameters carry "valueRanges" archives."""
    if kind == "shared":
        archive = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(SHARED_ARCHIVE_BYTES))
        archives = [archive] * VALUE_RANGE_PARAMS  # one object, referred to 1,300 times
    else:
        archives = [bytes((i + k) & 0xFF for k in range(64)) for i in range(VALUE_RANGE_PARAMS)]
    params = {f"Param {i + 1}": {"valueRanges": archives[i], "ID": i + 1} for i in range(VALUE_RANGE_PARAMS)}
    return {"Shared Ranges Fixture": {"Parameters": params}}


def server_location():
    # The default server's location, as the program makes it for a new show.
    return {"DisableArtnet": "0", "DmxAddressOneBased": "1", "IP_addr": "127.0.0.1", "Protocol": "ArtNet",
            "Universe": "0", "enablePassthroughArtnet": False, "enablePassthroughSACN": False,
            "passthroughArtnetUniv": False}


def blueprints():
    """The parts of the server in DMX address space: the global master and
    the output masters share the first universe, the layers start the next."""
    parts = [("Master", GLOBAL_MASTER_TYPE, 0, 0, 1, None)]
    address = GLOBAL_MASTER_CHANNELS + 1
    for j in range(1, OUTPUTS + 1):
        parts.append((f"Output {j}", OUTPUT_MASTER_TYPE, j, 0, address, None))
        address += OUTPUT_MASTER_CHANNELS
    address = 1
    for j in range(1, LAYERS + 1):
        parts.append((f"Layer {j}", LAYER_TYPE, j + OUTPUTS, 1, address, j))
        address += LAYER_CHANNELS
    return parts


def with_slot_values(layer, values):
    if layer != 1:
        return values
    own = {ident for ident, _ in values}
    return values + [(ident, value) for ident, value in LAYER1_SLOT_VALUES if ident not in own]


def fixture_table(server="Player"):
    loc = server_location()
    table = {server: {"FixtureLibraryWithVProfilesRef": SERVER_PROFILE, "fixtureNamePrefix": server, "Name": server,
                      "Location": loc, "ZeloProfileType": SERVER_TYPE}}
    for suffix, kind, sibling, offset, address, layer in blueprints():
        part_loc = dict(loc)
        part_loc.update({"DmxAddressOneBased": address, "Universe": loc["Universe"], "UniverseOffsetV4": offset})
        name = f"{server} {suffix}"
        entry = {"FixtureLibraryWithVProfilesRef": kind, "Location": part_loc, "Name": name,
                 "fixtureNamePrefix": server, "Parent": server, "Sibling": sibling}
        if layer is not None:
            entry["ScenesMain"] = {str(uid): cue_record(LAYER_FIX_ID, with_slot_values(layer, layers[layer - 1]))
                                   for uid, _, _, layers in SCENES}
        table[name] = entry
    return table


def scene_list():
    scenes = {}
    for index, (uid, cue, name, layers) in enumerate(SCENES):
        on_layer1 = layers[0]
        scenes[str(uid)] = {
            "uniqueID": str(uid), "sortIndex": str(index), "cueNum": cue, "name": name,
            "fadeInTime": "0", "fadeOutTime": "0", "linkEnable": "0",
            "loopEnable": "1" if uid in LOOPING_SCENES else "0", "freeze": "0",
            "useAudioDuration": "0", "playSpeed": "1", "filenum": str(on_layer1[1][1] << 8 | on_layer1[2][1]),
        }
    return scenes


def show(value_ranges=None):
    data = {
        "kZvProfilesVersion": PROFILES_VERSION,
        "kZvShowMode": "kZvShowSceneMode",
        "DataByFixtureName": fixture_table(),
        "ScenesMain": scene_list(),
        "kOscPrefsKey": {"kOscEnabledKey": True, "kOscInputPortKey": OSC_PORT, "kOscOutputPortKey": 8000,
                         "kOscFeedbackAllKey": False, "kOscFeedbackLoopKey": True},
    }
    if value_ranges:
        data["FixtureLibraryWithVProfiles"] = value_range_library(value_ranges)
    return data


def dmx2osc_tasks(scene_count):
    """Channel n of either desk universe at full takes scene n: a trigger
    task ("type" s) sends "/zp/go/n" while its channel stays at 255."""
    tasks = []
    for protocol, universe in (("sacn", DMX2OSC_SACN_UNIVERSE), ("artnet", DMX2OSC_ARTNET_UNIVERSE)):
        for channel, (_, cue, _, _) in enumerate(SCENES[:scene_count], start=1):
            tasks.append({protocol: f"{universe}.{channel}", "dest": f"127.0.0.1:{OSC_PORT}", "type": "s",
                          "path": f"/zp/go/{cue}"})
    return json.dumps({"dmx2osc": tasks, "dmx2osc_if": "127.0.0.1"}, indent=1).encode() + b"\n"


def write_if_changed(path, data):
    # Unchanged files keep their time stamps, so that the media scan's index
    # and the build see no change.
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--movie-seconds", type=float, default=2.0)
    parser.add_argument("--no-movie", action="store_true")
    parser.add_argument("--models", action="store_true")
    parser.add_argument("--extra-scenes", type=int, default=0)
    parser.add_argument("--value-ranges", choices=("shared", "small"))
    parser.add_argument("--red-scene", action="append", default=[], metavar="CUE")
    parser.add_argument("--movie-scene", action="append", default=[], metavar="CUE")
    parser.add_argument("--layer1-value", action="append", default=[], nargs=3, type=int,
                        metavar=("CUE", "IDENT", "VALUE"))
    parser.add_argument("--camera", action="store_true")
    parser.add_argument("--shared-texture", action="store_true")
    args = parser.parse_args()
    if args.camera:
        SCENES.extend(CAMERA_SCENES)
    if args.shared_texture:
        SCENES.extend(SHARED_TEXTURE_SCENES)
    for n, cue in enumerate(args.red_scene):
        SCENES.append((1100 + n, cue, "Red still " + cue, [layer_values(FULL, 1, 1), layer_values(), layer_values()]))
    for n, cue in enumerate(args.movie_scene):
        SCENES.append((1200 + n, cue, "Countdown " + cue, [layer_values(FULL, 2, 1), layer_values(), layer_values()]))
        LOOPING_SCENES.add(1200 + n)
    for cue, ident, value in args.layer1_value:
        scene = next((s for s in SCENES if s[1] == str(cue)), None)
        if scene is None:
            parser.error(f"--layer1-value: no scene with cue {cue}")
        scene[3][0].append((ident, value))
    if args.models:
        SCENES.extend(MODEL_SCENES)
        models = os.path.join(args.outdir, "Media", MODELS)
        os.makedirs(models, exist_ok=True)
        for name, topo in MODEL_FILES:
            write_if_changed(os.path.join(models, name), plistlib.dumps(topo, fmt=plistlib.FMT_XML))

    # The converter's tasks take the demo's own scenes only.
    demo_scenes = len(SCENES)
    add_extra_scenes(args.extra_scenes)

    stills = os.path.join(args.outdir, "Media", "001.Stills")
    movies = os.path.join(args.outdir, "Media", "002.Movies")
    os.makedirs(stills, exist_ok=True)
    for name, rgb in STILLS:
        write_if_changed(os.path.join(stills, name), png_bytes(STILL_WIDTH, STILL_HEIGHT, rgb))
    if not args.no_movie:
        os.makedirs(movies, exist_ok=True)
        movie = os.path.join(movies, MOVIE)
        if not os.path.exists(movie):
            make_movie(movie, args.movie_seconds)
    write_if_changed(os.path.join(args.outdir, DMX2OSC), dmx2osc_tasks(demo_scenes))
    write_if_changed(os.path.join(args.outdir, SHOW),
                     plistlib.dumps({"Data": show(args.value_ranges)}, fmt=plistlib.FMT_BINARY, sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
