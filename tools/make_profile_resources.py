#!/usr/bin/env python3
"""Writes the server's own fixture resources from the channel tables below.

Outputs (checked into resources/, see resources/README.md):
  Console Profiles/*.VCtrl   component profiles (packed into .VPBin at build time)
  Console Profiles/ZEloV4.VQpat, ZEloV3.VQpat   quick patches
  FixtureLibrary.plist, ZvPatchProfilesFlat.plist,
  MasterControlIdents.plist, LayerControlIdents.plist

Run from the repository root: python3 tools/make_profile_resources.py
"""
import os
import plistlib
from xml.sax.saxutils import quoteattr

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
PROFILES = os.path.join(ROOT, "Console Profiles")
MAKER = "Tolvane Lighting"
FIXTURE = "ZEloV4"
KEY_ROOT = MAKER + "-" + FIXTURE + "-"
MOD_DATE = "2026-12-15T00:00:00+00:00"

# Console parameter names handed out in order; a profile's level channel
# takes "Intensity". Pan and tilt are left out (they would imply a 3D focus).
NAME_POOL = [
    "Color_1", "Color_2", "Color_3", "Color_4", "Beam", "Edge", "Frost", "Zoom", "Shutter",
    "Gobo_Wheel", "Rotating_Gobo", "Effects_Wheel", "Prism", "Gobo_Index", "Framing", "Effects_Index",
    "Prism_Index", "Color_5", "Color_6", "Color_7", "Misc_1", "Misc_2", "Misc_3", "Speed_1", "Speed_2",
    "Speed_3", "Color_8", "Color_9", "Beam_2", "Edge_2", "Fixed_Gobo_2", "Roto_Gobo_2",
    "Roto_Gobo_2_Index", "Roto_Gobo_3", "Roto_Gobo_3_Index", "Framing_1", "Framing_2", "Framing_3",
    "Framing_4", "Framing_5", "Framing_6", "Framing_7", "Framing_8", "Framing_9", "Play_Mode",
    "Play_Speed", "In_Frame", "Out_Frame", "Z_Pos", "X_Index", "Y_Index", "Z_Index", "3d_X", "3d_Y", "3d_Z",
]
# Fields that have a console name of their own.
NAMED = {"Play Mode": "Play_Mode", "Play Speed": "Play_Speed", "In Frame": "In_Frame",
         "Out Frame": "Out_Frame", "Z Position": "Z_Pos"}


def f(label, width=1, home=0, group="", tags=()):
    return {"label": label, "width": width, "home": home, "group": group, "tags": set(tags)}


def colour(prefix, sixteen, group):
    names = ["Red", "Green", "Blue", "Brightness", "Contrast"]
    return [f(prefix + n, 2 if sixteen else 1, 32767 if sixteen else 127, group) for n in names]


def effect(prefix, n, group):
    return [f("%s%d" % (prefix, n), 1, 0, group)] + [f("%s%d Param %d" % (prefix, n, k), 1, 0, group)
                                                   for k in range(1, 6)]


# --- Layer: texture (record bytes 0-54) and effects (55-83) ------------------------

