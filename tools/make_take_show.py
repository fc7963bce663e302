#!/usr/bin/env python3
"""Writes a show of looping takes over media in the forms users bring.

    python3 tools/make_take_show.py OUTDIR [--large-still SIDE]

OUTDIR receives:
  Media/001.Movies/...     H.264 and HEVC in .mov and .mp4, ProRes 422 and
                           4444 with alpha, Hap, Hap Alpha, Hap Q, Motion JPEG,
                           MPEG-4; unusual sizes, 23.976 to 50 fps, some with
                           AAC or PCM sound
  Media/002.Stills/...     PNG with alpha, 16-bit PNG and TIFF, JPEG, and a
                           large JPEG and PNG (SIDE x SIDE, 8192 unless told)
  Media/003.Sequences/...  a PNG and a JPEG sequence folder (30 fps)
  Media/004.Damaged/...    Hap movies cut short, bit-flipped, and with a
                           sample table or a header that lies about its size
  Take.zeloplayer          one looping scene per clip, cue numbers 1, 2, ...
  takes.json               what each cue shows (below)

Every picture is a code a read-back can tell apart: the top third carries
the frame number, the middle third the clip's number (its cue), as eight
bands of black and white, bit 0 at the left; the bottom third is white,
and in the clips with alpha its right half is white at alpha 0. A still is
frame 0 of its clip.

takes.json lists, in cue order, for each scene: "cue", "kind" ("movie",
"still", "sequence" or "damaged"), "file", "id" (the clip's number on its
picture, 0 for damaged ones), "width", "height", "frames", "fps" (frames
per second as a number), "alpha". A "cut" scene is a damaged movie that
still plays the frames it holds ("frames" of them).

The show is the demo show's (tools/make_demo_show.py): the default "Player"
server with OSC on 9000, one scene per clip putting it on layer 1 at full,
every scene looping. Needs ffmpeg with libx264, libx265, prores_ks and hap.
"""

import argparse
import json
import os
import plistlib
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_demo_show as demo  # noqa: E402

BANDS = 8
MOVIES, STILLS, SEQUENCES, DAMAGED = "001.Movies", "002.Stills", "003.Sequences", "004.Damaged"
LIBRARY = {MOVIES: 1, STILLS: 2, SEQUENCES: 3, DAMAGED: 4}


def code_filter(clip_id, alpha):
    """The geq filter that draws the code of frame N of clip clip_id."""
    band = f"floor(X*{BANDS}/W)"
    bit = lambda value: f"255*bitand(floor(({value})/pow(2,{band})),1)"  # noqa: E731
    grey = f"if(lt(Y,H/3),{bit('N')},if(lt(Y,2*H/3),{bit(clip_id)},255))"
    a = "if(gte(Y,2*H/3)*gte(X,W/2),0,255)" if alpha else "255"
    return f"format=rgba,geq=r='{grey}':g='{grey}':b='{grey}':a='{a}'"


def source(width, height, rate, seconds):
    return ["-f", "lavfi", "-i", f"color=c=black:s={width}x{height}:r={rate}:d={seconds}"]


def run(cmd):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("make_take_show: " + " ".join(cmd) + "\n" + result.stderr.strip())


def ffmpeg(*args):
    run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args])


def sound(kind, seconds):
    """Input and codec arguments of a sine tone: "aac", "pcm" or None."""
    if not kind:
        return [], ["-an"]
    tone = ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}"]
    return tone, ["-c:a", "aac" if kind == "aac" else "pcm_s16le", "-shortest"]


