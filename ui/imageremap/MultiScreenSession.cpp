// The live session and file mode of the image-remap editor.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/Alerts.h"
#include "control/StatusMessages.h"
#include "core/DataCompression.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "imageremap/RemapData.h"
#include "imageremap/RemapMessages.h"
#include "ui/imageremap/MultiScreenCore.h"

namespace zelo {

namespace {

// Parts of a message are joined by this character: the kind, the key "c,s" and, when a value
// travels along, its XML property list. An acknowledgement carries "ack" as a fourth part.
constexpr char kSeparator = '\v';

// Messages count from 1, because 0 means the level above: "0,0" is the whole document, "2,0" the
// second configuration and "2,3" its third screen. RemapItem counts from 0, so callers add 1 where
// they start from an item.
std::string Key(int c, int s) {
  char b[32];
  std::snprintf(b, sizeof b, "%d,%d", c, s);
  return b;
}

// Empty parts are kept, so positions stay fixed: a text without a separator gives one part, and
// one ending in a separator gives an empty last part.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t tab = text.find(kSeparator, at);
    out.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

std::optional<std::string> XmlText(const Value& v) {
  std::string error;
  const std::optional<Data> xml = serializePropertyList(v, PlistFormat::Xml, &error);
  if (!xml) return std::nullopt;
  return std::string(xml->begin(), xml->end());
}

// A short text of an edit for the log: its entries but the value.
std::string Describe(const Value& edit) {
  std::string out = "{";
  for (const char* key : {"edit_number", "itemkey", "msgkey", "operation"}) {
    out += " ";
    out += key;
    out += " = ";
    out += edit[key].stringValue();
    out += ";";
  }
  return out + " }";
}

// "screens" is accepted either as a list or as a plain number; both give the count.
int Count(const Value& v) {
  return v.isArray() ? static_cast<int>(v.size()) : RemapInt(v);
}

}  // namespace

// On failure the text and the parser's error go to the log and the result is empty; updateSteps()
// then ignores the message.
std::optional<Value> PlistFromText(const std::string& text) {
  std::string error;
  std::optional<Value> v =
      parsePropertyList(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error);
  if (!v) {
    LogPrintf("\n### Error: can't create plist from:\n%s\n", text.c_str());
    LogPrintf("  error: %s\n\n", error.c_str());
  }
  return v;
}

// Each side is capped on its own, so the proportions can change when just one exceeds the limit.
// There is no lower bound.
RemapClampedSize ClampTextureSize(double width, double height) {
  return {std::min(width, kRemapSizeLimit), std::min(height, kRemapSizeLimit)};
}

MultiScreenCore::MultiScreenCore(std::shared_ptr<RemapServerLink> link, std::function<double()> clock)
    : link_(std::move(link)), clock_(std::move(clock)) {
  reqTime_ = now();
}

// The steady clock keeps the resend intervals independent of changes to the wall clock. A clock
// passed in must not return 0: reqTime_, editTime_ and anticipatingPrefUpdate_ use 0 for "nothing
// pending".
double MultiScreenCore::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MultiScreenCore::refresh() {
  if (view_.fieldsChanged) view_.fieldsChanged();
}

// Hands the row out once; a second call gives nothing until it is set again.
std::optional<int> MultiScreenCore::consumePreserveRow() {
  std::optional<int> r = preserveRow_;
  preserveRow_.reset();
  return r;
}

// ---- Building and sending edits ----

void MultiScreenCore::sendEditForItem(const RemapItem& ref, int type, const Value& valueIn, const std::string& keyIn,
                                      int valueIndex) {
  // Only queues the edit; updateSteps() sends it later. The type picks the address: 0 the
  // document, 1 a configuration, 2 a screen, 3 a screen's whole list of controls, 4 an operation
  // named by the key. For example, type 2 with c 0 and s 1 gets the msgkey "1,2". A null value, an
  // empty key or an item without the needed indexes queues nothing.
  if (valueIn.isNull() || keyIn.empty()) return;
  std::string key = keyIn;
  Value value = valueIn;
  std::string operation;
  int c = -1, s = -1;
  bool cSet = false, sSet = false;
  switch (type) {
    case 0:
      c = 0, s = 0, cSet = sSet = true;
      break;
    case 1:
      if (ref.c < 0) return;
      c = ref.c + 1, s = 0, cSet = sSet = true;
      break;
    case 2:
      if (ref.c < 0 || ref.s < 0) return;
      c = ref.c + 1, s = ref.s + 1, cSet = sSet = true;
      break;
    case 3: {
      if (ref.c < 0 || ref.s < 0) return;  // no parent in the outline
      const Value* screen = item({2, ref.c, ref.s});
      if (!screen) return;
      // The key and value passed in are replaced: the complete list is read from the data, so the
      // caller must have changed the data first. A missing list is sent as an empty one.
      key = "controls";
      value = (*screen)["controls"].isArray() ? (*screen)["controls"] : Value(Array{});
      c = ref.c + 1, s = ref.s + 1, cSet = sSet = true;
      break;
    }
    case 4:
      if (key == "__compressed_kitchen_sink") {
        c = 0, s = 0, cSet = sSet = true;
      } else if (key == "__insert_screen") {
        // On a configuration the caller's valueIndex is used unchanged as the screen number; on a
        // screen the number comes from the item itself, counted from 1.
        if (ref.type == 1) {
          c = ref.c + 1, s = valueIndex, cSet = sSet = true;
        } else if (ref.type == 2) {
          c = ref.c + 1, s = ref.s + 1, cSet = sSet = true;
        } else {
          return;
        }
      } else if (key == "__insert_config") {
        c = valueIndex, s = 0, cSet = sSet = true;
      } else if (key == "__delete_screen") {
        c = ref.c, s = RemapInt(value), cSet = sSet = true;
      } else if (key == "__delete_config") {
        c = RemapInt(value), s = 0, cSet = sSet = true;
      } else if (key == "__delete_control" || key == "__add_control") {
        // Controls have no operation of their own on the wire. The type 3 edit sends the list as
        // it now stands; the empty array here merely gets past the null check.
        sendEditForItem(ref, 3, Value(Array{}), "controls");
        return;
      } else if (key == "__delete_tcentre" || key == "__delete_pcentre") {
        // The entry must leave the data before the send, since the whole document is serialized
        // from it.
        if (Value* it = item(ref)) it->remove(key == "__delete_tcentre" ? "tcentre" : "pcentre");
        showDirty();
        updateImages();
        sendCompressedKitchenSink();
        return;
      } else {
        return;
      }
      operation = key;
      break;
    default:
      return;
  }
  if (!cSet) c = ref.c + 1;
  if (!sSet) s = ref.s >= 0 ? ref.s + 1 : 0;
  // Keys beginning with "__" name their own operation; ordinary field names such as "controls"
  // become an "update".
  if (operation.empty()) operation = key.rfind("__", 0) == 0 ? key : "update";
  // The number ties an acknowledgement to its edit, so every queued edit needs a new one.
  ++editNumber_;
  Value edit = Value::dictionary({{"edit_number", std::to_string(editNumber_)},
                                  {"itemkey", key},
                                  {"msgkey", Key(c, s)},
                                  {"value", value},
                                  {"operation", operation}});
  editMessages_.push_back(std::move(edit));
}

// Queues the whole document as a single edit: XML, compressed twice. True means queued, not yet
// sent or acknowledged.
bool MultiScreenCore::sendCompressedKitchenSink() {
  std::string error;
  const std::optional<Data> xml =
      hasData() ? serializePropertyList(multidict_, PlistFormat::Xml, &error) : std::nullopt;
  if (!xml) {
    LogLine("ERROR: save failed.  Failed to serialize data!");
    return false;
  }
  const std::optional<std::vector<uint8_t>> once = compress(std::span(xml->data(), xml->size()));
  const std::optional<std::vector<uint8_t>> twice = once ? compress(*once) : std::nullopt;
  if (!twice) {
    LogLine("ERROR: save failed.  Failed to serialize data!");
    return false;
  }
  // The snapshot already contains the changes of the waiting edits, so they are dropped, but only
  // once compression has succeeded. An edit already in flight stays in editMsg_ and is still
  // waited for.
  editMessages_.clear();
  sendEditForItem({}, 4, Value::data(twice->data(), twice->size()), "__compressed_kitchen_sink");
  return true;
}

// Without an edit the text is a request, kind and key; with one the XML follows. NotSent is not
// final for an edit: updateSteps() starts its timer all the same and tries again.
MultiScreenCore::Sent MultiScreenCore::sendRemoteContentMessage(const std::string& key, bool set, const Value* edit) {
  if (!link_ || !link_->isRunning()) return Sent::NotSent;
  std::string text = std::string(kMultiscreenKind) + kSeparator + key;
  if (set && edit) {
    const std::optional<std::string> xml = XmlText(*edit);
    if (!xml) return Sent::NotSent;
    text += kSeparator;
    text += *xml;
    // Lets prefChanged() recognise the change notice that this edit itself brings about.
    anticipatingPrefUpdate_ = now();
  }
  // The transport takes at most 65000 bytes with the text's NUL and end.
  if (text.size() + 2 > kMaxContentEditorLength) {
    LogPrintf("ERROR: cannot send content editor message length > 65535.  (%d)\n", static_cast<int>(text.size()));
    return Sent::TooLarge;
  }
  link_->sendContentEditorMessage(text, set);
  return Sent::Ok;
}

// ---- update: ----

void MultiScreenCore::update() {
  updateSteps(true, nullptr);
}

// Run regularly: resends and queued edits depend on it, since nothing else waits for the timeouts.
void MultiScreenCore::tick() {
  updateSteps(false, nullptr);
}

void MultiScreenCore::receive(const std::string& message) {
  updateSteps(false, &message);
}

// One pass: start over if needed, take in the message, repeat an overdue request, then send at
// most one edit. In file mode nothing happens at all, and queued edits stay where they are.
void MultiScreenCore::updateSteps(bool start, const std::string* message) {
  if (fileMode_) return;
  // 1.
  if (start || needsUpdate_) {
    currZeloName_ = link_ ? link_->name() : std::string();
    // Puts an empty document in place, which reload() then discards to begin the retrieval at
    // "0,0". needsUpdate_ is cleared last because loadGlobalSettings(), called on the way, skips
    // its work while it is set.
    loadFileFromPath(std::nullopt, std::nullopt);
    reload();
    needsUpdate_ = false;
  }
  // 2.
  if (message) {
    const std::vector<std::string> parts = Split(*message);
    if (parts.size() >= 3 && parts[0] == kMultiscreenKind) {
      if (parts.size() >= 4 && parts[3] == "ack") {
        const std::optional<Value> ack = PlistFromText(parts[2]);
        // Only the number of the edit in flight counts; a late acknowledgement of another edit is
        // ignored. Zeroing editTime_ lets the next edit go.
        if (ack && ack->isDictionary() && editMsg_ && editTime_ != 0 &&
            RemapInt((*ack)["edit_number"]) == RemapInt((*editMsg_)["edit_number"]))
          editTime_ = 0;
      } else if (parts[1] == currKey_ && reqTime_ != 0) {
        // Only the answer to the outstanding key is taken, so a repeated answer to an earlier
        // request cannot add its item twice.
        if (const std::optional<Value> m = PlistFromText(parts[2]); m && m->isDictionary()) answerRetrieval(*m);
      }
    }
  }
  // 3.
  if (!currKey_.empty() && reqTime_ != 0 && now() - reqTime_ > kRemapResendSeconds) {
    // The first request goes out here too, because reload() sets the key and the time but sends
    // nothing.
    sendRemoteContentMessage(currKey_, false, nullptr);
    reqTime_ = now();
  }
  // 4.
  if (!dictLoaded_) return;
  Sent sent = Sent::NotSent;
  // One edit is in flight at a time, which keeps the edits in order: until it is acknowledged,
  // later ones wait in the queue.
  if (editTime_ != 0) {
    if (now() - editTime_ <= kRemapResendSeconds) return;
    LogPrintf("re-sending %s\n", Describe(*editMsg_).c_str());
    ++resendAttempt_;
    fields.resendColour = RemapLabelColour::Yellow;
    fields.resendText = "re-sending, attempt #" + std::to_string(resendAttempt_);
    sent = sendRemoteContentMessage((*editMsg_)["msgkey"].stringValue(), true, &*editMsg_);
  } else {
    if (editMessages_.empty()) {
      // The queue has run dry after resends, so the label is cleared, once.
      if (resendAttempt_ != 0) {
        fields.resendText.clear();
        fields.resendColour = RemapLabelColour::None;
        refresh();
      }
      resendAttempt_ = 0;
      return;
    }
    editMsg_ = std::move(editMessages_.front());
    editMessages_.pop_front();
    sent = sendRemoteContentMessage((*editMsg_)["msgkey"].stringValue(), true, &*editMsg_);
  }
  if (sent == Sent::TooLarge) {
    // Re-sending it would stall every later edit for ever: it is dropped
    // here, and the data keeps the change so that it can be saved.
    const std::optional<std::string> xml = XmlText(*editMsg_);
    const int bytes = xml ? static_cast<int>(xml->size()) : 0;
    LogPrintf("edit too large to send (%d bytes)\n", bytes);
    fields.resendText = "edit too large to send (" + std::to_string(bytes) + " bytes)";
    fields.resendColour = RemapLabelColour::Red;
    resendAttempt_ = 0;
    editTime_ = 0;
    editMsg_.reset();
    refresh();
    return;
  }
  // Set even when the link was down, so the edit is tried again after the interval instead of
  // being lost.
  editTime_ = now();
  refresh();
}

// Stores one answer and asks for the next key. With two configurations, the first having one
// screen and the second none, the keys run "0,0", "1,0", "1,1", "2,0", and then the retrieval
// finishes.
void MultiScreenCore::answerRetrieval(const Value& answer) {
  Value m = answer;
  const std::pair<int, int> cs = RemapKeyNumbers(currKey_);
  const int c = cs.first, s = cs.second;
  bool finished = false;
  if (c == 0) {
    loadingDict_ = m;
    transferCnt_ = RemapInt(m["__object_count"]);
    transferNum_ = 0;
    transferProgress_ = 0;
    numConfigs_ = RemapInt(m["configurations"]);
    numScreens_ = 0;
    // The count has been read above; from here on the entry is the list to which the following
    // answers are appended.
    loadingDict_.set("configurations", Value(Array{}));
    if (numConfigs_ <= 0) {
      // No configurations and fewer than two entries is treated as not ready, and step 3 asks
      // again. A fuller answer without configurations is a complete, empty document.
      if (m.size() < 2) {
        LogLine("will retry MultiScreenEditor retrieval");
        return;  // the request stays outstanding
      }
      finished = true;
    } else {
      configuration_ = 1;
      screen_ = 0;
    }
  } else if (c > 0 && s == 0) {
    if (!loadingDict_.isDictionary()) return;
    numScreens_ = Count(m["screens"]);
    m.set("screens", Value(Array{}));
    loadingDict_.find("configurations")->append(std::move(m));
    screen_ = 1;
  } else if (c > 0 && s > 0) {
    Value* configurations = loadingDict_.find("configurations");
    if (!configurations || !configurations->isArray() || configurations->size() == 0) return;
    // Screens go to the last configuration appended, which is right because answers are accepted
    // strictly in the order of the keys.
    Value& configuration = configurations->asArray()->back();
    if (Value* screens = configuration.find("screens")) screens->append(std::move(m));
    ++screen_;
  } else {
    return;
  }
  // screen_ is the next screen to ask for; once it passes the count, the walk moves to the next
  // configuration, or ends after the last.
  if (!finished && numScreens_ < screen_) {
    const int old = configuration_++;
    if (old >= numConfigs_) {
      finished = true;
    } else {
      screen_ = 0;
    }
  }
  if (finished) {
    finishRetrieval();
    return;
  }
  currKey_ = Key(configuration_, screen_);
  ++transferNum_;
  transferProgress_ = transferCnt_ > 0 ? static_cast<float>(transferNum_) / static_cast<float>(transferCnt_) : 0.f;
  sendRemoteContentMessage(currKey_, false, nullptr);
  reqTime_ = now();
}

void MultiScreenCore::finishRetrieval() {
  Value data = std::move(loadingDict_);
  loadingDict_ = Value();
  // This entry serves the progress display only and is not part of the document.
  data.remove("__object_count");
  // Ends the requests; otherwise step 3 would keep asking for the last key.
  reqTime_ = 0;
  std::string why;
  if (!CheckRemapData(data, &why)) {
    LogPrintf("### image remap data from the server is not usable: %s\n", why.c_str());
    data = NewRemapEditorData();
  }
  loadFileFromPath(std::nullopt, data);
  // Opens step 4 of updateSteps(): from now on queued edits are sent, including one that loading
  // may just have queued for new UIDs.
  dictLoaded_ = true;
  if (resetZoom_) {
    if (view_.resetZoom) view_.resetZoom();
    resetZoom_ = false;
  }
  if (view_.recallExpansion) view_.recallExpansion();
}

// Empties the editor and prepares a retrieval from "0,0". Until finishRetrieval() sets dictLoaded_
// again, no edits are sent.
void MultiScreenCore::reload() {
  multidict_ = Value();
  editItem_ = {};
  if (view_.reloadOutline) view_.reloadOutline();
  if (view_.previewChanged) view_.previewChanged();
  if (fileMode_) forgetFilePath();
  fileMode_ = false;
  configuration_ = 0;
  screen_ = 0;
  dictLoaded_ = false;
  currKey_ = "0,0";
  reqTime_ = now();
}

// ---- Modes ----

void MultiScreenCore::forgetFilePath() {
  filepath_.reset();
  fields.pathText = kNoFileSelected;
}

void MultiScreenCore::buttonProc(int segment) {
  // Segment 0 is file, the other live. Pressing the segment of the current mode keeps the path.
  if ((segment == 0) != fileMode_) forgetFilePath();
  setFileMode(segment == 0);
}

// Going to file mode takes effect at once. Going live from a file asks first, and fileMode_ stays
// true until alertDone() has the answer.
void MultiScreenCore::setFileMode(bool on) {
  if (on) {
    const bool was = fileMode_;
    fileMode_ = true;
    if (!was) forgetFilePath();
    fields.segment = 0;
    fields.pathShown = true;
    fields.saveButtonShown = false;
    fields.resendLabelShown = false;
    if (view_.updateVisible) view_.updateVisible();
    refresh();
    return;
  }
  if (view_.updateVisible) view_.updateVisible();
  if (!fileMode_) {
    fields.segment = 1;
    fields.pathShown = false;
    fields.saveButtonShown = true;
    fields.resendLabelShown = true;
    refresh();
    return;
  }
  if (std::optional<std::string> reason = link_ ? link_->cannotEditLive() : std::nullopt) {
    if (view_.overlay) view_.overlay("cannot begin live session.\n" + *reason);
    // The button has already moved to live, so it is put back to match the mode.
    fields.segment = 0;
    refresh();
    return;
  }
  AlertRequest r;
  r.message = "Switching from file to live session.\nCopy file to Zelo?";
  r.buttons = {"Yes (Copy to Zelo)", "No (Reread from Zelo)", "Cancel"};
  CurrentAlertPresenter().beginSheet(r, nullptr, [this](const AlertAnswer& a) { alertDone(a.response); });
}

void MultiScreenCore::switchToLive() {
  fileMode_ = false;
  forgetFilePath();
  fields.segment = 1;
  fields.pathShown = false;
  fields.saveButtonShown = true;
  fields.resendLabelShown = true;
  refresh();
}

void MultiScreenCore::alertDone(int code) {
  if (code == kAlertFirstButton) {
    // If the document cannot be serialized, the editor stays in file mode with the file still
    // open.
    if (sendCompressedKitchenSink()) switchToLive();
  } else if (code == kAlertFirstButton + 1) {
    // The order matters: update() does nothing in file mode, and edits queued while working on the
    // file must not reach the server's data.
    switchToLive();
    editMessages_.clear();
    update();
  } else {
    fileMode_ = true;
    fields.segment = 0;
    refresh();
  }
}

bool MultiScreenCore::saveFileAs() {
  const std::optional<std::string> path = CurrentAlertPresenter().runSavePanel("Select file and directory");
  if (!path) return false;
  if (!hasData()) loadFileFromPath(std::nullopt, std::nullopt);
  if (!writePropertyListFile(multidict_, *path, PlistFormat::Xml)) {
    LogPrintf("### image remap data not written to %s\n", path->c_str());
    return false;
  }
  // The mode first: entering file mode forgets a path it did not choose.
  setFileMode(true);
  filepath_ = *path;
  fields.pathText = *path;
  refresh();
  return true;
}

// A dictionary takes precedence over a path, and with neither a new document is made. An
// unreadable or unsuitable file returns false before anything has changed.
bool MultiScreenCore::loadFileFromPath(const std::optional<std::string>& path, const std::optional<Value>& dict) {
  Value data;
  if (dict) {
    data = *dict;
  } else if (path) {
    std::optional<Value> read = readPropertyListFile(*path);
    std::string why;
    if (!read || !CheckRemapData(*read, &why)) {
      LogPrintf("### %s is no image remap file%s%s\n", path->c_str(), why.empty() ? "" : ": ", why.c_str());
      return false;
    }
    data = std::move(*read);
  }
  multidict_ = std::move(data);
  editItem_ = {};
  if (!multidict_.isDictionary()) {
    multidict_ = NewRemapEditorData();
    showDirty();
  }
  if (multidict_["configurations"].isArray() && multidict_["configurations"].size() > 0) {
    // Newly assigned UIDs change the document, so the whole of it is queued for the server.
    if (AssignRemapUIDs(multidict_)) sendCompressedKitchenSink();
  }
  scale3d_ = RemapReal(multidict_["scale3D"]);
  textureGain_ = RemapReal(multidict_["texGain"]);
  positionGain_ = RemapReal(multidict_["posnGain"]);
  if (view_.reloadOutline) view_.reloadOutline();
  updateUniverses();
  loadGlobalSettings();
  fields.pathText = filepath_ ? *filepath_ : kNoFileSelected;
  fields.show2D = fields.show3D = true;
  setGLmode();
  select({});
  preview.config = -1;
  preview.highlight.reset();
  if (view_.previewChanged) view_.previewChanged();
  return true;
}

void MultiScreenCore::loadGlobalSettings() {
  // The data is about to be replaced by a retrieval, so no defaults are written into it.
  if (needsUpdate_) {
    showDirty();
    return;
  }
  bool zero = false;
  for (double* v : {&scale3d_, &textureGain_, &positionGain_}) {
    // A scale or gain of 0 becomes 1, is written back below and marks the document as changed. The
    // fields show one decimal, while the data keeps the full value: 2.34 appears as "2.3".
    if (*v == 0) {
      *v = 1;
      zero = true;
    }
  }
  char b[64];
  std::snprintf(b, sizeof b, "%.1f", scale3d_);
  fields.gain3DScale = b;
  std::snprintf(b, sizeof b, "%.1f", textureGain_);
  fields.textureGain = b;
  std::snprintf(b, sizeof b, "%.1f", positionGain_);
  fields.positionGain = b;
  setGlobal("scale3D", scale3d_);
  setGlobal("texGain", textureGain_);
  setGlobal("posnGain", positionGain_);
  if (zero) showDirty();
}

void MultiScreenCore::prefChanged(bool fromOtherServer) {
  if (fromOtherServer) return;
  const double n = now();
  // A notice within 5 seconds of the editor's own send is taken as its echo. After a send at 100,
  // one at 104 is ignored and one at 106 makes the next pass of updateSteps() load everything
  // again.
  if (anticipatingPrefUpdate_ != 0 && anticipatingPrefUpdate_ >= n - 5 && anticipatingPrefUpdate_ <= n) return;
  needsUpdate_ = true;
}

}  // namespace zelo
