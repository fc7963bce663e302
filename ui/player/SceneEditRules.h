#pragma once
// Rules of the scene list's editing that need no list: the distance of two
// clip paths (the closest file of a replacement), the cue number a new
// scene takes after the selected one, and what a delete key asks for.
// Plain C++.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelo {

// The optimal-string-alignment distance of the two texts trimmed of white
// space and lower-cased, over UTF-16 units; 0 when either is then empty.
float CompareStrings(std::string_view a, std::string_view b);

// The cue number (hundredths) of a scene added after the selected scene
// with cue `selected` (0: none, then 0 for the new one); `next` is the cue
// of the row after it (nothing or 0: no upper limit). One more for a whole
// number, a tenth more otherwise, a hundredth when that would reach the
// next cue; 1 when the selected cue is not below the next.
uint32_t NewSceneCueNumber(uint32_t selected, std::optional<uint32_t> next);

// The answers of the delete question.
enum SceneDeleteAnswer : int64_t {
  kSceneDeleteYes = 1000,
  kSceneDeleteCancel = 1001,
  kSceneDeletePreviewOnly = 1002,
  kSceneDeleteTimelineCancel = 1003,
};
inline constexpr int kForwardDeleteKeyCode = 117;

// A delete key as the list reads it (Command is Control, Option is Alt).
struct SceneDeleteKey {
  int keyCode = kForwardDeleteKeyCode;
  bool command = false, option = false, shift = false;
};
// What a key answers before any question: a wrong key (not forward
// delete) cancels, forward delete cancels with Command, deletes from the
// preview only with Option and deletes at once with Shift; nothing when the
// question decides.
std::optional<SceneDeleteAnswer> SceneDeleteKeyAnswer(const SceneDeleteKey& key);

}  // namespace zelo