# Movies: file, codec arguments, width, height, rate (ffmpeg's text and as a
# number), seconds, sound, alpha.
X264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-g", "24"]
X265 = ["-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error:bframes=4"]
MOVIE_CLIPS = [
    ("001.H264.mov", X264, 320, 180, "30", 30.0, 2, None, False),
    ("002.H264-AAC.mp4", X264, 320, 180, "30000/1001", 30000 / 1001, 2, "aac", False),
    ("003.HEVC.mov", X265, 320, 180, "25", 25.0, 3, None, False),
    ("004.HEVC-1918.mp4", X265, 238, 134, "50", 50.0, 2, None, False),
    ("005.ProRes422-PCM.mov", ["-c:v", "prores_ks", "-profile:v", "2"], 320, 180, "24000/1001", 24000 / 1001, 2,
     "pcm", False),
    ("006.ProRes4444.mov", ["-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le"], 320, 180, "30",
     30.0, 2, None, True),
    ("007.Hap.mov", ["-c:v", "hap", "-format", "hap"], 320, 180, "30", 30.0, 2, None, False),
    ("008.HapAlpha.mov", ["-c:v", "hap", "-format", "hap_alpha"], 320, 180, "30", 30.0, 2, None, True),
    ("009.HapQ.mov", ["-c:v", "hap", "-format", "hap_q"], 320, 180, "30000/1001", 30000 / 1001, 2, None, False),
    ("010.Hap-1916.mov", ["-c:v", "hap", "-format", "hap"], 236, 132, "50", 50.0, 2, None, False),
    ("011.H264-50-PCM.mov", X264, 238, 134, "50", 50.0, 2, "pcm", False),
    ("012.ProRes422-25.mov", ["-c:v", "prores_ks", "-profile:v", "2"], 238, 134, "25", 25.0, 2, None, False),
    ("013.MJPEG.mov", ["-c:v", "mjpeg", "-q:v", "3"], 320, 180, "30", 30.0, 2, None, False),
    ("014.MPEG4.mp4", ["-c:v", "mpeg4", "-q:v", "3"], 320, 180, "25", 25.0, 2, None, False),
]

# Stills: file, width, height, pixel format and encoder arguments, alpha.
STILL_CLIPS = [
    ("001.Alpha.png", 320, 180, ["-pix_fmt", "rgba"], True),
    ("002.Deep.png", 320, 180, ["-pix_fmt", "rgb48be"], False),
    ("003.Deep.tif", 320, 180, ["-pix_fmt", "rgb48le"], False),
    ("004.Photo.jpg", 320, 180, ["-q:v", "2"], False),
]
LARGE_STILLS = [("005.Large.jpg", ["-q:v", "4"]), ("006.Large.png", ["-pix_fmt", "rgb24", "-compression_level", "1"])]

SEQUENCE_CLIPS = [("001.Png.sequence", "png", []), ("002.Jpeg.sequence", "jpg", ["-q:v", "2"])]
SEQUENCE_FRAMES, SEQUENCE_FPS = 60, 30.0


def make_movie(path, clip_id, args, width, height, rate, seconds, audio, alpha):
    tone, audio_args = sound(audio, seconds)
    ffmpeg(*source(width, height, rate, seconds), *tone, "-vf", code_filter(clip_id, alpha), *args, *audio_args,
           path)


def make_still(path, clip_id, width, height, args, alpha, scale=None):
    vf = code_filter(clip_id, alpha)
    if scale:
        vf += f",scale={scale}:{scale}:flags=neighbor"
    ffmpeg(*source(width, height, 1, 1), "-vf", vf, "-frames:v", "1", *args, path)


def make_sequence(folder, clip_id, ext, args):
    os.makedirs(folder, exist_ok=True)
    ffmpeg(*source(320, 180, 30, SEQUENCE_FRAMES / SEQUENCE_FPS), "-vf", code_filter(clip_id, False),
           "-start_number", "0", *args, os.path.join(folder, f"%04d.{ext}"))


