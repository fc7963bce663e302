/*
 * Draws a remap configuration: parts of a layer's texture are placed on the display as rectangles
 * or vertex shapes, steered by channel data. LoadRemapInstance parses the value tree once into
 * plain structures, and DrawImageRemap reuses them until the data version changes or configuration
 * 255 is selected. For each frame the host supplies the universe data, EvaluateControl folds each
 * screen's controls into a fresh Working, and a builder appends vertices and indices to the
 * instance's growing arrays. Gains and the abort flag live in Frame and carry over from one screen
 * to the next, so screen order matters. FillBuffer finally copies the arrays into a free vertex
 * buffer and draws it when the request has a usable context.
 */
#include "imageremap/RemapDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/PropertyList.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"

namespace zelo {

namespace {

constexpr double kTurn = 6.283185107;  // one turn, as the drawing has always used it
constexpr size_t kUniverseBytes = 512;
// The lowest opacity and dimmer used for a highlighted screen, so it can still be seen when its
// controls bring either to 0.
constexpr double kHighlightFloor = 0.1;
constexpr float kGlDepthRange = 10000;

// The row with the null name ends the table; its number 0 is no marker, as the first row has it
// too. Rows are not in number order (35 comes before 34) and numbers are skipped, so look a
// parameter up by its number and never by row index.
constexpr RemapParameterRow kParameterRows[] = {
    {0, "Texture X Pos"},  {1, "Texture Y Pos"},   {2, "X Position"},     {3, "Y Position"},
    {4, "Dimmer"},         {5, "Opacity"},         {10, "Tex Rot 90"},    {11, "Tex Flip"},
    {12, "Enable"},        {14, "Abort"},          {16, "Texture Gain"},  {17, "Position Gain"},
    {18, "Tex Rotate"},    {19, "X Rotate"},       {20, "Y Rotate"},      {21, "Z Rotate"},
    {22, "Tex Scale"},     {24, "Repeat Count"},   {25, "Repeat X Dist"}, {26, "Repeat Y Dist"},
    {27, "Repeat tX Dist"}, {28, "Repeat tY Dist"}, {29, "Repeat X/tX"},  {30, "Repeat Y/tY"},
    {31, "Red"},           {32, "Green"},          {33, "Blue"},          {35, "RGB"},
    {34, "RGBW"},          {40, "Opacity (Global)"}, {41, "Origin X"},    {42, "Origin Y"},
    {43, "Expand"},        {0, nullptr},
};

// ---- Loading ----

// The channels a control reads: its format's, or its colour's.
int ChannelsRead(const RemapParsedControl& c) {
  // EvaluateControl relies on this count for its bounds check. An RGBW control in 16_u gives the
  // larger of 2 and 4 * 2, so 8 bytes; an RGB control in 8_u gives 3.
  int n = RemapFormatChannels(c.format);
  const int per = c.format == kRemapFormat16Unsigned ? 2 : 1;
  if (c.parameter == kRemapRGBW) n = std::max(n, 4 * per);
  if (c.parameter == kRemapRGB) n = std::max(n, 3 * per);
  return n;
}

RemapParsedControl ParseControl(const Value& c) {
  RemapParsedControl p;
  p.scale = RemapReal(c["scale"]);
  p.offset = RemapReal(c["offset"]);
  // The pair is read as a point: x is the lower limit and y the upper one.
  const RemapPoint range = RemapPointOf(c["min_max"]);
  p.lower = range.x;
  p.upper = range.y;
  p.universe = RemapInt(c["universe"]);
  p.address = RemapInt(c["address"]);
  p.layerstride = RemapInt(c["layerstride"]);
  p.format = RemapInt(c["format"]);
  p.parameter = RemapInt(c["parameter"]);
  // Must come after format and parameter are set, since ChannelsRead looks at both.
  p.channels = ChannelsRead(p);
  p.noData = RemapFormatNoDataValue(p.format);
  return p;
}

RemapParsedScreen ParseScreen(const Value& s) {
  RemapParsedScreen p;
  // Points into the loaded tree and is later compared with the request's highlightedScreen. It
  // stays valid because the instance keeps the tree in its data member.
  p.dict = &s;
  p.ortho = RemapBool(s["ortho"]);
  // The optional records whether the key exists, so a stored centre of 0, 0 differs from having
  // none, where the builders choose a centre themselves.
  if (const Value* t = s.find("tcentre")) p.tcentre = RemapPointOf(*t);
  if (const Value* c = s.find("pcentre")) p.pcentre = RemapPointOf(*c);
  if (const Array* controls = s["controls"].asArray()) {
    p.controls.reserve(controls->size());
    for (const Value& c : *controls)
      if (c.isDictionary()) p.controls.push_back(ParseControl(c));
  }
  if (const Array* vertices = s["vertices"].asArray()) {
    // Having a vertices array is what makes a vertex screen, even an empty one; activeRect and
    // texRect are then not read.
    p.vertexScreen = true;
    p.tmode = RemapInt(s["tmode"]);
    for (const Value& v : *vertices) {
      const RemapVertexSpec spec = RemapVertexOf(v);
      // Unusable vertices are dropped, so the triangles join the neighbours that remain and
      // p.vertices can be shorter than the stored array.
      if (spec.usable()) p.vertices.push_back(spec);
    }
    if (const Value* index = s.find("vertexindex")) {
      const int32_t i = RemapInt(*index);
      // The index counts the stored array and not the filtered p.vertices, so dropped vertices do
      // not shift the selection.
      if (i >= 0 && static_cast<size_t>(i) < vertices->size()) p.selectedVertex = RemapPointOf((*vertices)[static_cast<size_t>(i)]);
    }
  } else {
    p.active = RemapRectOf(s["activeRect"]);
    p.tex = RemapRectOf(s["texRect"]);
    p.z = RemapReal(s["z-position"]);
  }
  return p;
}

RemapParsedConfiguration ParseConfiguration(const Value& c) {
  RemapParsedConfiguration p;
  // An entry that is no dictionary is still kept, marked as not present, so that a configuration's
  // number stays equal to its array position.
  p.present = c.isDictionary();
  if (!p.present) return p;
  p.texSize = RemapSizeOf(c["texSize"]);
  p.displaySize = RemapSizeOf(c["displaySize"]);
  // A zero in either direction replaces the whole display size: "720,0" is treated like a missing
  // one and texSize is used.
  if (p.displaySize.width == 0 || p.displaySize.height == 0) p.displaySize = p.texSize;
  if (const Array* screens = c["screens"].asArray()) {
    // True for an empty array as well; DrawImageRemap gives up early only when there is no array
    // at all.
    p.hasScreens = true;
    p.screens.reserve(screens->size());
    for (const Value& s : *screens)
      if (s.isDictionary()) p.screens.push_back(ParseScreen(s));
  }
  return p;
}

// ---- Buffers ----

void EnsureVertices(RemapInstance& in, size_t count) {
  // The storage grows in steps of kRemapBufferStepBytes and is never made smaller, so steady
  // frames do not allocate. Growing can move the vertices, so take pointers into them only after
  // this call.
  if (count * sizeof(RemapVertex) <= in.vertexBytes) return;
  while (in.vertexBytes < count * sizeof(RemapVertex)) in.vertexBytes += kRemapBufferStepBytes;
  in.vertices.resize(in.vertexBytes / sizeof(RemapVertex));
}

void EnsureIndices(RemapIndexList& list, size_t count) {
  if (count <= list.indices.size()) return;
  // Each index takes 4 bytes; the present size is worked out from the list itself, since it has no
  // byte counter of its own.
  size_t bytes = list.indices.size() * 4;
  while (bytes < count * 4) bytes += kRemapBufferStepBytes;
  list.indices.resize(bytes / 4);
}

// ---- Controls ----

int32_t Decode(int32_t format, const uint8_t* p) {
  // Multi-byte values have their high byte first: the bytes 0x81 0x00 in 16_o are 33024, less
  // 32768 gives 256. The caller must have checked that all the format's bytes are inside the
  // universe.
  switch (format) {
    case kRemapFormat32Signed:
      // Each byte is widened to unsigned first, because shifting a large byte by 24 would overflow
      // a signed int.
      return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    case kRemapFormat16Offset: return int32_t(p[0] << 8 | p[1]) - 32768;
    case kRemapFormat8Unsigned: return p[0];
    case kRemapFormat8Minus128: return int32_t(p[0]) - 128;
    case kRemapFormat8Minus127: return int32_t(p[0]) - 127;
    case kRemapFormat16Unsigned: return int32_t(p[0] << 8 | p[1]);
    default: return 0;
  }
}

// The value truncated to an integer, reduced to 0..3 (negative turns count
// backwards), before any conversion that could overflow.
int Modulo4(double value) {
  if (!std::isfinite(value)) return 0;
  // For example 5.9 is cut to 5 and gives 1, while -1.5 is cut to -1 and gives 3 after 4 is added.
  double m = std::fmod(std::trunc(value), 4.0);
  if (m < 0) m += 4;
  return static_cast<int>(m);
}

// What one screen's controls add up to. Each screen starts from these neutral values, so a screen
// without controls is drawn at full colour and unmoved.
struct Working {
  bool enable = true;
  double dimmer = 1, opacity = 1, globalOpacity = 1;
  double red = 1, green = 1, blue = 1;
  double texX = 0, texY = 0, posX = 0, posY = 0;
  bool texTransform = false;
  double texAngle = 0, texK = 1;
  bool rotX = false, rotY = false, rotZ = false;
  double angleX = 0, angleY = 0, angleZ = 0;
  int quarter = 0, flip = 0;
  int repeat = 1;
  double repeatX = 0, repeatY = 0, repeatTX = 0, repeatTY = 0;
  double originX = 0, originY = 0, expand = 0;
};

// State shared by the screens of one draw. A gain or abort set by one screen's control also
// reaches the screens after it, but not the next frame.
struct Frame {
  double texGain = 1, posGain = 1;
  bool abort = false;
  int32_t layerCode = 0;
  int32_t layerIndex = 0;
};

// Works out scale * raw + offset, limits it and hands it to the parameter. raw and p outlive the
// calculation because the enable and colour parameters use them directly.
void EvaluateControl(const RemapParsedControl& c, const RemapInstance& in, Frame& f, Working& w) {
  double value = c.scale;
  double raw = 0;
  const uint8_t* p = nullptr;
  // With a scale of 0 no channel is read: the value is the offset alone, raw stays 0 and p stays
  // null.
  if (c.scale != 0) {
    // Stays in force whenever the universe index is out of range, the host gave no data or the
    // channels do not fit.
    raw = c.noData;
    // A control's universe is a position in the data's universes list and not the number stored
    // there.
    if (c.universe >= 0 && c.universe < static_cast<int32_t>(in.universes.size())) {
      if (const uint8_t* data = in.universes[static_cast<size_t>(c.universe)].data) {
        int64_t start = c.address;
        // Gives each layer its own block of channels: address 10 with a stride of 20 reads from 10
        // for layer index 0 and from 30 for index 1. The 64-bit sum cannot overflow on large
        // stored values.
        if (f.layerCode >= 2 && c.layerstride != 0) start += int64_t(c.layerstride) * f.layerIndex;
        // Channels outside the universe's 512 give no channel data.
        if (start >= 0 && start + c.channels <= static_cast<int64_t>(kUniverseBytes)) {
          p = data + start;
          raw = Decode(c.format, p);
        }
      }
    }
    value = c.scale * raw;
  }
  value += c.offset;
  // Both limits at 0 mean no limit. The upper one is applied last, so it wins if the two are
  // swapped: limits 5 and 2 always give 2.
  if (c.lower != 0 || c.upper != 0) {
    value = std::max(value, c.lower);
    if (value > c.upper) value = c.upper;
  }
  switch (c.parameter) {
    // Texture and position offsets add up over several controls; for most other parameters the
    // last control in the list wins.
    case kRemapTextureX: w.texX += value; break;
    case kRemapTextureY: w.texY += value; break;
    case kRemapPositionX: w.posX += value; break;
    case kRemapPositionY: w.posY += value; break;
    case kRemapDimmer: w.dimmer = value; break;
    case kRemapOpacity: w.opacity = value; break;
    case kRemapRotate90: w.quarter = Modulo4(value); break;
    case kRemapFlip: w.flip = Modulo4(value); break;
    // Looks at the raw channel value, so scale, offset and limits cannot switch a screen on or
    // off, except that a scale of 0 leaves raw at 0 and hides it.
    case kRemapEnable: w.enable = raw != 0; break;
    case kRemapAbort:
      if (value > 0.5) f.abort = true;
      break;
    // Multiplied into the frame's gain, so several gain controls combine, and the result stays for
    // later screens.
    case kRemapTextureGain: f.texGain *= value; break;
    case kRemapPositionGain: f.posGain *= value; break;
    case kRemapTextureRotate:
      // A zero is ignored and does not reset the angle, so an idle control cannot cancel one
      // earlier in the list.
      if (value != 0) {
        w.texAngle = value;
        w.texTransform = true;
      }
      break;
    case kRemapRotateX:
      if (value != 0) w.angleX = value, w.rotX = true;
      break;
    case kRemapRotateY:
      if (value != 0) w.angleY = value, w.rotY = true;
      break;
    case kRemapRotateZ:
      if (value != 0) w.angleZ = value, w.rotZ = true;
      break;
    case kRemapTextureScale:
      if (value != 0) {
        // The factor acts on texture coordinates: a value of 0.693 gives about 0.5, so half as
        // much of the texture fills the screen and the picture looks twice as large. The
        // exponential keeps the factor positive for negative values too.
        w.texK = 1 / std::exp(value);
        w.texTransform = true;
      }
      break;
    // The range is tested before the cast, as converting an oversized double to int is undefined.
    // A value of 2.9 gives 2 copies and anything below 1 gives none.
    case kRemapRepeatCount:
      // Any sender could grow the buffers without end: at most 1024 copies.
      w.repeat = !std::isfinite(value) ? 0
                 : value > kRemapMostRepeats ? kRemapMostRepeats
                 : value < 0 ? 0
                             : static_cast<int>(value);
      break;
    case kRemapRepeatX: w.repeatX = value; break;
    case kRemapRepeatY: w.repeatY = value; break;
    case kRemapRepeatTextureX: w.repeatTX = value; break;
    case kRemapRepeatTextureY: w.repeatTY = value; break;
    case kRemapRepeatXTextureX: w.repeatX = w.repeatTX = value; break;
    case kRemapRepeatYTextureY: w.repeatY = w.repeatTY = value; break;
    case kRemapRed: w.red = value; break;
    case kRemapGreen: w.green = value; break;
    case kRemapBlue: w.blue = value; break;
    case kRemapRGBW:
    case kRemapRGB:
      // Colours come straight from the channel bytes; scale, offset and limits do not shape them.
      // Without channel data the colour set so far is kept.
      if (p) {
        const bool wide = c.format == kRemapFormat16Unsigned;
        const int n = c.parameter == kRemapRGBW ? 4 : 3;
        double v[4] = {0, 0, 0, 0};
        // The 16-bit format takes two bytes per colour, high byte first, and other formats take
        // one. The bytes 0x80 0x00 give about 0.5, as does a single byte of 128.
        for (int i = 0; i < n; ++i) v[i] = wide ? (p[2 * i] << 8 | p[2 * i + 1]) / 65535.0 : p[i] / 255.0;
        if (n == 4) {
          // White is added to each colour and the sum stops at 1: red 0.2 with white 0.4 gives
          // 0.6, red 0.8 with white 0.4 gives 1.
          w.red = std::min(1.0, v[0] + v[3]);
          w.green = std::min(1.0, v[1] + v[3]);
          w.blue = std::min(1.0, v[2] + v[3]);
        } else {
          w.red = v[0];
          w.green = v[1];
          w.blue = v[2];
        }
      }
      break;
    case kRemapGlobalOpacity: w.globalOpacity = value; break;
    case kRemapOriginX: w.originX = value; break;
    case kRemapOriginY: w.originY = value; break;
    case kRemapExpand: w.expand = value; break;
    default: break;
  }
}

// ---- Geometry ----

struct Rotation {
  int axis = -1;  // 0 x, 1 y, 2 z; -1 none
  double s = 0, c = 1;
};

void Rotate(const Rotation& r, const double pivot[3], double& x, double& y, double& z) {
  // The offsets from the pivot are taken first, so writing one coordinate cannot disturb the next.
  // With axis 2, s 1 and c 0, a point one unit right of the pivot moves to one unit along positive
  // y.
  const double dx = x - pivot[0], dy = y - pivot[1], dz = z - pivot[2];
  double rx = dx, ry = dy, rz = dz;
  switch (r.axis) {
    case 2:
      rx = r.c * dx - r.s * dy;
      ry = r.s * dx + r.c * dy;
      break;
    case 1:
      rx = r.c * dx + r.s * dz;
      rz = -r.s * dx + r.c * dz;
      break;
    case 0:
      ry = r.c * dy - r.s * dz;
      rz = r.s * dy + r.c * dz;
      break;
    default: return;
  }
  x = pivot[0] + rx;
  y = pivot[1] + ry;
  z = pivot[2] + rz;
}

void Put(RemapVertex& v, const float colour[4], double x, double y, double z, double u, double t) {
  std::memcpy(v.colour, colour, sizeof v.colour);
  v.position[0] = static_cast<float>(x);
  v.position[1] = static_cast<float>(y);
  v.position[2] = static_cast<float>(z);
  v.position[3] = 0;
  v.texture[0] = static_cast<float>(u);
  v.texture[1] = static_cast<float>(t);
  v.unused[0] = v.unused[1] = 0;
}

// Half the texture and display sizes, used to move pixel positions from a corner origin to a
// centred one.
struct Half {
  double texW, texH, dispW, dispH;
};

void Report(const RemapHostCallback& host, void* hostContext, RemapInstance& in, RemapHighlightReport& report) {
  // The report is a local of the builder, so the host has to copy whatever it wants to keep after
  // the call returns.
  if (host) host(hostContext, &report, kRemapHostHighlight, &in);
}

void BuildVertexScreen(const RemapParsedScreen& s, Working& w, const RemapTextureTransform& tt,
                       const Rotation& rot, const float colour[4], const Half& half, bool highlighted,
                       RemapInstance& in, RemapIndexList& list, uint32_t& frameVertices,
                       const RemapHostCallback& host, void* hostContext) {
  const size_t n = s.vertices.size();
  // Room for the whole screen is made before the loop, which then writes without further checks.
  // Five vertices make three triangles and need 9 indices.
  EnsureVertices(in, frameVertices + n);
  // The test also protects the subtraction, which would wrap around to a huge unsigned number
  // below 2.
  if (n >= 3) EnsureIndices(list, list.count + 3 * (n - 2));
  // The caller has already applied the gains, so the origin is added unscaled.
  w.posX += w.originX;
  w.posY += w.originY;
  // Together with v = w.texY - v below, this centres the texture and turns its vertical direction:
  // for a height of 480, a stored v of 0 becomes 240 and 480 becomes -240.
  w.texX -= half.texW;
  w.texY += half.texH;
  RemapTextureTransform t = tt;
  double pivot[3] = {0, 0, 0};
  if (s.pcentre) pivot[0] = s.pcentre->x, pivot[1] = s.pcentre->y;
  const uint32_t first = frameVertices;
  for (size_t k = 0; k < n; ++k) {
    const RemapVertexSpec& spec = s.vertices[k];
    double x = spec.x, y = spec.y, z = spec.z, u = spec.u, v = spec.v;
    if (!s.ortho) {
      x -= half.dispW;
      y -= half.dispH;
    }
    x += w.posX;
    y += w.posY;
    u = u + w.texX;
    v = w.texY - v;
    if (k == 0) {
      // Without a stored centre the shape turns around its first vertex. It is taken after the
      // shifts and before Rotate changes x, y and z.
      if (!s.pcentre) pivot[0] = x, pivot[1] = y, pivot[2] = z;
      if (t.flags & RemapTextureTransform::kOn) {
        if (s.tcentre) {
          // The stored texture centre gets the same shift and flip as the vertices, because
          // RotateTexturePoint needs both in one coordinate system.
          t.cx = static_cast<float>(s.tcentre->x + w.texX);
          t.cy = static_cast<float>(w.texY - s.tcentre->y);
        } else {
          t.cx = static_cast<float>(u);
          t.cy = static_cast<float>(v);
        }
      }
    }
    if (rot.axis >= 0) Rotate(rot, pivot, x, y, z);
    RotateTexturePoint(t, u, v);
    if (highlighted && k == 0) {
      RemapHighlightReport r;
      r.notOrtho = s.ortho ? 0 : 1;
      if (s.selectedVertex) {
        double sx = s.selectedVertex->x, sy = s.selectedVertex->y;
        if (!s.ortho) sx -= half.dispW, sy -= half.dispH;
        r.selectedX = static_cast<float>(sx + w.posX);
        r.selectedY = static_cast<float>(sy + w.posY);
      }
      r.x = static_cast<float>(x);
      r.y = static_cast<float>(y);
      r.z = static_cast<float>(z);
      // Undoes the centring and the flip, so the host gets texture pixels as they are stored,
      // apart from the texture offsets and any texture transform.
      r.u = static_cast<float>(u + half.texW);
      r.v = static_cast<float>(half.texH - v);
      Report(host, hostContext, in, r);
    }
    const uint32_t at = frameVertices++;
    Put(in.vertices[at], colour, x, y, z, u, v);
    // A triangle is complete from the third vertex on; one or two vertices are stored but add no
    // indices.
    if (k >= 2) {
      uint32_t* idx = &list.indices[list.count];
      // A tmode other than 0 makes a fan around the first vertex: 0 1 2, then 0 2 3. Mode 0 makes
      // a strip, where every second triangle swaps its first two vertices to keep the same
      // winding: 0 1 2, then 2 1 3.
      if (s.tmode != 0) {
        idx[0] = first, idx[1] = at - 1, idx[2] = at;
      } else if (k % 2 == 0) {
        idx[0] = at - 2, idx[1] = at - 1, idx[2] = at;
      } else {
        idx[0] = at - 1, idx[1] = at - 2, idx[2] = at;
      }
      list.count += 3;
    }
  }
}

void BuildRectangleScreen(const RemapParsedScreen& s, const Working& w, const RemapTextureTransform& t,
                          const float colour[4], const Half& half, bool highlighted, RemapInstance& in,
                          RemapIndexList& list, uint32_t& frameVertices, const RemapHostCallback& host,
                          void* hostContext) {
  const RemapRect active = s.active;
  // A rectangle without an area is neither drawn nor reported to the host.
  if (active.width == 0 || active.height == 0) return;
  RemapRect tex = s.tex;
  // Without a usable texRect the texture is taken from the same rectangle that is covered on the
  // display.
  if (tex.width == 0 || tex.height == 0) tex = active;
  const double uL = tex.x + w.texX - half.texW;
  const double uR = uL + tex.width;
  // The vertical texture axis points up here: for a texture 480 high, a rectangle from 0 with
  // height 480 runs from 240 down to -240.
  const double vT = w.texY + half.texH - tex.y;
  const double vB = vT - tex.height;
  double cu[4], cv[4];
  auto corners = [&](double u0, double v0, double u1, double v1, double u2, double v2, double u3, double v3) {
    cu[0] = u0, cv[0] = v0, cu[1] = u1, cv[1] = v1, cu[2] = u2, cv[2] = v2, cu[3] = u3, cv[3] = v3;
  };
  // Corners are listed as left top, left bottom, right bottom, right top, matching the vertex
  // order in the loop below. Flip 1 mirrors left and right, 2 mirrors top and bottom, and 3 does
  // both.
  switch (w.flip) {
    case 1: corners(uR, vT, uR, vB, uL, vB, uL, vT); break;
    case 2: corners(uL, vB, uL, vT, uR, vT, uR, vB); break;
    case 3: corners(uR, vB, uR, vT, uL, vT, uL, vB); break;
    default: corners(uL, vT, uL, vB, uR, vB, uR, vT); break;
  }
  if (t.flags & RemapTextureTransform::kOn) {
    // A copy, since the centre depends on this screen; without tcentre it is the middle of the
    // texture rectangle.
    RemapTextureTransform centred = t;
    if (s.tcentre) {
      centred.cx = static_cast<float>(s.tcentre->x + w.texX - half.texW);
      centred.cy = static_cast<float>(w.texY + half.texH - s.tcentre->y);
    } else {
      centred.cx = static_cast<float>((uL + uR) / 2);
      centred.cy = static_cast<float>((vT + vB) / 2);
    }
    for (int i = 0; i < 4; ++i) RotateTexturePoint(centred, cu[i], cv[i]);
  }
  double ax = active.x, ay = active.y;
  if (!s.ortho) {
    ax -= half.dispW;
    ay -= half.dispH;
  }
  const double x = ax + w.posX, y = ay + w.posY;
  // Reported before the repeat test, so a highlighted screen with no copies still tells the host
  // where it is. The position leaves out the origin and expand values.
  if (highlighted) {
    RemapHighlightReport r;
    r.notOrtho = s.ortho ? 0 : 1;
    r.x = static_cast<float>(x);
    r.y = static_cast<float>(y);
    r.z = static_cast<float>(s.z);
    r.u = static_cast<float>(tex.x + w.texX);
    r.v = static_cast<float>(tex.y + w.texY);
    Report(host, hostContext, in, r);
  }
  if (w.repeat < 1) return;
  // Expand moves every edge outward while the texture corners stay: a width of 100 with an expand
  // of 5 is drawn 110 wide, starting 5 further left.
  double x0 = x + w.originX - w.expand, y0 = y + w.originY - w.expand;
  double x1 = x0 + active.width + 2 * w.expand, y1 = y0 + active.height + 2 * w.expand;
  const int q = w.quarter;
  for (int r = 0; r < w.repeat; ++r) {
    // Both arrays are grown before v and idx are taken, because growing may move the storage those
    // pointers refer to.
    if ((frameVertices + 4) * sizeof(RemapVertex) > in.vertexBytes) EnsureVertices(in, frameVertices + 4);
    if (list.count + 6 > list.indices.size()) EnsureIndices(list, list.count + 6);
    const uint32_t b = frameVertices;
    RemapVertex* v = &in.vertices[b];
    // The quarter turn moves the texture corners round by q places while the positions stay, so no
    // trigonometry is needed.
    Put(v[0], colour, x0, y0, 0, cu[(q + 0) % 4], cv[(q + 0) % 4]);
    Put(v[1], colour, x0, y1, 0, cu[(q + 1) % 4], cv[(q + 1) % 4]);
    Put(v[2], colour, x1, y1, 0, cu[(q + 2) % 4], cv[(q + 2) % 4]);
    Put(v[3], colour, x1, y0, 0, cu[(q + 3) % 4], cv[(q + 3) % 4]);
    uint32_t* idx = &list.indices[list.count];
    // Two triangles share the diagonal from corner 0 to corner 2. Indices count from the start of
    // the frame's common vertex array, hence the base b.
    idx[0] = b, idx[1] = b + 1, idx[2] = b + 2;
    idx[3] = b, idx[4] = b + 2, idx[5] = b + 3;
    list.count += 6;
    frameVertices += 4;
    // The next copy is shifted by the repeat distances. They are added to corners that are already
    // rotated, so the distances themselves do not turn with the texture.
    x0 += w.repeatX;
    x1 += w.repeatX;
    y0 += w.repeatY;
    y1 += w.repeatY;
    for (int i = 0; i < 4; ++i) {
      cu[i] += w.repeatTX;
      // Subtracted because v points up, which makes a positive distance move down the texture like
      // a larger tex.y.
      cv[i] -= w.repeatTY;
    }
  }
}

// The texture transform of the drawing context: the centred texture
// coordinates onto the layer's texture.
void SetTextureMatrix(mglContext* cx, const RemapDrawRequest& r) {
  // A 0 in aspect, zoom or scale counts as 1, which also keeps the divisions below from dividing
  // by zero.
  const float aspect = r.aspect == 0 ? 1.0f : r.aspect;
  const float zoom = r.zoom == 0 ? 1.0f : r.zoom;
  const float sx = r.scaleX == 0 ? 1.0f : r.scaleX, sy = r.scaleY == 0 ? 1.0f : r.scaleY;
  const float s = 1.0f / zoom;
  mglMatrixMode(kMglTexture, cx);
  mglLoadIdentity(cx);
  // The builders' coordinates have 0 in the middle of the texture; half the texture size brings
  // them back to pixels counted from its corner.
  mglTranslatef(cx, r.textureWidth * 0.5f - r.offsetX, r.textureHeight * 0.5f - r.offsetY, 0);
  mglScalef(cx, s / aspect / sx, s / sy, 1);
  mglRotateAxis(2, cx, r.angle1 + r.angle2);
}

// A vertex buffer the GPU no longer reads (none reads it once only this
// instance holds its storage).
ZeloVertexBuffer* FreeVertexBuffer(RemapInstance& in) {
  for (const auto& vb : in.vertexBuffers)
    if (!vb->buffer || vb->buffer.use_count() == 1) return vb.get();
  // When every buffer is still in use the pool grows by one. The vector owns the buffers through
  // unique_ptr, so the returned pointer stays valid when the vector grows.
  in.vertexBuffers.push_back(std::make_unique<ZeloVertexBuffer>());
  return in.vertexBuffers.back().get();
}

void FillBuffer(RemapInstance& in, uint32_t frameVertices, const RemapDrawRequest& r, bool renderPath,
                bool glPath) {
  in.vertexCount = static_cast<int32_t>(frameVertices);
  ZeloVertexBuffer* vb = FreeVertexBuffer(in);
  in.lastBuffer = vb;
  // One buffer holds the vertices and then the indices, so the size of the vertex part is also the
  // offset where the indices begin.
  const uint64_t vertexBytes = uint64_t(frameVertices) * sizeof(RemapVertex);
  const uint64_t total = vertexBytes + uint64_t(in.listA.count) * 4;
  // The buffer's size is a 32-bit number; the 64-bit sum is checked first so that it cannot wrap
  // to a small one.
  if (total > UINT32_MAX) return;
  vb->setSize(static_cast<uint32_t>(total));
  auto* base = static_cast<uint8_t*>(vb->contents());
  if (base && vb->size >= total) {
    std::memcpy(base, in.vertices.data(), vertexBytes);
    std::memcpy(base + vertexBytes, in.listA.indices.data(), uint64_t(in.listA.count) * 4);
    vb->indexcnt = in.listA.count;
    vb->indexbase = static_cast<uint32_t>(vertexBytes);
  } else {
    // An index count of 0 marks a buffer that could not be filled, and both drawing paths below
    // skip it.
    vb->indexcnt = 0;
  }
  mglContext* cx = r.renderContext ? r.renderContext->context : nullptr;
  // Without a context nothing is drawn, but the filled buffer remains reachable through
  // lastBuffer.
  if (!cx) return;
  const float tw = static_cast<float>(r.targetWidth), th = static_cast<float>(r.targetHeight);
  if (renderPath) {
    if (vb->indexcnt == 0 || frameVertices == 0) return;
    // The base projection counts y downward from the centre already; the
    // screens' pixels count from the top-left corner.
    mglMatrixMode(kMglProjection, cx);
    if (r.renderContext->baseProjection) mglLoadMatrixf(r.renderContext->baseProjection, kMglProjection, cx);
    mglTranslatef(cx, -tw / 2, -th / 2, 0);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
    vb->blendingMode = r.blendingMode;
    mglSetTexture(*r.renderTexture, 0, cx);
    mglCullBack(false, cx);
    mglDrawVertexBuffer(vb, cx);
    return;
  }
  if (!glPath) return;
  mglOrtho(cx, 0, tw, th, 0, -kGlDepthRange, kGlDepthRange);
  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  if (r.textureBinder) r.textureBinder->bindTexture(r.textureName, 0, cx);
  if (in.listA.count > 0 && vb->indexcnt > 0) {
    mglOrtho(cx, 0, tw, th, 0, -kGlDepthRange, kGlDepthRange);
    mglCullBack(false, cx);
    vb->blendingMode = r.blendingMode;
    mglDrawVertexBuffer(vb, cx);
  }
}

// The editor's path leaves the context's matrices as it found them.
struct SavedMatrices {
  // Stays null unless save was called, so on the other paths the destructor does nothing.
  mglContext* cx = nullptr;
  float m[3][16];
  void save(mglContext* context) {
    cx = context;
    mglMatrixMode(kMglModelView, cx);
    mglGetMatrix(kMglModelView, m[0], cx);
    mglGetMatrix(kMglProjection, m[1], cx);
    mglGetMatrix(kMglTexture, m[2], cx);
  }
  // Runs on every way out of the drawing function once save was called, which is why the restoring
  // is not written out at each return.
  ~SavedMatrices() {
    if (!cx) return;
    mglLoadMatrixf(m[0], kMglModelView, cx);
    mglLoadMatrixf(m[1], kMglProjection, cx);
    mglLoadMatrixf(m[2], kMglTexture, cx);
    mglMatrixMode(kMglModelView, cx);
  }
};

}  // namespace

const RemapParameterRow* RemapParameterList() {
  return kParameterRows;
}

void RotateTexturePoint(const RemapTextureTransform& t, double& u, double& v) {
  if (!(t.flags & RemapTextureTransform::kOn)) return;
  // Both offsets are taken before u is overwritten, as the new v needs the old u. With a quarter
  // turn, a factor of 0.5 and a centre of 0, the point 10, 0 goes to about 0, 5.
  const float du = static_cast<float>(u - t.cx), dv = static_cast<float>(v - t.cy);
  u = t.kcos * du - t.ksin * dv + t.cx;
  v = t.ksin * du + t.kcos * dv + t.cy;
}

RemapInstance::RemapInstance() = default;
RemapInstance::~RemapInstance() = default;

void LoadRemapInstance(RemapInstance& in, const RemapHostCallback& host, std::shared_ptr<const Value> data) {
  // Everything is emptied first, so a load that fails leaves an instance without configurations,
  // and drawing it returns early.
  in.data.reset();
  in.configurations.clear();
  in.configurationCount = 0;
  in.universes.clear();
  in.universeCount = 0;
  // Without data from the caller the file is read instead. The host is asked for the support
  // folder and answers by filling in the string; an empty string ends the load.
  if (!data) {
    std::string folder;
    if (host) host(nullptr, &folder, kRemapHostSupportFolder, &in);
    if (folder.empty()) return;
    std::optional<Value> file = readPropertyListFile(std::filesystem::path(folder) / kRemapFileName);
    if (!file || !file->isDictionary()) return;
    data = std::make_shared<const Value>(std::move(*file));
  }
  // Held for as long as the parsed screens, whose dict pointers lead into this tree.
  in.data = data;
  const Value& top = *data;
  if (const Array* configs = top["configurations"].asArray()) {
    in.configurations.reserve(configs->size());
    for (const Value& c : *configs) in.configurations.push_back(ParseConfiguration(c));
  }
  in.configurationCount = static_cast<int32_t>(in.configurations.size());
  if (const Array* universes = top["universes"].asArray()) {
    // Only the number is known at load time; the data pointer is set anew for each draw.
    for (const Value& u : *universes) in.universes.push_back({RemapInt(u), nullptr});
  }
  in.universeCount = static_cast<int32_t>(in.universes.size());
  double scale3D = RemapReal(top["scale3D"]);
  if (scale3D == 0) scale3D = 1;
  in.scale3D = static_cast<float>(scale3D / 240);
  in.textureGain = RemapReal(top["texGain"]);
  // A gain of 0, which is also what a missing key reads as, counts as 1, so old or partial data
  // does not collapse everything onto one point.
  if (in.textureGain == 0) in.textureGain = 1;
  in.positionGain = RemapReal(top["posnGain"]);
  if (in.positionGain == 0) in.positionGain = 1;
  // The first load gives each array some storage; later loads keep what has already grown.
  if (in.vertices.empty()) EnsureVertices(in, 1);
  if (in.listA.indices.empty()) EnsureIndices(in.listA, 1);
  if (in.listB.indices.empty()) EnsureIndices(in.listB, 1);
}

int64_t DrawImageRemap(RemapDrawRequest* request, std::shared_ptr<RemapInstance>& slot, void* hostContext,
                       const RemapHostCallback& host, int operation) {
  if (operation == kRemapOperationRelease) {
    slot.reset();
    return 0;
  }
  // The table's address is passed back through the integer result; it is static, so the caller
  // must not free it.
  if (operation == kRemapOperationParameters) return reinterpret_cast<int64_t>(RemapParameterList());
  if (operation != kRemapOperationDraw || !request) return 0;
  RemapDrawRequest& r = *request;

  // B1: the instance, loaded again for a new data version.
  if (!slot) {
    slot = std::make_shared<RemapInstance>();
    LoadRemapInstance(*slot, host, r.data);
    slot->loadedVersion = r.dataVersion;
  } else if (slot->loadedVersion != r.dataVersion) {
    LoadRemapInstance(*slot, host, r.data);
    slot->loadedVersion = r.dataVersion;
  }
  RemapInstance& in = *slot;

  // B2.
  Frame f;
  // Started again from the loaded gains in every frame; the controls multiply into them, and
  // keeping the result would make it build up from frame to frame.
  f.texGain = in.textureGain;
  f.posGain = in.positionGain;
  in.listA.count = in.listB.count = 0;

  // B3: the configuration.
  if (in.lastConfiguration != r.configuration) {
    in.lastConfiguration = r.configuration;
    // Selecting 255 reads the file again even if the request carries data. lastConfiguration makes
    // this happen once when 255 is chosen, not on every frame while it stays selected.
    if (r.configuration == 255) LoadRemapInstance(in, host, nullptr);
  }
  if (in.configurationCount == 0) return 0;
  // The unsigned comparison catches negative numbers as well. The correction to 0 is written back
  // into the request, where the caller can see it.
  if (static_cast<uint32_t>(r.configuration) >= static_cast<uint32_t>(in.configurationCount)) r.configuration = 0;
  const RemapParsedConfiguration& config = in.configurations[static_cast<size_t>(r.configuration)];
  if (!config.present || !config.hasScreens) return 0;

  // B4: the texture transform, on the path's context.
  mglContext* cx = r.renderContext ? r.renderContext->context : nullptr;
  // A render texture takes precedence, and the other path needs glFlag and a context. If neither
  // applies, the geometry is still built and put in a buffer.
  const bool renderPath = r.renderTexture && *r.renderTexture && cx;
  const bool glPath = !renderPath && r.glFlag != 0 && cx;
  // Declared at function level so that the matrices are restored only after FillBuffer has drawn.
  SavedMatrices saved;
  if (renderPath) {
    SetTextureMatrix(cx, r);
  } else if (glPath) {
    saved.save(cx);
    SetTextureMatrix(cx, r);
    mglMatrixMode(kMglProjection, cx);
    mglLoadIdentity(cx);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
  }

  // B5: this frame's universes.
  for (RemapUniverseSlot& u : in.universes) {
    // Cleared before the host is asked, so a pointer from an earlier frame is never read; a
    // universe left unanswered makes its controls use their no-data value.
    u.data = nullptr;
    if (host) host(hostContext, &u, kRemapHostUniverse, &in);
  }

  // B6.
  const Half half{config.texSize.width / 2, config.texSize.height / 2, config.displaySize.width / 2,
                  config.displaySize.height / 2};
  f.layerCode = r.layerCode;
  // Two codes share one index: 2 and 3 give 0, 4 and 5 give 1. EvaluateControl uses it only for
  // codes of at least 2.
  f.layerIndex = r.layerCode / 2 - 1;

  // B7: the screens.
  uint32_t frameVertices = 0;
  for (const RemapParsedScreen& s : config.screens) {
    // An abort drops the screen that raised it and those after it; screens already built are still
    // drawn.
    if (f.abort) break;
    Working w;
    for (const RemapParsedControl& c : s.controls) EvaluateControl(c, in, f, w);

    // E: colour and visibility.
    const bool highlighted = r.highlightedScreen && r.highlightedScreen == s.dict;
    double o = w.opacity * w.globalOpacity, d = w.dimmer;
    if (highlighted) {
      o = std::max(o, kHighlightFloor);
      d = std::max(d, kHighlightFloor);
    }
    const double alpha = r.alpha * o;
    // Checked only after all controls have run, so a hidden screen's gain controls still affect
    // later screens. Highlighting does not override a disabled screen or a request alpha of 0.
    if (alpha == 0 || !w.enable || f.abort) continue;
    // While one screen is highlighted, the others get half their colour but keep their alpha.
    const double halve = r.highlightedScreen && !highlighted ? 0.5 : 1.0;
    // Opacity is already multiplied into the colour: red 1 with dimmer 0.5 and opacity 0.5 gives
    // 0.25, or 0.125 beside a highlighted screen. The request's alpha goes into the fourth value
    // only.
    const float colour[4] = {static_cast<float>(w.red * d * o * r.red * halve),
                             static_cast<float>(w.green * d * o * r.green * halve),
                             static_cast<float>(w.blue * d * o * r.blue * halve), static_cast<float>(alpha)};
    // Applied after all controls have been read, so a gain control works wherever it stands in
    // this screen's list.
    w.texX *= f.texGain;
    w.texY *= f.texGain;
    w.posX *= f.posGain;
    w.posY *= f.posGain;
    RemapTextureTransform t;
    if (w.texTransform) {
      t.flags = RemapTextureTransform::kOn;
      t.centreKnown = s.tcentre.has_value();
      t.angle = static_cast<float>(w.texAngle);
      t.k = static_cast<float>(w.texK);
      // Sine and cosine are worked out once per screen with the scale included. Angles are in
      // turns, so 0.25 is a quarter turn.
      t.ksin = static_cast<float>(std::sin(w.texAngle * kTurn) * w.texK);
      t.kcos = static_cast<float>(std::cos(w.texAngle * kTurn) * w.texK);
    }
    Rotation rot;
    // Only one axis is used, even if several are set: z goes before y, and y before x.
    const double angle = w.rotZ ? w.angleZ : w.rotY ? w.angleY : w.angleX;
    if (w.rotZ || w.rotY || w.rotX) {
      rot.axis = w.rotZ ? 2 : w.rotY ? 1 : 0;
      rot.s = std::sin(angle * kTurn);
      rot.c = std::cos(angle * kTurn);
    }
    RemapIndexList& list = s.ortho ? in.listA : in.listB;
    // The rotation reaches vertex screens only; rectangles have their quarter turns in the texture
    // corners instead.
    if (s.vertexScreen) {
      BuildVertexScreen(s, w, t, rot, colour, half, highlighted, in, list, frameVertices, host, hostContext);
    } else {
      BuildRectangleScreen(s, w, t, colour, half, highlighted, in, list, frameVertices, host, hostContext);
    }
  }

  // I.
  FillBuffer(in, frameVertices, r, renderPath, glPath);
  return 0;
}

}  // namespace zelo
