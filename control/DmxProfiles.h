#pragma once
// DMX control profiles: which profile is selected, where each layer, output
// master and global master block sits in the input universes, and the
// per-pass decoding of those blocks into the control records.
//
// Everything here runs on the render thread (the frame driver) except the
// selection, which the start-up and the preference changes run while the
// render thread holds no frame (under RenderLock).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/ControlRecords.h"

namespace zelo {

class DisplayObject;

inline constexpr int kDmxInputSlots = 9;
inline constexpr int kMaxDmxSlot = kDmxInputSlots - 1;
inline constexpr int kFirstDmxProfile = 16;
inline constexpr int kLastDmxProfile = 24;
inline constexpr int kEmbeddedProfile = 22;
inline constexpr size_t kEmbeddedLayerBlock = 33;  // channels a layer of the embedded profile reads
inline constexpr uint64_t kSlotDataFreshMs = 4999;

enum class DmxDecoderCase { kNone, kA, kB, kC, kD, kE, kF, kG };

struct DmxProfileInfo {
  int type = 0;
  const char* name = "UNKNOWN!";
  size_t layerChannels = 0;
  size_t outputChannels = 0;
  size_t globalChannels = 0;
  int layerLimit = 6;
  DmxDecoderCase decoderCase = DmxDecoderCase::kNone;
};
// The table row of a type; unknown types give "UNKNOWN!" and no decoder.
DmxProfileInfo DmxProfileForType(int type);
bool IsPatchDrivenProfile(int type);

struct DmxInputSlot {
  const uint8_t* data = nullptr;  // the 512 channels of the slot's current frame
  bool drained = false;
  uint64_t receiveTime = 0;  // HostTimeNs
  int32_t universeOffset = 0;
};

struct DmxBlockAddress {
  uint32_t slot = 0;
  int32_t offset = 0;  // 0-based channel
};

struct DmxInputPatch {
  int32_t highestSlot = 0;
  bool allDrained = false;
  DmxInputSlot inputs[kDmxInputSlots];  // not "slots": a macro of Qt
  DmxBlockAddress globalMaster;
  DmxBlockAddress layers[kLayerBlockLayers];
  DmxBlockAddress outputMaster;
};

// The process-wide input patch.
DmxInputPatch& GetDmxInputPatch();

// Rebuilds the input patch for a profile: the server patch registers its
// own (from its blueprints); until then the built-in layout packs the
// global master, the output masters and the layers into consecutive
// universes by the profile's channel counts.
using DmxPatchBuilder = std::function<void(DmxInputPatch& patch, bool updateBlueprints, int type,
                                           int layerCount, int outputCount)>;
void SetDmxPatchBuilder(DmxPatchBuilder builder);
void BuildDefaultDmxPatch(DmxInputPatch& patch, bool updateBlueprints, int type, int layerCount,
                          int outputCount);

// Told the highest slot after every selection; the DMX input receiver
// registers here to (re)configure itself.
void SetDmxInputConfigurationHook(std::function<void(int highestSlot)> hook);

// The control records; null until the frame driver allocates them.
LayerControlBlock* DmxLayerControlBlock();
GlobalControlRecord* DmxGlobalControlRecord();
// Allocates either record once, zero-filled; the output master count is
// taken from "DMX_MasterCount" when the global record is made. True when
// something was allocated.
bool AllocateDmxControlRecords();

// Also sets the legacy-layout flag for the types 16 to 21, 23 and 24 and
// clears it for type 22 (other types leave it).
void SelectDmxProfile(DisplayObject* display, int type);
// While set, effect descriptions take "Parameters" and ignore "V3Parameters".
bool DmxLegacyEffectParameters();
// Reapplies "DMX_Profile" to the display object, when there is one; takes
// RenderLock, so any thread may call it. The application's
// ReselectDmxProfile reaches it through its hook.
void ReselectDisplayDmxProfile();

int DmxProfileType();
int DmxLayerCount();
int DmxOutputMasterCount();

// One decoder pass over the slots' current frames.
void DecodeDmxControlBlocks(int clear, DmxDecoderCase decoderCase);

// Universe (slot + base) and 1-based address of output master n / layer n
// (0-based); 0 with both outputs 0 when n is out of range.
int OutputDmxAddress(int n, int* universe, int* address);
int LayerDmxAddress(int n, int* universe, int* address);
// The slot's data when it was received within 5 s, else null. Returns the
// layer count.
int DmxInputSlotData(const uint8_t** data, int slot);
// The same slot (base universe + slot of the current protocol) for readers
// off the render thread: its latest frame copied into out (512 bytes)
// through the store's consistent read, when received within 5 s. False for
// no fresh frame, or a slot outside 0 to 8.
bool CopyDmxInputSlotData(int slot, uint8_t* out);

// For the DMX display: per layer its record, its 0-based offset and its
// universe, and when lengths is given the bytes readable from each record
// (a record inside a universe ends with the universe). Returns the number
// of entries filled (the layer count, at most the capacity).
inline constexpr int kMaxDmxRecordLayers = 14;
int LayerDmxRecords(const uint8_t* records[], int addresses[], int universes[], int capacity,
                    size_t lengths[] = nullptr);

// Pointers into slot 0's frame at the lights, the output master's shutter
// and vignette fields and its block; base is the frame for the full
// profiles. False when slot 0 has no fresh data.
bool GlobalDmxSubBlocks(const uint8_t** lights, const uint8_t** shutter, const uint8_t** vignette,
                        const uint8_t** master, const uint8_t** base);

}  // namespace zelo