def atoms(data, start, end):
    """(offset, size, type) of the atoms that follow each other in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            break
        yield at, size, kind
        at += size


def find_path(data, path):
    """Offset of the atom at path (b"moov/trak/mdia/..."), or None."""
    start, end = 0, len(data)
    found = None
    for name in path.split(b"/"):
        found = next((a for a in atoms(data, start, end) if a[2] == name), None)
        if not found:
            return None
        start, end = found[0] + 8, found[0] + found[1]
    return found


def sample_ends(data):
    """The end offset of every sample of the first track's sample table."""
    stbl = b"moov/trak/mdia/minf/stbl/"
    stsz, stco, stsc = (find_path(data, stbl + name) for name in (b"stsz", b"stco", b"stsc"))
    constant, count = struct.unpack_from(">II", data, stsz[0] + 12)
    sizes = [constant] * count if constant else list(struct.unpack_from(f">{count}I", data, stsz[0] + 20))
    chunks = struct.unpack_from(">I", data, stco[0] + 12)[0]
    offsets = struct.unpack_from(f">{chunks}I", data, stco[0] + 16)
    entries = struct.unpack_from(">I", data, stsc[0] + 12)[0]
    runs = [struct.unpack_from(">III", data, stsc[0] + 16 + 12 * e) for e in range(entries)]
    ends, sample = [], 0
    for c, offset in enumerate(offsets, start=1):
        per_chunk = [r[1] for r in runs if r[0] <= c][-1]
        for _ in range(per_chunk):
            if sample < count:
                offset += sizes[sample]
                ends.append(offset)
                sample += 1
    return ends


