#include "ui/toolkit/ZvDocument.h"

#include <atomic>

#include "core/AtomicFile.h"

namespace zelo {
namespace {
std::atomic<int> gZvDocState{ZvDocument::kStateIdle};
}

int ZvDocument::zvDocState() {
  return gZvDocState.load();
}
void ZvDocument::setZvDocState(int state) {
  gZvDocState.store(state);
}

void ZvDocument::updateChangeCount(Change change) {
  if (change == Change::Cleared)
    changeCount_ = 0;
  else
    ++changeCount_;
}

bool ZvDocument::readFromFile(const std::string& path, std::string* error) {
  std::optional<Data> bytes = readFileBytes(path, error);
  if (!bytes || !io_.dictFromShowData) return false;
  std::optional<Value> show = io_.dictFromShowData(*bytes);
  if (!show) return false;
  if (io_.readShowDataIfWanted && !io_.readShowDataIfWanted(std::move(*show))) return false;
  filePath_ = path;
  return true;
}

bool ZvDocument::writeToFile(const std::string& path) {
  if (!io_.saveShowData || !io_.saveShowData(path)) return false;
  filePath_ = path;
  return true;
}

}  // namespace zelo
