/*
 * Turns raw DMX channel blocks into fixed-layout control records and reports where layers and
 * output masters sit in the input universes. A selection stores the profile type, counts and patch
 * and bumps a generation; the next decoder pass notices the change and clears the records before
 * filling them. That pass finds each block through the patch and runs a compile-time list of copy
 * and fill steps over it. Patch and records are plain shared state, so selection and decoding must
 * not overlap, while the scalar settings are atomics. Records have to be allocated first, since a
 * pass skips a null one.
 */
#include "control/DmxProfiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "app/RenderGate.h"
#include "control/DisplayObject.h"
#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"

namespace zelo {
namespace {

// ---- Decoder state (render thread, and the selection under RenderLock) ----
std::atomic<int> gProfileType{0};
std::atomic<bool> gLegacyEffectParameters{false};
std::atomic<bool> gPatchDriven{false};
std::atomic<int> gLayerCount{1};
// Holds the preference value floored at 0 but not capped; readers that index the global record cap
// it at kGlobalRecordOutputMasters themselves.
std::atomic<int> gOutputMasterCount{0};
// Raised by each selection and compared with gSeenGeneration in the decoder pass, so bytes decoded
// under the previous profile do not linger in the records.
std::atomic<uint32_t> gGeneration{0};
uint32_t gSeenGeneration = 0;
// Needed beside gLastPrefsGeneration because 0 may be a real generation: without the flag a first
// selection at generation 0 would look unchanged.
bool gHavePrefsGeneration = false;
uint8_t gLastPrefsGeneration = 0;

// Not atomic: the decoder reads it while a selection rewrites it in place, so both rely on
// RenderLock to stay apart.
DmxInputPatch gPatch;
DmxPatchBuilder gPatchBuilder;
std::function<void(int)> gInputConfigurationHook;
// Set once by AllocateDmxControlRecords and afterwards cleared in place, so pointers handed out by
// the getters stay valid across profile changes.
LayerControlBlock* gLayerBlock = nullptr;
GlobalControlRecord* gGlobalRecord = nullptr;

// ---- Block decoding ----
enum class Op : uint8_t { kCopy, kFill, kCentre, kColour8, kShutterFixed };
// One step of a block layout. It is used as a template argument, so it has to remain a literal
// type with public members only.
struct BlockOp {
  Op op;
  uint8_t dst;
  uint8_t src;  // kCopy, kColour8
  uint8_t len;  // bytes (kCopy, kFill) or u16 values (kCentre)
  uint8_t value = 0;
};

// Shutter position centred, shutter scale full, rotation neutral, fade 0.
constexpr uint8_t kShutterFixedBytes[8] = {127, 255, 127, 255, 255, 255, 127, 0};
// Size of the scratch block in the decoder pass. It must be at least the largest layer or output
// block in the profile table, which is the 98-channel output block of types 19 and 24.
constexpr size_t kMaxBlockChannels = 98;

#define COPY(d, s, n)  \
  BlockOp {            \
    Op::kCopy, d, s, n \
  }
#define FILL(d, n, v)     \
  BlockOp {               \
    Op::kFill, d, 0, n, v \
  }
#define CENTRE(d, n)     \
  BlockOp {              \
    Op::kCentre, d, 0, n \
  }
// Widens five 8-bit channels, source bytes 1 to 5, to the two-byte pairs at record bytes 1 to 10.
// Later source offsets are therefore 5 lower than in the layouts that copy both bytes.
#define COLOUR8           \
  BlockOp {               \
    Op::kColour8, 1, 1, 5 \
  }
#define SHUTTER_FIXED           \
  BlockOp {                     \
    Op::kShutterFixed, 90, 0, 8 \
  }

// The layer tables all write record bytes 0 to 83 completely, so nothing from an earlier pass
// survives in that range. This one skips source bytes 22 and 23: the fourth step ends at 21 and
// the last begins at 24.
constexpr BlockOp kLayerA[] = {COPY(0, 0, 1), COLOUR8, COPY(11, 6, 11), COPY(22, 17, 5), COPY(27, 24, 57)};
// Where the shorter block has no channel for a record field, a fill or centre step supplies a
// constant. The last step reads source bytes 53 to 57, which matches the 58 layer channels in the
// profile table; the two must change together.
constexpr BlockOp kLayerB[] = {COPY(0, 0, 1),    COLOUR8,         FILL(21, 1, 0),  COPY(11, 6, 10),
                               COPY(22, 16, 3),  FILL(25, 1, 0),  COPY(26, 19, 5), CENTRE(31, 1),
                               COPY(33, 24, 6),  CENTRE(39, 1),   COPY(41, 30, 6), FILL(47, 3, 127),
                               COPY(50, 36, 17), FILL(67, 12, 0), COPY(79, 53, 5)};
constexpr BlockOp kLayerC[] = {COPY(0, 0, 1),    COLOUR8,         COPY(11, 6, 10), FILL(21, 1, 0),
                               COPY(22, 16, 3),  FILL(25, 1, 0),  COPY(26, 19, 5), CENTRE(31, 1),
                               COPY(33, 24, 6),  CENTRE(39, 1),   COPY(41, 30, 6), FILL(47, 3, 127),
                               COPY(50, 36, 11), FILL(61, 18, 0), COPY(79, 47, 5)};
constexpr BlockOp kLayerD[] = {COPY(0, 0, 84)};
// The same record layout as case B, but source bytes 1 to 10 already hold two-byte pairs. Each
// later source offset is 5 higher, for example 53 becomes 58, and the block grows from 58 to 63
// channels.
constexpr BlockOp kLayerE[] = {COPY(0, 0, 21),  FILL(21, 1, 0),   COPY(22, 21, 3),  FILL(25, 1, 0),
                               COPY(26, 24, 5), CENTRE(31, 1),    COPY(33, 29, 6),  CENTRE(39, 1),
                               COPY(41, 35, 6), FILL(47, 3, 127), COPY(50, 41, 17), FILL(67, 12, 0),
                               COPY(79, 58, 5)};
constexpr BlockOp kLayerF[] = {COPY(0, 0, 21),  FILL(21, 1, 0),   COPY(22, 21, 3),  FILL(25, 1, 0),
                               COPY(26, 24, 5), CENTRE(31, 1),    COPY(33, 29, 6),  CENTRE(39, 1),
                               COPY(41, 35, 6), FILL(47, 3, 127), COPY(50, 41, 11), FILL(61, 18, 0),
                               COPY(79, 52, 5)};

// Output master layouts end at record byte 97. Here the last step reads source bytes 6 to 92,
// which is the 93-channel block of the profile table.
constexpr BlockOp kMasterA[] = {COPY(0, 0, 1), COLOUR8, COPY(11, 6, 87)};
constexpr BlockOp kMasterB[] = {COPY(0, 0, 1),   COLOUR8,          COPY(11, 6, 6),
                                FILL(17, 22, 0), COPY(39, 12, 51), SHUTTER_FIXED};
// No step writes record bytes 23 to 38, so they keep the value the record was last cleared to.
// This works because a profile change clears the record before the first decode.
constexpr BlockOp kMasterC[] = {COPY(0, 0, 1),    COLOUR8,        COPY(11, 6, 6),   FILL(17, 6, 0),
                                CENTRE(39, 6),    FILL(51, 1, 2), FILL(52, 1, 127), FILL(53, 4, 0),
                                COPY(57, 12, 16), CENTRE(73, 2),  FILL(77, 1, 15),  COPY(78, 28, 12),
                                SHUTTER_FIXED};
constexpr BlockOp kMasterD[] = {COPY(0, 0, 98)};
constexpr BlockOp kMasterE[] = {COPY(0, 0, 17), FILL(17, 22, 0), COPY(39, 17, 51), SHUTTER_FIXED};
constexpr BlockOp kMasterF[] = {COPY(0, 0, 17),   FILL(17, 6, 0),   CENTRE(39, 6),    FILL(51, 1, 2),
                                FILL(52, 1, 127), FILL(53, 4, 0),   COPY(57, 17, 16), CENTRE(73, 2),
                                FILL(77, 1, 15),  COPY(78, 33, 12), SHUTTER_FIXED};

#undef COPY
#undef FILL
#undef CENTRE
#undef COLOUR8
#undef SHUTTER_FIXED

// Each case is one function with its copies of fixed length, so the
// compiler turns them into a few moves.
using BlockDecoder = void (*)(const uint8_t* block, uint8_t* out);

// The step is a template argument, so the branch is chosen and the lengths are fixed at compile
// time. Nothing checks bounds at run time: the block must hold src + len bytes and the record must
// reach the last byte written.
template <BlockOp op>
inline void ApplyOne(const uint8_t* block, uint8_t* out) {
  if constexpr (op.op == Op::kCopy) {
    std::memcpy(out + op.dst, block + op.src, op.len);
  } else if constexpr (op.op == Op::kFill) {
    std::memset(out + op.dst, op.value, op.len);
  } else if constexpr (op.op == Op::kCentre) {
    for (size_t k = 0; k < op.len; ++k) WriteControlU16(out + op.dst + 2 * k, kControlCentre);
  } else if constexpr (op.op == Op::kColour8) {
    for (size_t k = 0; k < op.len; ++k) {
      // An 8-bit channel becomes the first byte of a pair whose second byte is 255, so channel
      // value 128 gives the bytes 128, 255.
      out[op.dst + 2 * k] = block[op.src + k];
      out[op.dst + 2 * k + 1] = 255;
    }
  } else {
    std::memcpy(out + op.dst, kShutterFixedBytes, sizeof kShutterFixedBytes);
  }
}

// The comma fold runs the steps in table order, so if two steps ever overlapped, the later one
// would win.
template <const auto& Ops, size_t... I>
inline void ApplyAll(const uint8_t* block, uint8_t* out, std::index_sequence<I...>) {
  (ApplyOne<Ops[I]>(block, out), ...);
}

template <const auto& Ops>
void DecodeWith(const uint8_t* block, uint8_t* out) {
  ApplyAll<Ops>(block, out, std::make_index_sequence<std::size(Ops)>{});
}

// Gives null for kNone and also for kG, whose layers go through DecodeEmbeddedLayer because its
// values depend on conditions that the step tables cannot express.
BlockDecoder LayerDecoder(DmxDecoderCase c) {
  switch (c) {
    case DmxDecoderCase::kA:
      return &DecodeWith<kLayerA>;
    case DmxDecoderCase::kB:
      return &DecodeWith<kLayerB>;
    case DmxDecoderCase::kC:
      return &DecodeWith<kLayerC>;
    case DmxDecoderCase::kD:
      return &DecodeWith<kLayerD>;
    case DmxDecoderCase::kE:
      return &DecodeWith<kLayerE>;
    case DmxDecoderCase::kF:
      return &DecodeWith<kLayerF>;
    default:
      return nullptr;
  }
}

BlockDecoder MasterDecoder(DmxDecoderCase c) {
  switch (c) {
    case DmxDecoderCase::kA:
      return &DecodeWith<kMasterA>;
    case DmxDecoderCase::kB:
      return &DecodeWith<kMasterB>;
    case DmxDecoderCase::kC:
      return &DecodeWith<kMasterC>;
    case DmxDecoderCase::kD:
      return &DecodeWith<kMasterD>;
    case DmxDecoderCase::kE:
      return &DecodeWith<kMasterE>;
    case DmxDecoderCase::kF:
      return &DecodeWith<kMasterF>;
    default:
      return nullptr;
  }
}

// The block's channels from a 512-channel frame; channels outside the frame
// read 0, so a patch offset near the end of the universe reads no further.
// A block inside the frame is read in place, any other from a bounded copy
// in scratch.
const uint8_t* BlockAt(const uint8_t* data, int64_t offset, size_t channels, uint8_t* scratch) {
  // Worked in 64 bits so that a large patch offset plus the block length cannot overflow. With
  // offset 500 and 84 channels the end is 584, so the first 12 bytes come from the frame and the
  // other 72 stay 0.
  const int64_t end = offset + static_cast<int64_t>(channels);
  if (offset >= 0 && end <= static_cast<int64_t>(kDmxChannelCount)) return data + offset;
  std::memset(scratch, 0, channels);
  // A block wholly outside the frame has to leave here, as last - first would be negative below
  // and turn into a huge copy size.
  if (offset >= static_cast<int64_t>(kDmxChannelCount) || end <= 0) return scratch;
  const int64_t first = std::max<int64_t>(offset, 0);
  const int64_t last = std::min<int64_t>(end, kDmxChannelCount);
  // Subtracting the offset keeps channels at their place in the block: at offset -3, frame channel
  // 0 lands at scratch byte 3.
  std::memcpy(scratch + (first - offset), data + first, static_cast<size_t>(last - first));
  return scratch;
}

// Expands one 33-channel embedded block into a full layer record. The record is zeroed first, so
// the conditional fields below read 0 when their condition fails.
void DecodeEmbeddedLayer(const uint8_t* b, int layer, uint8_t* r) {
  std::memset(r, 0, kLayerRecordSize);
  r[0] = b[0];
  // Halving maps 0 to 255 onto 0 to 127, so a full channel reaches 127 in the record.
  r[1] = b[1] / 2;
  r[3] = b[2] / 2;
  r[5] = b[3] / 2;
  r[7] = 127;
  r[9] = 127;
  std::memcpy(r + 11, b + 19, 4);
  static constexpr uint8_t kFrames[8] = {0, 0, 255, 255, 0, 127, 0, 255};
  std::memcpy(r + 15, kFrames, sizeof kFrames);
  r[23] = b[23];
  r[24] = b[24];
  std::memcpy(r + 27, b + 4, 4);
  WriteControlU16(r + 31, kControlCentre);
  std::memcpy(r + 33, b + 8, 6);
  WriteControlU16(r + 39, kControlCentre);
  r[41] = b[14];
  r[42] = b[15];
  r[47] = b[16];
  r[48] = 127;
  r[49] = 127;
  r[50] = static_cast<uint8_t>(layer + 1);
  r[51] = 6;
  r[55] = b[27];
  r[56] = b[28];
  r[57] = b[29];
  const uint8_t effect = b[26];
  // Values 1 to 6 share one code and differ by parameter, for example 3 gives 120, and 6 gives
  // 240, which still fits a byte. Values 7 to 9 take the parameter from a table, so 8 gives 31.
  // Anything else leaves both bytes 0.
  if (effect >= 1 && effect <= 6) {
    r[61] = 31;
    r[62] = static_cast<uint8_t>(effect * 40);
  } else if (effect >= 7 && effect <= 9) {
    static constexpr uint8_t kParams[3] = {17, 31, 48};
    r[61] = 28;
    r[62] = kParams[effect - 7];
  }
  // The pair 127, 127 is the resting position: only a move of either channel away from it fills
  // these three bytes.
  if (b[17] != 127 || b[18] != 127) {
    r[67] = 189;
    r[68] = b[17];
    r[69] = b[18];
  }
  if (b[25] != 0) {
    r[73] = 22;
    r[74] = b[25];
  }
  r[80] = b[26];
  r[81] = b[31];
  r[82] = b[32];
  r[83] = b[30];
}

// Checks only the slot range, not the age of the frame, so decoding goes on from the last frame a
// slot still points to. DmxInputSlotData is the variant that also demands freshness.
const uint8_t* SlotData(uint32_t slot) {
  return slot <= static_cast<uint32_t>(kMaxDmxSlot) ? gPatch.inputs[slot].data : nullptr;
}

// The caller must have checked the slot range.
bool SlotFresh(int slot) {
  const DmxInputSlot& s = gPatch.inputs[slot];
  if (!s.data) return false;
  const uint64_t now = HostTimeNs();
  // A frame stamped after the clock was read counts as fresh; without the first test the unsigned
  // subtraction would wrap to a huge age. Whole milliseconds are compared, so an age of 4999.9 ms
  // passes and 5000 ms fails.
  return now <= s.receiveTime || (now - s.receiveTime) / 1'000'000 <= kSlotDataFreshMs;
}

int LayerLimit(int type) {
  if (type == kEmbeddedProfile) return 4;
  return DmxProfileForType(type).layerLimit;
}

}  // namespace

// The channel counts must equal the source bytes the decoder case reads, because BlockAt prepares
// exactly that many and the steps check nothing. Types sharing a case, 16 with 23 and 19 with 24,
// therefore repeat the same counts.
DmxProfileInfo DmxProfileForType(int type) {
  using C = DmxDecoderCase;
  switch (type) {
    case 16:
      return {16, "Zelo Formist v4.x", 81, 93, 50, 3, C::kA};
    case 17:
      return {17, "Zelo Ardeno v4.x", 58, 63, 50, 3, C::kB};
    case 18:
      return {18, "Zelo Pimsy v4.x", 52, 40, 5, 3, C::kC};
    case 19:
      return {19, "Zelo Formist v5.x", 84, 98, 50, 3, C::kD};
    case 20:
      return {20, "Zelo Ardeno v5.x", 63, 68, 50, 3, C::kE};
    case 21:
      return {21, "Zelo Pimsy v5.x", 57, 45, 5, 3, C::kF};
    case 22:
      return {22, "Zelo Embedded", kEmbeddedLayerBlock, 0, 0, 4, C::kG};
    case 23:
      return {23, "Zelo Player v4.x", 81, 93, 50, 3, C::kA};
    case 24:
      return {24, "Zelo Player v5.x", 84, 98, 50, 3, C::kD};
    default: {
      DmxProfileInfo unknown;
      unknown.type = type;
      return unknown;
    }
  }
}

// Type 22 is left out because its layers sit at fixed 33-channel steps instead of patched offsets.
bool IsPatchDrivenProfile(int type) {
  return type >= kFirstDmxProfile && type <= kLastDmxProfile && type != kEmbeddedProfile;
}

DmxInputPatch& GetDmxInputPatch() {
  return gPatch;
}

// An empty function brings the built-in layout back at the next selection.
void SetDmxPatchBuilder(DmxPatchBuilder builder) {
  gPatchBuilder = std::move(builder);
}

// Packs blocks in order and moves to the next universe when one does not fit, so no block is
// split. Type 16 with one output and three layers puts the master at slot 0 offset 50, then the
// layers at slot 1 offsets 0, 81 and 162. Type 18 stays in slot 0: master at 5, layers at 45, 97
// and 149.
void BuildDefaultDmxPatch(DmxInputPatch& patch, bool, int type, int layerCount, int outputCount) {
  for (int i = 0; i < kDmxInputSlots; ++i) patch.inputs[i].universeOffset = i;
  if (type < kFirstDmxProfile) {
    patch.highestSlot = layerCount > 6 ? 1 : 0;
    return;
  }
  patch.highestSlot = 0;
  if (!IsPatchDrivenProfile(type)) return;
  const DmxProfileInfo info = DmxProfileForType(type);
  constexpr int kLastAddress = static_cast<int>(kDmxChannelCount);
  int universe = 0;
  int next = static_cast<int>(info.globalChannels) + 1;  // 1-based next free address
  patch.globalMaster = {0, 0};
  const int outChannels = static_cast<int>(info.outputChannels);
  for (int j = 1; j <= outputCount; ++j) {
    if (next + outChannels > kLastAddress) {
      if (universe + 1 > kMaxDmxSlot) break;
      ++universe;
      next = 1;
    }
    // The patch holds a single output master address, that of the first block; further masters
    // only reserve room ahead of the layers.
    if (j == 1) patch.outputMaster = {static_cast<uint32_t>(universe), next - 1};
    patch.highestSlot = std::max(patch.highestSlot, universe);
    next += outChannels;
  }
  // The small-master profiles pack their layers behind the masters.
  const bool ownUniverse = type != 18 && type != 21;
  const int layerChannels = static_cast<int>(info.layerChannels);
  // Starting false forces the first layer onto a new universe even when it would fit behind the
  // masters.
  bool started = !ownUniverse;
  for (int j = 1; j <= layerCount; ++j) {
    if (!started || next + layerChannels > kLastAddress) {
      if (universe + 1 > kMaxDmxSlot) {
        LogPrintf("Profile '%s' Layer %d too many dmx universes %d!\n", info.name, j, universe + 1);
        break;
      }
      ++universe;
      next = 1;
      started = true;
    }
    // Layers past the patch array get no address but still take up channels and count towards the
    // highest slot.
    if (j <= static_cast<int>(kLayerBlockLayers)) {
      patch.layers[j - 1] = {static_cast<uint32_t>(universe), next - 1};
    }
    patch.highestSlot = std::max(patch.highestSlot, universe);
    next += layerChannels;
  }
}

void SetDmxInputConfigurationHook(std::function<void(int)> hook) {
  gInputConfigurationHook = std::move(hook);
}

LayerControlBlock* DmxLayerControlBlock() {
  return gLayerBlock;
}

GlobalControlRecord* DmxGlobalControlRecord() {
  return gGlobalRecord;
}

bool AllocateDmxControlRecords() {
  bool made = false;
  if (!gLayerBlock) {
    gLayerBlock = new LayerControlBlock();
    made = true;
  }
  if (!gGlobalRecord) {
    gGlobalRecord = new GlobalControlRecord();
    gOutputMasterCount.store(std::max(0, GetIntPref("DMX_MasterCount")));
    made = true;
  }
  return made;
}

// Needs the render thread kept out, since the patch is rebuilt in place. The input hook comes last
// because the highest slot is known only once the patch is built.
void SelectDmxProfile(DisplayObject* display, int type) {
  const DmxProfileInfo info = DmxProfileForType(type);
  gProfileType.store(type);
  if ((type >= 16 && type <= 21) || type == 23 || type == 24)
    gLegacyEffectParameters.store(true);
  else if (type == 22)
    gLegacyEffectParameters.store(false);
  gGeneration.fetch_add(1);
  // A preference of 0 becomes 1 layer, and 10 becomes 3 for type 16. The inner max keeps the upper
  // bound at 1 or more, as std::clamp needs its bounds in order.
  const int layers =
      type == kEmbeddedProfile ? 4 : std::clamp(GetIntPref("layercount"), 1, std::max(1, LayerLimit(type)));
  gLayerCount.store(layers);
  gPatchDriven.store(IsPatchDrivenProfile(type));
  // The master count is read before the patch is built: the output master's
  // address comes from the layout, and the first selection runs before the
  // frame driver has made the global record.
  gOutputMasterCount.store(std::max(0, GetIntPref("DMX_MasterCount")));
  const uint8_t prefsGeneration = GetPrefsGeneration();
  // Tested for inequality rather than order, so a wrap of the 8-bit generation still counts as a
  // change. Only a registered builder uses the result; the built-in layout ignores it.
  const bool update = !gHavePrefsGeneration || prefsGeneration != gLastPrefsGeneration;
  gHavePrefsGeneration = true;
  gLastPrefsGeneration = prefsGeneration;
  if (gPatchBuilder) {
    gPatchBuilder(gPatch, update, type, layers, gOutputMasterCount.load());
  } else {
    BuildDefaultDmxPatch(gPatch, update, type, layers, gOutputMasterCount.load());
  }
  SetDisplayProfileType(display, type);
  LogPrintf("Selected DMX profile is %d, '%s', %d layers\n", type, info.name, layers);
  if (gInputConfigurationHook) gInputConfigurationHook(gPatch.highestSlot);
}

void ReselectDisplayDmxProfile() {
  // The frame reads the decoder state: a reselection waits for the frame.
  std::lock_guard lock(RenderLock());
  // Without a display object nothing is selected, and the type, patch and generation stay as they
  // were.
  if (DisplayObject* display = GetDisplayObject()) SelectDmxProfile(display, GetIntPref("DMX_Profile"));
}

bool DmxLegacyEffectParameters() {
  return gLegacyEffectParameters.load();
}

int DmxProfileType() {
  return gProfileType.load();
}

int DmxLayerCount() {
  return gLayerCount.load();
}

int DmxOutputMasterCount() {
  return gOutputMasterCount.load();
}

// The case must belong to the selected type: block lengths come from the type's table row, while
// the number of bytes copied comes from the case.
void DecodeDmxControlBlocks(int clear, DmxDecoderCase decoderCase) {
  const uint32_t generation = gGeneration.load(std::memory_order_relaxed);
  // Clearing assigns in place and happens before any slot is looked at, so after a profile change
  // a layer without data shows an empty record, not values of the old profile.
  if (clear != 0 || generation != gSeenGeneration) {
    if (gGlobalRecord) *gGlobalRecord = GlobalControlRecord{};
    if (gLayerBlock) *gLayerBlock = LayerControlBlock{};
    gSeenGeneration = generation;
  }
  const int type = gProfileType.load(std::memory_order_relaxed);
  const DmxProfileInfo info = DmxProfileForType(type);
  uint8_t block[kMaxBlockChannels];

  if (gLayerBlock) {
    const int layers = std::min<int>(gLayerCount.load(std::memory_order_relaxed), kLayerBlockLayers);
    const BlockDecoder decodeLayer = LayerDecoder(decoderCase);
    for (int i = 0; i < layers; ++i) {
      const DmxBlockAddress& address = gPatch.layers[i];
      const uint8_t* data = SlotData(address.slot);
      if (!data) continue;  // keeps its last values
      uint8_t* record = gLayerBlock->layers[i].bytes;
      if (decoderCase == DmxDecoderCase::kG) {
        // Uses only the slot of the patch address; the offset follows from the index, so layer 2
        // starts at channel 66.
        DecodeEmbeddedLayer(
            BlockAt(data, static_cast<int64_t>(kEmbeddedLayerBlock) * i, kEmbeddedLayerBlock, block), i,
            record);
      } else if (decodeLayer) {
        decodeLayer(BlockAt(data, address.offset, info.layerChannels, block), record);
      }
    }
  }

  if (!gGlobalRecord) return;
  const uint8_t* slot0 = gPatch.inputs[0].data;
  // Slot 0 carries the global master. Without it the output masters are skipped as well, even if
  // their block lies in another slot.
  if (!slot0) return;
  uint8_t* global = gGlobalRecord->globalMaster();
  if (decoderCase == DmxDecoderCase::kG) {
    static constexpr uint8_t kEmbeddedGlobal[5] = {255, 0, 0, 255, 0};
    std::memcpy(global, kEmbeddedGlobal, sizeof kEmbeddedGlobal);
    return;  // no output master blocks
  }
  // Copied directly, without BlockAt, because the block starts at channel 0 and is at most 50
  // channels long.
  if (info.globalChannels) std::memcpy(global, slot0, info.globalChannels);

  const BlockDecoder decodeMaster = MasterDecoder(decoderCase);
  const int masters =
      std::min<int>(gOutputMasterCount.load(std::memory_order_relaxed), kGlobalRecordOutputMasters);
  // Each pass reads the same patched block, so the output master records 1 to n all receive equal
  // contents. A case without a master decoder ends the loop at once.
  for (int j = 0; j < masters && decodeMaster; ++j) {
    const DmxBlockAddress& address = gPatch.outputMaster;
    const uint8_t* data = SlotData(address.slot);
    if (!data) continue;
    decodeMaster(BlockAt(data, address.offset, info.outputChannels, block),
                 gGlobalRecord->outputMaster(static_cast<size_t>(j) + 1));
  }
}

// As the patch has one output address, each n in range gives the same answer. Slot 0, offset 50
// and base universe 1 give universe 1, address 51.
int OutputDmxAddress(int n, int* universe, int* address) {
  *universe = 0;
  *address = 0;
  const int count = std::min<int>(gOutputMasterCount.load(), kGlobalRecordOutputMasters);
  if (n < 0 || n >= count) return 0;
  *universe = static_cast<int>(gPatch.outputMaster.slot) + DmxBaseUniverse();
  *address = gPatch.outputMaster.offset + 1;
  return 1;
}

int LayerDmxAddress(int n, int* universe, int* address) {
  *universe = 0;
  *address = 0;
  const int count = std::min<int>(gLayerCount.load(), kLayerBlockLayers);
  if (n < 0 || n >= count) return 0;
  *universe = static_cast<int>(gPatch.layers[n].slot) + DmxBaseUniverse();
  *address = gPatch.layers[n].offset + 1;
  return 1;
}

int DmxInputSlotData(const uint8_t** data, int slot) {
  *data = nullptr;
  // The range test must come first, since SlotFresh indexes the array unchecked.
  if (slot >= 0 && slot <= kMaxDmxSlot && SlotFresh(slot)) *data = gPatch.inputs[slot].data;
  return gLayerCount.load();
}

// Reads the input store instead of the patch, whose data pointers belong to the render thread.
// When the result is false, ignore out: a frame that proved too old may already have been copied
// there.
bool CopyDmxInputSlotData(int slot, uint8_t* out) {
  if (slot < 0 || slot > kMaxDmxSlot) return false;
  uint64_t received = 0;
  if (!CopyLatestDmxFrame(DmxBaseUniverse() + slot, out, &received, nullptr)) return false;
  const uint64_t now = HostTimeNs();
  return now <= received || (now - received) / 1'000'000 <= kSlotDataFreshMs;
}

// Patch-driven profiles yield pointers to decoded records; otherwise the pointers lead straight
// into the input frames at fixed offsets and are valid only as long as those frames.
int LayerDmxRecords(const uint8_t* records[], int addresses[], int universes[], int capacity, size_t lengths[]) {
  const int count = std::min(gLayerCount.load(), capacity);
  const int base = DmxBaseUniverse();
  if (gPatchDriven.load()) {
    const uint8_t* data = nullptr;
    int previousUniverse = 0;
    for (int i = 0; i < count; ++i) {
      const bool addressed = i < static_cast<int>(kLayerBlockLayers);
      const DmxBlockAddress address = addressed ? gPatch.layers[i] : DmxBlockAddress{};
      const int universe = static_cast<int>(address.slot) + base;
      // Looked up for the first layer too, whatever its universe.
      if (i == 0 || universe != previousUniverse) DmxInputSlotData(&data, static_cast<int>(address.slot));
      previousUniverse = universe;
      // Stale input gives null although the record still holds its last decoded values.
      records[i] = (addressed && data && gLayerBlock) ? gLayerBlock->layers[i].bytes : nullptr;
      addresses[i] = address.offset;
      universes[i] = universe;
      if (lengths) lengths[i] = records[i] ? sizeof(LayerControlRecord) : 0;
    }
    return count;
  }
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  DmxInputSlotData(&first, 0);
  DmxInputSlotData(&second, 1);
  const int universe = GetIntPref("DMX_Univ");
  constexpr int kSecondUniverseBit = 0x10000;
  for (int i = 0; i < count; ++i) {
    // The first six layers start at 94 in steps of 62, so layer 5 is at 404; layer 6 restarts at
    // channel 0 of the second universe. The marker bit lies far above any channel number and is
    // masked off again below.
    const int offset = i < 6 ? 94 + 62 * i : kSecondUniverseBit | (62 * (i - 6));
    const bool onSecond = (offset & kSecondUniverseBit) != 0;
    const int channel = offset & ~kSecondUniverseBit;
    const uint8_t* data = onSecond ? second : first;
    records[i] = data ? data + channel : nullptr;
    addresses[i] = channel;
    universes[i] = universe + (onSecond ? 1 : 0);
    // Counts the bytes up to the end of the universe, not the 62 of one layer: layer 5 gets 512 -
    // 404 = 108. The channel test keeps the unsigned subtraction from wrapping.
    if (lengths) lengths[i] = data && channel < int(kDmxChannelCount) ? kDmxChannelCount - size_t(channel) : 0;
  }
  return count;
}

// Writes base only for types 16, 19, 23 and 24, so the caller must preset it to tell the
// difference. On false no output is written.
bool GlobalDmxSubBlocks(const uint8_t** lights, const uint8_t** shutter, const uint8_t** vignette,
                        const uint8_t** master, const uint8_t** base) {
  const uint8_t* data = nullptr;
  DmxInputSlotData(&data, 0);
  if (!data) return false;
  const int type = gProfileType.load();
  size_t l = 0, s = 52, v = 72, m = 20;
  bool full = false;
  if (type == 16 || type == 23) {
    // These offsets assume the output master block at channel 50, directly behind the global
    // master. The shutter is 72 channels into it here and 77 for types 19 and 24, because the
    // latter carry five more bytes ahead of it; both decode to record byte 77.
    l = 5, s = 122, v = 96, m = 50, full = true;
  } else if (type == 19 || type == 24) {
    l = 5, s = 127, v = 101, m = 50, full = true;
  }
  *lights = data + l;
  *shutter = data + s;
  *vignette = data + v;
  *master = data + m;
  if (full) *base = data;
  return true;
}

}  // namespace zelo
