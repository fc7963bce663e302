#pragma once
// The media scan: the raw scan's references become numbered records, the
// effect descriptions and plug-ins that files provide are loaded, models
// that need compiling are handed to the model cache, the built-in media are
// added, everything is indexed, audio files are paired with their media, the
// report is written and the media tree published. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Value.h"
#include "media/MediaRec.h"

class TnLog;

namespace zelo {

struct zeloMediaFileRef;

inline constexpr const char* kAnimationDispatchSymbol = "zvo_animation_dispatch_0_0_1";
inline constexpr const char* kEffectDispatchSymbol = "zvo_effect_dispatch_0_0_1";

// The media error count, or 1 when the record stores cannot be made.
int ScanMediaLibrary(int handle);
// Scans the given root in place of "<resources>/Plugins".
int ScanMediaLibraryAt(int handle, const std::string& root);

// 0 when a record was made, -1 when the file was skipped.
int AddScannedFile(const zeloMediaFileRef& ref);
// Fills rec (or a new scan-list record) with the values; -1 when no record
// can be made.
int AddListRec(std::shared_ptr<const Value> dataDict, void* routine, const std::string& name,
               MediaNumber number, uint32_t type, uint32_t aux, MediaRec* rec);
void IndexMediaWithMap();

// An alias file name "NNN.name.FFF.NNN.zvlk": 0 with the target folder x 256
// + file, else 1, 2 or 3 (logged "Badly formed alias").
int ParseAliasName(const std::string& path, uint32_t* target);

// A plug-in's routine. Only files inside the local media root, owned by the
// user running the server and not writable by group or others are opened;
// others are refused with a logged line. Libraries stay loaded.
// noRoutine is set when the library opened but lacks the routine.
void* LoadPluginRoutine(const std::string& path, const char* symbol, bool* noRoutine);

// Effect tables (read by the layer effects).
std::shared_ptr<const Value> GetTextureEffectDescription(int index, int transitionFlag);
void* ObjectEffectRoutine(int slot);
void* TransitionRoutine(int slot);

// Effect-image folders: the n-th name registered gets (n << 28) + 0x10000000.
uint32_t RegisterEffectImageFolder(const std::string& name);
std::string EffectImageFolderName(uint32_t base);
uint32_t EffectImageFolderNumber(const std::string& folderPath);
std::string EffectImagePath(MediaNumber number);

// The library's own log ("MScan" during a scan).
::TnLog& MediaLibraryLog();

}  // namespace zelo
