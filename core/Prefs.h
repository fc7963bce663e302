#pragma once
// The application's preferences, reachable from every layer and thread.
//
// The store itself belongs to the application (app/PrefStore); it registers
// itself here at start-up. Until then the getters answer empty or 0 and the
// setters do nothing, so library code and tests of lower layers run without
// an application.
//
// Scalar preferences are stored as text ("%d" for integers and booleans,
// "%f" for floats); list preferences as arrays, dictionary preferences (the
// mixes) as dictionaries. Every store bumps the generation byte and schedules
// the delayed save.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Value.h"

class PrefsProvider {
 public:
  virtual ~PrefsProvider() = default;
  virtual zelo::Value prefObject(std::string_view key) = 0;
  virtual void setPrefObject(std::string_view key, zelo::Value value) = 0;
  virtual int intPref(std::string_view key) = 0;
  virtual double floatPref(std::string_view key) = 0;
  virtual void setIntPref(std::string_view key, int value) = 0;
  virtual void setFloatPref(std::string_view key, double value) = 0;
  // The per-machine value of a key; none when this machine holds none.
  virtual std::optional<int> addrPref(std::string_view key) = 0;
  virtual void setAddrPref(std::string_view key, int value) = 0;
  virtual void assertIntPref(std::string_view key, int min, int max, int dflt) = 0;
  virtual void assertFloatPref(std::string_view key, double min, double max, double dflt) = 0;
  virtual void assertStringPref(std::string_view key, zelo::Value dflt) = 0;
  virtual zelo::Value schema() = 0;
  virtual zelo::Value schemaEntry(std::string_view key) = 0;
  virtual void setSchemaEntry(std::string_view key, zelo::Value entry) = 0;
  virtual uint8_t generation() = 0;
  virtual std::optional<std::string> description(std::string_view key) = 0;
  virtual int setFromString(std::string_view key, std::string_view value, bool notify) = 0;
  virtual void noteChanged() = 0;
  virtual int userPrefById(int id) = 0;
  virtual void bumpGeneration(uint8_t value, uint8_t origin) = 0;
  virtual void setChangeOrigin(uint8_t origin) = 0;
  virtual void requestSave() = 0;
  virtual void publishMaxUniverseOffset(int offset) = 0;
  virtual void updatePlistValue(std::string_view pathAndJson) = 0;
};

// Registers the store (nullptr unregisters). Not thread-safe against readers:
// done once at start-up before other threads run, and at the end of a test.
void SetPrefsProvider(PrefsProvider* provider);
PrefsProvider* GetPrefsProvider();

// A copy of the schema dictionary (empty without a store).
zelo::Value GetPrefSchema();
uint8_t GetPrefsGeneration();
// The value text of a preference, through its schema entry; nullopt for a key
// without an entry.
std::optional<std::string> GetPrefDescription(const char* key);
// Parses and range-checks a text through the schema and stores it: 0, or -1
// when a list or dictionary text does not parse to one. The text may come
// from a network peer.
int SetPrefFromString(const char* key, const char* value, bool notify);
void NotePrefsChanged();

zelo::Value GetPrefObject(std::string_view key);
void SetPrefObject(std::string_view key, zelo::Value value);
// The stored text; "" when missing or not a text.
std::string GetPrefString(std::string_view key);
void SetPrefString(std::string_view key, std::string_view value);
int GetIntPref(std::string_view key);
void SetIntPref(std::string_view key, int value);
double GetFloatPref(std::string_view key);
void SetFloatPref(std::string_view key, double value);
// local set: the per-machine (address) preference, kept in this machine's
// user defaults; 0 (or the fallback) when the machine holds none. Its store
// also writes the shared copy, so readers of the shared preference follow.
int GetIntPrefNamed(const char* key, bool local);
int GetIntPrefNamedOr(const char* key, bool local, int fallback);
void SetIntPrefNamed(const char* key, int value, bool local);
void AssertIntPref(std::string_view key, int min, int max, int dflt);
void AssertFloatPref(std::string_view key, double min, double max, double dflt);
void AssertStringPref(std::string_view key, zelo::Value dflt);
// 1 "showDiagnostics", 2 "enableHUD" (as read at start-up), 4 the DMX
// control universe; other ids log and answer 0.
int GetUserPrefById(int id);
void BumpPrefsGeneration(uint8_t value, uint8_t origin);
void SetPrefsChangeOrigin(uint8_t origin);
// Saves at the next animation-timer tick.
void RequestPrefsSave();
void PublishMaxUniverseOffset(int offset);
// A path write "/preferences/a/b" 0x0B <JSON>, as remote peers send them.
void UpdatePrefPlistValue(std::string_view pathAndJson);
// The preferences file is not kept in this build: both write nothing; the
// user defaults are what persists.
void SavePrefsFile();
void ArchivePrefsFile();

// Change origins of the generation byte.
inline constexpr uint8_t kPrefsOriginLocal = 0x00;
inline constexpr uint8_t kPrefsOriginRemoteMixes = 0x40;
inline constexpr uint8_t kPrefsOriginListEditor = 0x80;
