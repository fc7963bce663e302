#pragma once
// The show document: the file the operator chose, how many edits it holds
// that are not in that file, and the program-wide document state that show
// loading sets while a document is reopened. Reading and writing go through
// the document-side controller, which registers the three calls below: the
// reader turns file bytes into a show, the controller decides whether to
// load it, and the writer saves the show to a path.
#include <functional>
#include <optional>
#include <string>

#include "core/Value.h"

namespace zelo {

class ZvDocument {
 public:
  // zvDocState values.
  static constexpr int kStateIdle = 0;
  static constexpr int kStateReopeningWorkingCopy = 1;
  static constexpr int kStateReverting = 2;
  static constexpr int kStateSwitchingShow = 3;

  struct Io {
    std::function<std::optional<Value>(const Data& bytes)> dictFromShowData;
    std::function<bool(Value show)> readShowDataIfWanted;  // false: the read fails
    std::function<bool(const std::string& path)> saveShowData;
  };

  static int zvDocState();
  static void setZvDocState(int state);

  explicit ZvDocument(Io io = {}) : io_(std::move(io)) {}
  void setIo(Io io) { io_ = std::move(io); }

  // Empty for an untitled show.
  const std::string& filePath() const { return filePath_; }
  void setFilePath(std::string path) { filePath_ = std::move(path); }

  enum class Change { Done, Cleared };
  void updateChangeCount(Change change);
  int changeCount() const { return changeCount_; }
  bool isDocumentEdited() const { return changeCount_ != 0; }

  // Reads a show file; on success the document takes the path. A file that
  // cannot be read or that the reader refuses leaves the document as it was.
  bool readFromFile(const std::string& path, std::string* error = nullptr);
  // Writes the show to a path; on success the document takes the path.
  bool writeToFile(const std::string& path);

 private:
  Io io_;
  std::string filePath_;
  int changeCount_ = 0;
};

}  // namespace zelo
