#pragma once
// The scene list's store: the scenes by key, and the keys in row order.
//
// Row n of the table is sortedKeys()[n]. The rows follow the scenes'
// sortIndex, rebuilt from the dictionary by reinitScenes (every show load);
// insertions and moves edit sortedKeys in place and renumber the scenes, so
// the sorted scene array is re-sorted lazily on its next use. The number of
// rows, and the rows sceneAtRow answers, follow sortedKeys alone: a scene
// stored under a new key has no row until its key enters sortedKeys.
//
// Main thread only; the playback reads the scenes through initScenes and
// update, under the play-thread lock.
#include <map>
#include <memory>
#include <string>
#include <vector>

class DScene;

namespace zelo {

class DSceneList {
 public:
  DSceneList() = default;

  // sortedKeys = the keys ordered by their scenes (row, then unique id);
  // the sorted scenes follow.
  void reinitScenes();
  // The scene of a row below count(); nullptr otherwise.
  std::shared_ptr<DScene> sceneAtRow(size_t row);
  // Re-sorted when needed.
  const std::vector<std::shared_ptr<DScene>>& sortedScenes();
  size_t count() const { return sortedKeys_.size(); }

  std::shared_ptr<DScene> objectForKey(const std::string& key) const;
  void setValueForKey(std::shared_ptr<DScene> scene, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjectsFromScenesDict();
  size_t dictionaryCount() const { return dict_.size(); }

  const std::vector<std::string>& sortedKeys() const { return sortedKeys_; }
  std::vector<std::string>& mutableSortedKeys() { return sortedKeys_; }
  void setSortedKeys(std::vector<std::string> keys) { sortedKeys_ = std::move(keys); }
  bool dscenesSorted() const { return sorted_; }
  void setDscenesSorted(bool sorted) { sorted_ = sorted; }

  // The row of a key in sortedKeys; npos when absent.
  size_t rowOfKey(const std::string& key) const;

 private:
  void resortScenes();

  std::vector<std::string> sortedKeys_;
  std::vector<std::shared_ptr<DScene>> sortedScenes_;
  bool sorted_ = false;
  std::map<std::string, std::shared_ptr<DScene>> dict_;
};

}  // namespace zelo
