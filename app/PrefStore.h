#pragma once
// The application's preference store: the shared preferences dictionary, the
// schema that describes each preference, the change generation and the
// delayed save. Registered with core/Prefs.h at start-up so every layer
// reaches it through the plain entry functions.
//
// The shared dictionary lives in memory only: every launch rebuilds it from
// the asserted defaults, start-up seeds, the user defaults and the show file.
// What persists is the user-defaults file, which the delayed save writes.
//
// Every member may be called from any thread: the dictionary and the schema
// are guarded by one mutex, the generation and the save mark are single
// atomic words. Hooks run outside the lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/Prefs.h"
#include "core/Value.h"

namespace zelo {

class UserDefaults;

struct PrefStoreHooks {
  // Applies a changed "_live" preference at once.
  std::function<void(const std::string& key, const std::string& text)> setLivePreference;
  // Publishes a change to remote peers: "<tag>/<key>" 0x0B "<text>".
  std::function<void(const std::string& write)> remoteWrite;
  // Tells the preferences window to re-read schema and values.
  std::function<void()> readNewPrefsDirectory;
  // Re-derives the product preferences and re-applies the DMX profile after
  // one of the keys that shape the product changed.
  std::function<void()> productPrefsChanged;
  // The DMX control universe (id 4 of GetUserPrefById).
  std::function<int()> dmxUniverse;
  // The settings of a camera ("_local" 4).
  std::function<Value(int ident)> cameraSettings;
  // The source description of a video input, "" outside 241..248.
  std::function<std::string(int ident)> videoInputDescription;
};

// Integer and float values of a stored text the way a string object reads
// them: leading blanks, a sign, digits; anything else stops the number.
int TextIntValue(std::string_view text);
double TextDoubleValue(std::string_view text);
// The value of a stored object as a preference reads it.
int PrefObjectIntValue(const Value& v);
double PrefObjectDoubleValue(const Value& v);
// The text of a value as shown in editors and sent to peers: a string is
// itself, numbers their decimal text, containers their JSON text.
std::string PrefObjectDescription(const Value& v);

// The preferences of a property-list file (a dictionary of preference keys
// and values), each set through the schema as an operator's change would
// be (SetPrefFromString with notification, so live ones take effect at
// once): the launch settings of a program that keeps no preferences between
// launches, named by the environment variable ZELO_PREFERENCES. Answers how
// many were set; an unreadable file or a key the schema does not know is
// logged and left out.
int ApplyPreferencesFile(const std::string& path);

class PrefStore final : public PrefsProvider {
 public:
  // Ages of the save mark, in host nanoseconds.
  static constexpr uint64_t kSaveDelayNs = 10'000'000'000;
  static constexpr uint64_t kSaveMarkYoungNs = 7'000'000'000;
  static constexpr uint64_t kSaveMarkStepNs = 2'000'000'000;
  static constexpr uint64_t kSaveAtNextTick = 1;
  static constexpr int kGenerationWrap = 62;

  PrefStore() = default;
  PrefStore(const PrefStore&) = delete;
  PrefStore& operator=(const PrefStore&) = delete;

  void setHooks(PrefStoreHooks hooks);
  // The user defaults the delayed save writes: the standard store unless
  // one is given (start-up and tests).
  void setUserDefaults(UserDefaults* defaults) { defaults_ = defaults; }
  UserDefaults& userDefaults();
  // "showDiagnostics" and "enableHUD" as read at start-up.
  void setCachedUserPrefs(int showDiagnostics, int enableHUD);

  // Saves when the mark's delay has run out (the animation timer calls this
  // every tick): logs "\nSaving preferences" and writes the user defaults.
  // True when it saved.
  bool saveIfDue(uint64_t nowNs);
  uint64_t saveMark() const { return saveMark_.load(); }
  void clearSaveMark() { saveMark_.store(0); }
  uint8_t changeOrigin() const { return origin_.load(); }

  // Stores without counting a change: no generation step, no delayed save.
  void storeWithoutSave(std::string_view key, Value value) { storeShared(key, std::move(value)); }

  // PrefsProvider
  Value prefObject(std::string_view key) override;
  void setPrefObject(std::string_view key, Value value) override;
  int intPref(std::string_view key) override;
  double floatPref(std::string_view key) override;
  void setIntPref(std::string_view key, int value) override;
  void setFloatPref(std::string_view key, double value) override;
  std::optional<int> addrPref(std::string_view key) override;
  void setAddrPref(std::string_view key, int value) override;
  void assertIntPref(std::string_view key, int min, int max, int dflt) override;
  void assertFloatPref(std::string_view key, double min, double max, double dflt) override;
  void assertStringPref(std::string_view key, Value dflt) override;
  Value schema() override;
  Value schemaEntry(std::string_view key) override;
  void setSchemaEntry(std::string_view key, Value entry) override;
  uint8_t generation() override { return generation_.load(); }
  std::optional<std::string> description(std::string_view key) override;
  int setFromString(std::string_view key, std::string_view value, bool notify) override;
  void noteChanged() override;
  int userPrefById(int id) override;
  void bumpGeneration(uint8_t value, uint8_t origin) override;
  void setChangeOrigin(uint8_t origin) override { origin_.store(origin); }
  void requestSave() override { saveMark_.store(kSaveAtNextTick); }
  void publishMaxUniverseOffset(int offset) override;
  void updatePlistValue(std::string_view pathAndJson) override;

 private:
  uint8_t nextGenerationNumber() const;
  void storeShared(std::string_view key, Value value);

  std::mutex mutex_;
  Value shared_{Dictionary{}};
  Value schema_{Dictionary{}};
  PrefStoreHooks hooks_;
  UserDefaults* defaults_ = nullptr;
  std::atomic<uint8_t> generation_{0};
  std::atomic<uint8_t> origin_{0};
  std::atomic<uint64_t> saveMark_{0};
  std::atomic<int> showDiagnostics_{0};
  std::atomic<int> enableHUD_{0};
};

}  // namespace zelo