def layer_fields(letter):
    c16 = letter in "DEF"
    full = letter in "AD"
    eff2 = letter not in "CF"
    tex = [f("Opacity", 1, 0, "Layer", ["level"])]
    tex += colour("", c16, "Colour")
    tex += [f("Library", group="Media"), f("File", group="Media"), f("Play Mode", group="Media"),
            f("Play Speed", 1, 127, "Media"), f("In Frame", 2, 0, "Media"), f("Out Frame", 2, 65535, "Media"),
            f("Media Option 1", group="Media"), f("Media Option 2", group="Media")]
    if full:
        tex.append(f("Media Option 3", group="Media"))
    tex += [f("Media Option 4", group="Media"), f("Transition", group="Media"),
            f("Transition Time", group="Media")]
    if full:
        tex.append(f("Object Library", group="Object"))
    tex.append(f("Object File", group="Object"))
    if letter == "A":
        tex.append(f("", 2, tags=["unused"]))  # channels 22 and 23 carry nothing
    tex += [f("X Position", 2, 32767, "Position"), f("Y Position", 2, 32767, "Position")]
    if full:
        tex.append(f("Z Position", 2, 32767, "Position"))
    tex += [f("Scale", 2, 32767, "Position"), f("X Scale", 2, 32767, "Position"),
            f("Y Scale", 2, 32767, "Position")]
    if full:
        tex.append(f("Z Scale", 2, 32767, "Position"))
    tex += [f("X Rotate", 2, 32767, "Rotate"), f("Y Rotate", 2, 32767, "Rotate"),
            f("Z Rotate", 2, 32767, "Rotate")]
    if full:
        tex += [f("Z Spin", 1, 127, "Rotate"), f("X Spin", 1, 127, "Rotate"), f("Y Spin", 1, 127, "Rotate")]
    tex += [f("Mix Select", group="Layer"), f("Masking Mode", group="Layer"),
            f("Object Option 1", group="Object"), f("Object Option 2", group="Object"),
            f("Object Option 3", group="Object")]
    fx = effect("Effect ", 1, "Effects")
    if eff2:
        fx += effect("Effect ", 2, "Effects")
    if full:
        fx += effect("Effect ", 3, "Effects") + effect("Effect ", 4, "Effects")
    fx.append(f("Layer Volume", 1, 0, "Audio", ["level"]))
    fx += [f("Timecode Hours", group="Sync"), f("Timecode Minutes", group="Sync"),
           f("Timecode Seconds", group="Sync"), f("Timecode Frames", group="Sync")]
    return {"Texture": tex, "Effects": fx}


# --- Output master: camera, keystone, shutter --------------------------------------

def master_fields(letter):
    c16 = letter in "DEF"
    full = letter in "AD"
    small = letter in "CF"
    cam = [f("Output Level", 1, 255, "Output", ["level"])] + colour("Output ", c16, "Output Colour")
    cam += effect("Output Effect ", 1, "Output Effects")
    if full:
        cam += effect("Output Effect ", 2, "Output Effects")
        cam += [f("View Mode", 1, 255, "View")] + [f("View %d" % k, 1, 0, "View") for k in range(2, 17)]
    if not small:
        cam += [f("Output Position X", 2, 32767, "Output"), f("Output Position Y", 2, 32767, "Output"),
                f("Output Scale", 2, 32767, "Output"), f("Output Rotation", 2, 32767, "Output"),
                f("Texture Offset X", 2, 32767, "Output"), f("Texture Offset Y", 2, 32767, "Output"),
                f("Vignette Mode", group="Vignette"), f("Vignette Softness", group="Vignette")]
        cam += [f("Vignette Edge %d" % k, group="Vignette") for k in range(1, 5)]
    key = [f("Keystone %s %s" % (corner, axis), 2, 32767, "Keystone")
           for corner in ("Top Left", "Top Right", "Bottom Right", "Bottom Left") for axis in ("X", "Y")]
    key[0]["tags"].add("level")
    if not small:
        key += [f("Keystone Centre X", 2, 0, "Keystone"), f("Keystone Centre Y", 2, 0, "Keystone")]
    sh = []
    if not small:
        sh.append(f("Shutter Mode", group="Shutter"))
    sh += [f("Shutter Red", group="Shutter"), f("Shutter Green", group="Shutter"),
           f("Shutter Blue", group="Shutter"), f("Shutter Blend", 1, 0, "Shutter", ["level"])]
    sh += [f("Shutter Blade %d" % k, group="Shutter Blades") for k in range(1, 9)]
    if full:
        sh += [f("Shutter Position X", 2, 32767, "Shutter"), f("Shutter Position Y", 2, 32767, "Shutter"),
               f("Shutter Scale", 2, 65535, "Shutter"), f("Shutter Rotation", 1, 127, "Shutter"),
               f("Shutter Fade Time", group="Shutter")]
    return {"Camera": cam, "Keystone": key, "Shutter": sh}


