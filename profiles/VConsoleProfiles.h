#pragma once
// The process-wide store of console fixture profiles: every profile blob
// ("VPBin") and quick-patch template ("VQpat") of the built-in folder
// "Console Profiles" in the resources, then the raw profile XML files
// ("VCtrl") and templates of the raw-profile folder, whose blobs are built
// on the fly and replace built-in ones of the same fixture ID. A VProfile is
// built from a blob the first time it is asked for.
//
// Main thread only, unlocked; lookups answer new references (RefPtr) or
// empty templates, never an error.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/RefCount.h"
#include "console/RefPtr.h"
#include "core/VString.h"
#include "profiles/VPatchProfiles.h"
#include "profiles/VProfile.h"
#include "profiles/VQuickPatch.h"

namespace zelo {
class UserDefaults;
}

class VConsoleProfiles : public RefCount {
 public:
  // Lookup modes of ProfileForFixtureID.
  static constexpr int kAskPatchFirst = 1;
  static constexpr int kSkipPatch = 2;

  // The shared store, created (and loaded) on first use.
  static RefPtr<VConsoleProfiles> Shared();
  // A new shared patch set and a new shared store on it.
  static void CreateShared();
  static RefPtr<VPatchProfiles> SharedPatchProfiles();

  // Keeps the patch set (may be null) and loads both folders.
  explicit VConsoleProfiles(VPatchProfiles* patch);

  // Clears everything and loads the folders the folder service gives.
  void Reload(bool force);
  // The same over given folders (nothing for a missing one), with the
  // "profileDates" of the given defaults.
  void Reload(bool force, const std::optional<std::filesystem::path>& builtInFolder,
              const std::optional<std::filesystem::path>& rawFolder, zelo::UserDefaults& defaults);

  void LoadBlobFile(const std::filesystem::path& path);
  void LoadQuickPatchFile(const std::filesystem::path& path);
  void LoadRawProfile(const std::filesystem::path& path, bool force);

  // Null past the end; throws VProfileError when the blob makes no profile.
  RefPtr<VProfile> ProfileAtIndex(uint32_t index);
  // By fixture ID or fixture key; mode kAskPatchFirst prefers the patch's profile.
  RefPtr<VProfile> ProfileForFixtureID(std::string_view id, int mode);
  RefPtr<VProfile> ProfileForFixtureIDString(const VStr255& id, int mode);
  RefPtr<VProfile> ProfileForLegacyName(const std::string& name);
  size_t ProfileCount() const { return blobs_.size(); }
  std::string FixtureIDAtIndex(uint32_t index) const;
  VStr255 FixtureKeyAtIndex(uint32_t index) const;
  // Never null: an empty template or device when nothing matches.
  std::shared_ptr<VQuickPatch> QuickPatchFor(const std::string& manufacturer,
                                             const std::string& fixture) const;
  std::shared_ptr<VQuickPatch> QuickPatchForFixtureID(const std::string& id) const;
  std::shared_ptr<VQuickPatchDevice> QuickPatchDeviceForFixtureID(const std::string& id) const;
  // Raw file -> date text, when the last reload found a changed raw file.
  const std::map<std::string, std::string>& UpdatedProfileDates() const { return updatedProfileDates_; }
  // Logs the title and a line per profile. With conversions, a profile
  // whose line names "Conventional" gets a conversion from every other
  // profile (index 1 on) whose key names "Smoke", built and dropped.
  void DumpProfiles(const char* title, bool withConversions = false);
  VPatchProfiles* PatchProfiles() const { return patch_.get(); }
  // Builds the compound device's profile list and drops it; always 0.
  int LoadCompoundDevice(const VStr255& name) const;

 protected:
  ~VConsoleProfiles() override;

 private:
  void clear();
  int indexOfID(const std::string& id) const;
  void append(const std::string& id, const std::string& key, VBlob* blob);
  void tryConversions(uint32_t destination, VProfile* dest);
  void walk(const std::filesystem::path& folder, bool raw, bool force, const zelo::Value& profileDates);

  std::map<std::string, std::string> updatedProfileDates_;
  std::vector<std::string> fixtureIDs_;
  std::map<std::string, std::shared_ptr<VQuickPatch>> quickPatches_;
  std::vector<std::string> fixtureKeys_;
  std::vector<VBlob*> blobs_;
  std::vector<RefPtr<VProfile>> profiles_;
  std::map<std::string, std::string> legacyNameTable_;
  RefPtr<VPatchProfiles> patch_;
};
