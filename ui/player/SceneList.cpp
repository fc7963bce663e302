/*
 * Keeps the scenes in a dictionary and hands them out by key or by row. Storing or removing a
 * scene only clears the sorted flag, and the next read by row rebuilds the sorted array from the
 * dictionary. The key order is not rebuilt with it, so code that edits the keys must keep the
 * scenes' own order in step and clear the flag itself.
 */
#include "ui/player/SceneList.h"

#include <algorithm>

#include "show/Scene.h"

namespace zelo {

namespace {
bool Before(const std::shared_ptr<DScene>& a, const std::shared_ptr<DScene>& b) {
  return SceneSortsBefore(*a, *b);
}
}  // namespace

void DSceneList::resortScenes() {
  sortedScenes_.clear();
  sortedScenes_.reserve(dict_.size());
  for (const auto& [key, scene] : dict_) sortedScenes_.push_back(scene);
  // Scenes that compare equal stay in the dictionary's key order, so repeated sorts give the same
  // rows.
  std::stable_sort(sortedScenes_.begin(), sortedScenes_.end(), Before);
  sorted_ = true;
}

void DSceneList::reinitScenes() {
  resortScenes();
  sortedKeys_.clear();
  sortedKeys_.reserve(sortedScenes_.size());
  for (const auto& scene : sortedScenes_) sortedKeys_.push_back(scene->key());
}

std::shared_ptr<DScene> DSceneList::sceneAtRow(size_t row) {
  if (!sorted_) resortScenes();
  // Both bounds are needed, as keys and scenes can differ in number: after a removal that leaves 5
  // keys and 4 scenes, row 4 has a key but gives nullptr.
  if (row >= sortedKeys_.size() || row >= sortedScenes_.size()) return nullptr;
  return sortedScenes_[row];
}

const std::vector<std::shared_ptr<DScene>>& DSceneList::sortedScenes() {
  if (!sorted_) resortScenes();
  return sortedScenes_;
}

std::shared_ptr<DScene> DSceneList::objectForKey(const std::string& key) const {
  const auto it = dict_.find(key);
  return it == dict_.end() ? nullptr : it->second;
}

void DSceneList::setValueForKey(std::shared_ptr<DScene> scene, const std::string& key) {
  // Storing a null scene removes the key, so the dictionary gets no null entry here for the sort
  // to dereference.
  if (!scene) return removeObjectForKey(key);
  dict_[key] = std::move(scene);
  sorted_ = false;
}

void DSceneList::removeObjectForKey(const std::string& key) {
  dict_.erase(key);
  sorted_ = false;
}

void DSceneList::removeAllObjectsFromScenesDict() {
  dict_.clear();
  sorted_ = false;
}

size_t DSceneList::rowOfKey(const std::string& key) const {
  const auto it = std::find(sortedKeys_.begin(), sortedKeys_.end(), key);
  return it == sortedKeys_.end() ? std::string::npos : static_cast<size_t>(it - sortedKeys_.begin());
}

}  // namespace zelo