GLOBAL = {
    "Master": [f("Master Level", 1, 255, "Master", ["level"]), f("Control Channel", group="Master"),
               f("Control Value", group="Master"), f("Reserved", group="Master"),
               f("Master Volume", 1, 255, "Master")],
    "Pro Light": [f("Light Intensity", 1, 0, "Light", ["level"]), f("Light Red", group="Light"),
                  f("Light Green", group="Light"), f("Light Blue", group="Light"),
                  f("Light Diffuse", group="Light"), f("Light Direction 1", 2, 32768, "Light"),
                  f("Light Direction 2", 2, 32768, "Light")],
}

LETTER_PREFIX = {"A": "V4", "B": "V4 Ardeno", "C": "V4 Pimsy", "D": "V5", "E": "V5 Ardeno", "F": "V5 Pimsy"}
SUFFIXES = [("V4", "A"), ("V4 Ardeno", "B"), ("V4 Pimsy", "C"), ("V5", "D"), ("V5 Ardeno", "E"),
            ("V5 Pimsy", "F"), ("V4 Player", "A"), ("V5 Player", "D")]
CHECK = {"V4": (50, 93, 81), "V4 Ardeno": (50, 63, 58), "V4 Pimsy": (5, 40, 52), "V5": (50, 98, 84),
         "V5 Ardeno": (50, 68, 63), "V5 Pimsy": (5, 45, 57), "V4 Player": (50, 93, 81), "V5 Player": (50, 98, 84)}
LAYER_ORDER = ["Texture", "Effects"]
MASTER_ORDER = ["Camera", "Keystone", "Shutter"]


def width(fields):
    return sum(x["width"] for x in fields)


# Fade-time channels: the patch shows them in seconds.
TIME_LABELS = {"Transition Time", "Shutter Fade Time"}
# Channels the operator is not shown.
HIDDEN_LABELS = {"Reserved"}


def replace_all(text, old, new, ignore_case):
    """Replaces every occurrence, again and again until none is left."""
    while True:
        hay = text.lower() if ignore_case else text
        at = hay.find(old.lower() if ignore_case else old)
        if at < 0:
            return text
        text = text[:at] + new + text[at + len(old):]


def trim_title(title):
    """A parameter title shortened the way the patch's flat profiles keep it."""
    if len(title) <= 12:
        return title
    title = replace_all(title, "object ", "obj ", False)
    title = replace_all(title, "Object ", "Obj ", False)
    for old, new, ignore in (("Control", "Ctrl", False), ("control", "ctrl", False), ("ation", "ate", True),
                             ("ate", "", True)):
        if len(title) > 12:
            title = replace_all(title, old, new, ignore)
    return title


def flat_parameters(parts, order):
    """The parameters of a fixture made of the components in order, as the
    patch lists them: the 1-based channel inside the fixture, the value type
    (1 eight-bit, 2 sixteen-bit, 11 a fade time), the home value."""
    params, ch = [], 1
    for comp in order:
        for x in parts[comp]:
            if "unused" not in x["tags"]:
                kind = 11 if x["label"] in TIME_LABELS else (2 if x["width"] == 2 else 1)
                params.append({"Name": trim_title(x["label"]), "Type": kind, "Snap": 0, "VDefault": x["home"],
                               ".Hidden": 1 if x["label"] in HIDDEN_LABELS else 0, "DmxAddressOneBased": ch})
            ch += x["width"]
    return params