def make_damaged(folder, make_source):
    """Movies made from a good one: cut short, bit-flipped, with a sample
    table and with a header that lie about their sizes. The frames the cut
    one still holds."""
    os.makedirs(folder, exist_ok=True)
    good = os.path.join(folder, "good.mov")
    # Hap with its header first, so that a cut keeps the header and loses samples.
    make_source(good, ["-c:v", "hap", "-format", "hap", "-movflags", "+faststart"])
    data = bytearray(open(good, "rb").read())
    os.remove(good)
    mdat = next(a for a in atoms(data, 0, len(data)) if a[2] == b"mdat")
    cut = mdat[0] + mdat[1] // 3
    with open(os.path.join(folder, "001.Cut.mov"), "wb") as f:
        f.write(data[:cut])
    flipped = bytearray(data)
    for at in range(mdat[0] + 64, mdat[0] + mdat[1], 97):
        flipped[at] ^= 0x5A
    with open(os.path.join(folder, "002.Flipped.mov"), "wb") as f:
        f.write(flipped)
    # The sample table claims far more samples than the file holds, each of
    # them larger than the file.
    lying = bytearray(data)
    stsz = find_path(lying, b"moov/trak/mdia/minf/stbl/stsz")
    struct.pack_into(">II", lying, stsz[0] + 12, 0x7FFFFF00, 0x7FFFFFF0)
    with open(os.path.join(folder, "003.Lying.mov"), "wb") as f:
        f.write(lying)
    # The movie header claims to run far past the end of the file.
    long_header = bytearray(data)
    moov = next(a for a in atoms(data, 0, len(data)) if a[2] == b"moov")
    struct.pack_into(">I", long_header, moov[0], len(data) * 4)
    with open(os.path.join(folder, "004.LongHeader.mov"), "wb") as f:
        f.write(long_header)
    return sum(1 for end in sample_ends(data) if end <= cut)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--large-still", type=int, default=8192, metavar="SIDE")
    args = parser.parse_args()
    # Exit 77 (what a test harness takes for "skipped") without the tools.
    if not shutil.which("ffmpeg"):
        print("make_take_show: ffmpeg not found", file=sys.stderr)
        return 77
    encoders = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    missing = [e for e in ("libx264", "libx265", "prores_ks", "hap") if f" {e} " not in encoders]
    if missing:
        print("make_take_show: ffmpeg has no " + ", ".join(missing) + " encoder", file=sys.stderr)
        return 77
    media = os.path.join(args.outdir, "Media")
    if os.path.isdir(media):
        shutil.rmtree(media)
    takes = []

    def scene(kind, folder, file, clip_id, width, height, frames, fps, alpha):
        takes.append({"cue": len(takes) + 1, "kind": kind, "file": f"{folder}/{file}", "id": clip_id,
                      "library": LIBRARY[folder], "number": int(file.split(".")[0]), "width": width,
                      "height": height, "frames": frames, "fps": fps, "alpha": alpha})
    cut_frames = []

    def movie(n):
        file, codec, w, h, rate, fps, seconds, audio, alpha = MOVIE_CLIPS[n]
        os.makedirs(os.path.join(media, MOVIES), exist_ok=True)
        clip_id = len(takes) + 1
        make_movie(os.path.join(media, MOVIES, file), clip_id, codec, w, h, rate, seconds, audio, alpha)
        scene("movie", MOVIES, file, clip_id, w, h, round(fps * seconds), fps, alpha)

    def still(n):
        os.makedirs(os.path.join(media, STILLS), exist_ok=True)
        clip_id = len(takes) + 1
        if n < len(STILL_CLIPS):
            file, w, h, codec, alpha = STILL_CLIPS[n]
            make_still(os.path.join(media, STILLS, file), clip_id, w, h, codec, alpha)
        else:
            file, codec = LARGE_STILLS[n - len(STILL_CLIPS)]
            w = h = args.large_still
            alpha = False
            make_still(os.path.join(media, STILLS, file), clip_id, 320, 320, codec, alpha, scale=w)
        scene("still", STILLS, file, clip_id, w, h, 1, 0, alpha)

    def sequence(n):
        file, ext, codec = SEQUENCE_CLIPS[n]
        clip_id = len(takes) + 1
        make_sequence(os.path.join(media, SEQUENCES, file), clip_id, ext, codec)
        scene("sequence", SEQUENCES, file, clip_id, 320, 180, SEQUENCE_FRAMES, SEQUENCE_FPS, False)

    def damaged(n):
        # The cut movie still shows its picture (its number is its cue's);
        # the others show none.
        folder = os.path.join(media, DAMAGED)
        if n == 0:
            clip_id = len(takes) + 1
            cut_frames.append(make_damaged(
                folder, lambda path, codec: make_movie(path, clip_id, codec, 320, 180, "30", 2, None, False)))
            scene("cut", DAMAGED, "001.Cut.mov", clip_id, 320, 180, cut_frames[0], 30.0, False)
            return
        file = sorted(f for f in os.listdir(folder) if f.endswith(".mov"))[n]
        scene("damaged", DAMAGED, file, 0, 320, 180, 0, 0, False)

    # The order of the show: kinds mixed, as a show runs them; the damaged
    # movies sit among the others, so that the takes after them show whether
    # they still play.
    for step in (lambda: movie(0), lambda: movie(6), lambda: still(0), lambda: movie(4), lambda: movie(7),
                 lambda: sequence(0), lambda: movie(2), lambda: movie(8), lambda: damaged(0), lambda: movie(9),
                 lambda: still(1), lambda: movie(1), lambda: movie(5), lambda: still(4), lambda: movie(3),
                 lambda: damaged(1), lambda: movie(10), lambda: still(2), lambda: sequence(1), lambda: movie(11),
                 lambda: still(3), lambda: damaged(2), lambda: movie(12), lambda: still(5), lambda: damaged(3),
                 lambda: movie(13)):
        step()

    demo.SCENES[:] = []
    demo.LOOPING_SCENES.clear()
    for t in takes:
        uid = 3000 + t["cue"]
        demo.SCENES.append((uid, str(t["cue"]), t["file"], [demo.layer_values(demo.FULL, t["library"], t["number"]),
                                                           demo.layer_values(), demo.layer_values()]))
        demo.LOOPING_SCENES.add(uid)
    with open(os.path.join(args.outdir, "Take.zeloplayer"), "wb") as f:
        f.write(plistlib.dumps({"Data": demo.show()}, fmt=plistlib.FMT_BINARY, sort_keys=True))
    with open(os.path.join(args.outdir, "takes.json"), "w") as f:
        json.dump(takes, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
