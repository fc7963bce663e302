/*
 * Forwards each preference call to the one registered PrefsProvider and supplies a neutral answer
 * while there is none. The provider pointer is the only state held here; values, ranges and saving
 * are the provider's business. The text functions are built on the object functions, and the named
 * ones choose between the shared and the per-machine value.
 */
#include "core/Prefs.h"

#include <atomic>

namespace {
// Not owned: nothing here deletes the provider, so it must outlive its registration. The release
// store pairs with the acquire load in P(), so a thread that sees the pointer also sees what was
// written to the provider before it was registered.
std::atomic<PrefsProvider*> gProvider{nullptr};
PrefsProvider* P() {
  return gProvider.load(std::memory_order_acquire);
}
}  // namespace

void SetPrefsProvider(PrefsProvider* provider) {
  gProvider.store(provider, std::memory_order_release);
}
PrefsProvider* GetPrefsProvider() {
  return P();
}

zelo::Value GetPrefSchema() {
  return P() ? P()->schema() : zelo::Value(zelo::Dictionary{});
}
uint8_t GetPrefsGeneration() {
  return P() ? P()->generation() : 0;
}
std::optional<std::string> GetPrefDescription(const char* key) {
  // The null test comes first because the provider takes a string_view, which must not be built
  // from a null pointer.
  if (!P() || !key) return std::nullopt;
  return P()->description(key);
}
// Without a provider or key the answer is 0, the same as for a stored value, so 0 alone does not
// prove that something was stored. A null value is passed on as an empty text.
int SetPrefFromString(const char* key, const char* value, bool notify) {
  if (!P() || !key) return 0;
  return P()->setFromString(key, value ? value : "", notify);
}
void NotePrefsChanged() {
  if (P()) P()->noteChanged();
}
zelo::Value GetPrefObject(std::string_view key) {
  return P() ? P()->prefObject(key) : zelo::Value();
}
void SetPrefObject(std::string_view key, zelo::Value value) {
  if (P()) P()->setPrefObject(key, std::move(value));
}
std::string GetPrefString(std::string_view key) {
  return GetPrefObject(key).stringValue();
}
void SetPrefString(std::string_view key, std::string_view value) {
  SetPrefObject(key, zelo::Value(value));
}
int GetIntPref(std::string_view key) {
  return P() ? P()->intPref(key) : 0;
}
void SetIntPref(std::string_view key, int value) {
  if (P()) P()->setIntPref(key, value);
}
double GetFloatPref(std::string_view key) {
  return P() ? P()->floatPref(key) : 0;
}
void SetFloatPref(std::string_view key, double value) {
  if (P()) P()->setFloatPref(key, value);
}
int GetIntPrefNamed(const char* key, bool local) {
  return GetIntPrefNamedOr(key, local, 0);
}
// The fallback covers a missing provider, a null key and a per-machine value that does not exist.
// A shared read with a provider returns the provider's answer as it is, so the fallback plays no
// part there.
int GetIntPrefNamedOr(const char* key, bool local, int fallback) {
  if (!P() || !key) return fallback;
  if (!local) return P()->intPref(key);
  // Only an absent value gives way to the fallback; a stored 0 is returned as 0.
  return P()->addrPref(key).value_or(fallback);
}
void SetIntPrefNamed(const char* key, int value, bool local) {
  if (!P() || !key) return;
  if (local)
    P()->setAddrPref(key, value);
  else
    P()->setIntPref(key, value);
}
void AssertIntPref(std::string_view key, int min, int max, int dflt) {
  if (P()) P()->assertIntPref(key, min, max, dflt);
}
void AssertFloatPref(std::string_view key, double min, double max, double dflt) {
  if (P()) P()->assertFloatPref(key, min, max, dflt);
}
void AssertStringPref(std::string_view key, zelo::Value dflt) {
  if (P()) P()->assertStringPref(key, std::move(dflt));
}
int GetUserPrefById(int id) {
  return P() ? P()->userPrefById(id) : 0;
}
void BumpPrefsGeneration(uint8_t value, uint8_t origin) {
  if (P()) P()->bumpGeneration(value, origin);
}
void SetPrefsChangeOrigin(uint8_t origin) {
  if (P()) P()->setChangeOrigin(origin);
}
void RequestPrefsSave() {
  if (P()) P()->requestSave();
}
void PublishMaxUniverseOffset(int offset) {
  if (P()) P()->publishMaxUniverseOffset(offset);
}
void UpdatePrefPlistValue(std::string_view pathAndJson) {
  if (P()) P()->updatePlistValue(pathAndJson);
}
void SavePrefsFile() {}
void ArchivePrefsFile() {}