def write_profile(option, fields):
    names = iter(NAME_POOL)
    level = next((x for x in fields if "level" in x["tags"]), fields[0])
    params, groups, order = [], {}, []
    ch = 1
    for x in fields:
        if "unused" in x["tags"]:
            ch += x["width"]
            continue
        name = "Intensity" if x is level else NAMED.get(x["label"]) or next(names)
        while name in [p[0] for p in params]:
            name = next(names)
        attrs = 'param_name=%s dmx_channel="%d" label=%s home_value="%d"' % (
            quoteattr(name), ch, quoteattr(x["label"]), x["home"])
        if x["width"] == 2:
            attrs += ' bits="16"'  # the fine channel is the next one
        params.append((name, "    <param %s/>" % attrs))
        if x["group"] not in groups:
            groups[x["group"]] = []
            order.append(x["group"])
        groups[x["group"]].append(x["label"])
        ch += x["width"]
    NAME_POOL_CHECK = [p[0] for p in params]
    assert len(set(NAME_POOL_CHECK)) == len(NAME_POOL_CHECK), option
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<profile manufacturer=%s name=%s option=%s format="0.7" mod_date="%s">' % (
               quoteattr(MAKER), quoteattr(FIXTURE), quoteattr(option), MOD_DATE),
           "  <mappings>", "    <number_of_dmx_channels>%d</number_of_dmx_channels>" % width(fields)]
    out += [p[1] for p in params]
    out += ["  </mappings>", "  <representations>", "    <zelo_player_groups>"]
    for g in order:
        out.append("      <helmic_group label=%s><helmic_tab/>" % quoteattr(g))
        out += ["        <param label=%s/>" % quoteattr(label) for label in groups[g]]
        out.append("      </helmic_group>")
    out += ["    </zelo_player_groups>", "  </representations>", "</profile>", ""]
    with open(os.path.join(PROFILES, option + ".VCtrl"), "w") as fh:
        fh.write("\n".join(out))


def device(name, components):
    lines = ['  <compound_device name=%s number_of_dmx_channels="%d">' % (
        quoteattr(name), max(off + n for _, off, n in components))]
    lines += ['    <device option=%s dmx_offset="%d" channel_offset="%d"/>' % (quoteattr(o), off, off)
              for o, off, _ in components]
    lines.append("  </compound_device>")
    return lines


def split(option_prefix, parts, order):
    comps, off = [], 0
    for c in order:
        comps.append(("%s %s" % (option_prefix, c), off, width(parts[c])))
        off += width(parts[c])
    return comps


def main():
    os.makedirs(PROFILES, exist_ok=True)
    for name in os.listdir(PROFILES):
        if name.endswith(".VCtrl") or name.endswith(".VQpat"):
            os.remove(os.path.join(PROFILES, name))

    layer_idents, master_idents = {}, {}

    def ident(registry, start, label, component, dup=0, fixed=None):
        key = fixed if fixed else start()
        entry = {"ID": key, "Name": label, "VProfileDict": {"VProfileName": KEY_ROOT + component}}
        if dup:
            entry["DuplicateGroupIndex"] = dup
        registry[str(key)] = entry

    # Profiles, and one registry entry per distinct component parameter.
    seen_layer, seen_master = [], []
    for letter, prefix in LETTER_PREFIX.items():
        for comp, fields in layer_fields(letter).items():
            write_profile("%s %s" % (prefix, comp), fields)
            seen_layer += [(x["label"], comp) for x in fields if x["label"] and (x["label"], comp) not in seen_layer]
        for comp, fields in master_fields(letter).items():
            write_profile("%s %s" % (prefix, comp), fields)
            seen_master += [(x["label"], comp) for x in fields if (x["label"], comp) not in seen_master]
    for comp, fields in GLOBAL.items():
        write_profile(comp, fields)

    fixed_layer = {"Opacity": 7, "Layer Volume": 97}
    counter = [0]

    def next_layer():
        counter[0] += 1
        while counter[0] in fixed_layer.values():
            counter[0] += 1
        return counter[0]

    for label, comp in seen_layer:
        ident(layer_idents, next_layer, label, comp, fixed=fixed_layer.get(label))
    mcount = [0]

    def next_master():
        mcount[0] += 1
        return mcount[0]

    for label, comp in seen_master:
        ident(master_idents, next_master, label, comp)
    for x in GLOBAL["Master"]:
        ident(master_idents, next_master, x["label"], "Master")
    for dup in range(5):
        for x in GLOBAL["Pro Light"]:
            ident(master_idents, next_master, x["label"], "Pro Light", dup)
    assert max(int(k) for k in layer_idents) <= 255 and max(int(k) for k in master_idents) <= 255

    # Quick patches and the fixture library.
    qp = ['<?xml version="1.0" encoding="UTF-8"?>',
          '<quick_patch manufacturer=%s name=%s format="0.7">' % (quoteattr(MAKER), quoteattr(FIXTURE)),
          '  <chronicle mod_date="%s"/>' % MOD_DATE]
    library = {".Zelo with Layers": {"FixID": 9185, "Parameters": []}}
    flat = {}
    for suffix, letter in SUFFIXES:
        prefix = LETTER_PREFIX[letter]
        g, m, l = CHECK[suffix]
        gm = [("Master", 0, 5)]
        if "Pimsy" not in suffix:
            gm += [("Pro Light", 5 + 9 * k, 9) for k in range(5)]
        layer = split(prefix, layer_fields(letter), LAYER_ORDER)
        master = split(prefix, master_fields(letter), MASTER_ORDER)
        assert max(o + n for _, o, n in gm) == g and layer[-1][1] + layer[-1][2] == l, suffix
        assert master[-1][1] + master[-1][2] == m, suffix
        gm_parts = dict(GLOBAL)
        gm_order = ["Master"] + (["Pro Light"] * 5 if "Pimsy" not in suffix else [])
        kinds = (("Zelo Global Master", gm, 9188, g, "Master", flat_parameters(gm_parts, gm_order)),
                 ("Zelo Master", master, 9186, m, "Output", flat_parameters(master_fields(letter), MASTER_ORDER)),
                 ("Zelo Layer", layer, 9187, l, "Layer", flat_parameters(layer_fields(letter), LAYER_ORDER)))
        for kind, comps, fix_id, channels, part, params in kinds:
            name = "%s %s" % (kind, suffix)
            qp += device(name, comps)
            library[name] = {"Type": name, "FixID": fix_id, "DefaultQuickPatchName": "%s/%s/%s" % (MAKER, FIXTURE, name),
                             "VProfileRoot": KEY_ROOT, "Parameters": []}
            assert params[-1]["DmxAddressOneBased"] <= channels, name
            flat[name] = {"Channels": channels, "suffix": part, "Parameters": params}
    qp += ["</quick_patch>", ""]
    with open(os.path.join(PROFILES, "ZEloV4.VQpat"), "w") as fh:
        fh.write("\n".join(qp))
    library["Zelo Master"] = dict(library["Zelo Master V4"])
    v3 = ['<?xml version="1.0" encoding="UTF-8"?>',
          '<quick_patch manufacturer=%s name="ZEloV3" format="0.7">' % quoteattr(MAKER),
          '  <chronicle mod_date="%s"/>' % MOD_DATE]
    v3 += device("Dual Output - Dual Sweepra", split("V4", master_fields("A"), MASTER_ORDER))
    v3 += ["</quick_patch>", ""]
    with open(os.path.join(PROFILES, "ZEloV3.VQpat"), "w") as fh:
        fh.write("\n".join(v3))

    for name, value in (("FixtureLibrary.plist", library), ("ZvPatchProfilesFlat.plist", flat),
                        ("MasterControlIdents.plist", master_idents), ("LayerControlIdents.plist", layer_idents)):
        with open(os.path.join(ROOT, name), "wb") as fh:
            plistlib.dump(value, fh, sort_keys=True)


if __name__ == "__main__":
    main()
