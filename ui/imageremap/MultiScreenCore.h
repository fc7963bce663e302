#pragma once
// The image-remap editor without its widgets: the edited data, the selection,
// the values its fields show, the live session with the server and file mode.
// MultiScreenEditor (the window) copies what the operator types into
// `fields`, calls actionProc with the control's tag and shows `fields` again;
// tests drive the same calls without a display.
//
// The live session retrieves a server's data piece by piece with
// "multiscreen" content-editor messages ("0,0", then each configuration "c,0"
// and its screens "c,s"), each request re-sent every 0.5 s until answered, and
// sends every edit as one message, one at a time, re-sent every 0.5 s until
// the server acknowledges its "edit_number". An edit the transport refuses
// for its size (above 65000 bytes) is not re-sent: the status label says
// "edit too large to send (%d bytes)" in red and the data stays here, to be
// saved to a file. In file mode nothing is sent.
//
// Items are addressed by position (RemapItem): the data is a value tree, and
// an item is the dictionary at that place of `multidict`.
//
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "imageremap/RemapCsv.h"
#include "imageremap/RemapQuickBuilder.h"

namespace zelo {

inline constexpr double kRemapSizeLimit = 16384;
inline constexpr double kRemapResendSeconds = 0.5;
inline constexpr const char* kRemapPasteboardType = "application/x-zelo-multiscreen+plist";
inline constexpr const char* kNoFileSelected = "no file selected";

// Each value limited to 16384.
struct RemapClampedSize {
  double width = 0, height = 0;
};
RemapClampedSize ClampTextureSize(double width, double height);

// One item of the outline: 0 nothing (the top level), 1 a configuration, 2 a
// screen, 3 a control; positions from 0.
struct RemapItem {
  int type = 0;
  int c = -1, s = -1, k = -1;
  bool operator==(const RemapItem&) const = default;
};

// The server the live session talks to.
class RemapServerLink {
 public:
  virtual ~RemapServerLink() = default;
  virtual std::string name() const = 0;
  virtual bool isRunning() const = 0;
  // Why the server cannot be edited live, or nullopt.
  virtual std::optional<std::string> cannotEditLive() const { return std::nullopt; }
  virtual void sendContentEditorMessage(const std::string& text, bool set) = 0;
  virtual void sendRemoteCommand(uint32_t command) = 0;
};

enum class RemapLabelColour { None, Yellow, Red };

// A vertex of a vertex screen: position and texture coordinate.
struct RemapEditVertex {
  float x = 0, y = 0, z = 0, u = 0, v = 0;
};
// Fills as many of x, y, z, u, v as the text gives ("{%f,%f,%f,%f,%f}"):
// two numbers give z 0 and u, v = x, y; three give u, v = x, y; other counts
// leave the rest as they were. The count read.
int ParseRemapVertex(const std::string& text, RemapEditVertex& vertex);
// "{x,y}" when u = x, v = y and z = 0; "{x,y,z}" when only z differs; else
// all five. Whole numbers without a decimal point.
std::string RemapVertexDescription(const RemapEditVertex& vertex);

// The clipboard entry: {"datatype" 1/2/3, "data" item} as an XML property
// list. Reading accepts only a dictionary of that shape whose item passes the
// data checks for its kind.
std::string RemapPasteboardText(int datatype, const Value& item);
std::optional<std::pair<int, Value>> ReadRemapPasteboard(const std::string& text);

// What the window shows in its fields (texts as typed, check boxes and pop-
// ups as numbers).
struct RemapEditorFields {
  std::string objectName;
  // Active and texture rectangle, each top, left, width, height.
  std::string act[4], tex[4];
  std::string texCntrX, texCntrY, texCntrX3D, texCntrY3D, posCntrX, posCntrY;
  bool ortho = false;
  std::string zPosition;
  std::string configWidth, configHeight, displayWidth, displayHeight;
  int universe = -1;  // the pop-up's tag
  std::string address;
  int parameter = 0;
  std::string scale;
  int scaleMode = 0;
  std::string offset, minValue, maxValue;
  int format = 0;
  std::string layerStride;
  int sliderValue = 0, sliderMax = 255;
  std::string sliderLabel, maxLabel;
  bool link = false;
  bool show2D = true, show3D = true;
  std::string gain3DScale, textureGain, positionGain;
  std::string addTitle;     // the "Add" pop-up's chosen title
  int universeRow = -1;     // the universes table's selected row
  int vertexRow = -1;       // the vertex table's selected (edited) row
  int segment = 1;          // the mode control: 0 file, 1 live
  std::string pathText = kNoFileSelected;
  bool pathShown = false, saveButtonShown = true, resendLabelShown = true, saveButtonEnabled = false;
  std::string resendText;
  RemapLabelColour resendColour = RemapLabelColour::None;
  std::string screenBoxTitle, configBoxTitle;
  std::vector<std::string> universeTitles;  // "(%d) Universe %d" ... "No Universe"
  std::vector<int> universeTags;
  std::vector<std::string> addMenu;
  std::string texturePath;  // the preview's background picture
  double orbitX = 0, orbitY = 0;
};

// What the preview is told (the window hands it on to the preview view, with
// a copy of the data whenever the data changed).
struct RemapEditorPreview {
  int config = -1;  // the configuration drawn, -1 none
  std::optional<std::pair<int, int>> highlight;  // configuration, screen
  double textureWidth = 0, textureHeight = 0;    // the grid, limited to 16384
  double width = 0, height = 0;                  // the canvas
  int vertex = 0;
  unsigned mode = 3;  // 1 2D, 2 3D
  double orbitX = 0, orbitY = 0;
  int viewResets = 0;  // how often the view was asked to fit again
};

// What the window does for the core.
struct RemapEditorView {
  std::function<void()> reloadOutline;       // and the universes and vertex tables
  std::function<void()> fieldsChanged;       // show `fields` again
  std::function<void()> selectionChanged;    // the panels follow editType
  std::function<void()> previewChanged;      // redraw the preview
  std::function<void()> recallExpansion;
  std::function<void()> resetZoom;
  std::function<void()> updateVisible;
  // The overlay over the mode control ("cannot begin live session...", the
  // live-mode save note).
  std::function<void(const std::string&)> overlay;
  // The modal dialogs (tags 58 to 60): the import/export dialog answers its
  // status, the quick builder and the renumbering whether they changed the
  // data. Without them the commands do nothing.
  std::function<std::string(RemapImportTarget&)> runImportExport;
  std::function<bool(Array& configurations, const std::string& gsSize, const std::vector<RemapBuilderMix>& mixes,
                     const Value& universes)>
      runQuickBuilder;
  std::function<bool(Array& controls, const Value& universes)> runRenumber;
  // The live SVG import's one-second timer on or off.
  std::function<void(bool on)> liveImportTimer;
};

class MultiScreenCore {
 public:
  explicit MultiScreenCore(std::shared_ptr<RemapServerLink> link = nullptr, std::function<double()> clock = {});

  void setView(RemapEditorView view) { view_ = std::move(view); }
  void setLink(std::shared_ptr<RemapServerLink> link) { link_ = std::move(link); }
  RemapServerLink* link() const { return link_.get(); }

  // ---- Data and selection ----
  const Value& multidict() const { return multidict_; }
  Value& mutableMultidict() { return multidict_; }
  bool hasData() const { return multidict_.isDictionary(); }
  // The dictionary of an item (null when it is not there).
  Value* item(const RemapItem& ref);
  const Value* item(const RemapItem& ref) const;
  const RemapItem& selection() const { return editItem_; }
  int editType() const { return editItem_.type; }
  // The outline selected a row (or none): fills the fields.
  void select(const RemapItem& ref);
  // Children of an item in the outline (nothing: the configurations).
  int childCount(const RemapItem& parent) const;
  std::string outlineText(const RemapItem& ref) const;

  bool isDirty() const { return isDirty_; }
  bool fileMode() const { return fileMode_; }
  const std::optional<std::string>& filepath() const { return filepath_; }
  RemapEditorFields fields;

  // ---- The dispatcher (the window's controls by tag) ----
  void actionProc(int tag);
  void buttonProc(int segment);  // the mode control (tag 20)
  void setupAddMenu();
  void showDirty();
  void updateUniverses();
  void selectUniverse(int position);
  void setDMXvalue(int value);
  int getDMXvalue() const;
  const std::map<std::string, std::vector<uint8_t>>& universeBlocks() const { return universes_; }
  int previewMode() const { return static_cast<int>(preview.mode); }
  RemapEditorPreview preview;
  // The vertex table's selection: kept as the screen's "vertexindex" (none
  // removes it) and shown by the preview.
  void selectVertexRow(int row);
  // Universe table and vertex table edits.
  void setUniverseText(int row, const std::string& text);
  void setVertexValue(int row, int column, double value);
  std::optional<RemapEditVertex> vertexAtRow(int row) const;
  int vertexCount() const;
  // The texts of the tables.
  std::string universeText(int row) const;
  int universeCount() const;

  // ---- Clipboard and keys ----
  // The entry for the selected item, none without one.
  std::optional<std::string> copyText() const;
  void paste(const std::string& text);
  void keyHandlerDeleteItem(int key);
  // 126 up, 125 down. The item moved (or kept) so that the outline can
  // select it again.
  RemapItem keyHandlerReorderItem(int key);

  // ---- The live session and file mode ----
  // An edit for an item (type 0 top level, 1 configuration, 2 screen, 3
  // control, 4 the operation named by key). valueIndex places an inserted
  // screen or configuration.
  void sendEditForItem(const RemapItem& ref, int type, const Value& value, const std::string& key,
                       int valueIndex = -1);
  bool sendCompressedKitchenSink();
  // Starts a new retrieval (the session's update without argument).
  void update();
  // The editor's timer.
  void tick();
  // A content-editor reply ("message" of the notification).
  void receive(const std::string& message);
  void reload();
  void setFileMode(bool on);
  void alertDone(int code);
  bool saveFileAs();
  bool loadFileFromPath(const std::optional<std::string>& path, const std::optional<Value>& dict);
  void loadGlobalSettings();
  // The server said its preferences changed (status counter 11).
  void prefChanged(bool fromOtherServer);

  // ---- The dialogs (tags 58 to 61) ----
  bool runImageRemapControlsRenumberDialog();
  bool runImageRemapQuickBuilderDialog();
  std::string runImageRemapImportExportDialog();
  // The live SVG import: the open panel, the sheet while it runs, then a
  // check of the file every second (performPeriodicSvgImport) that rebuilds
  // the configuration's screens when the file changed.
  std::string importSvgConstantPeriodicUpdate();
  void performPeriodicSvgImport();
  bool liveImportRunning() const { return liveImport_.has_value(); }
  void stopLiveImport();

  bool dictLoaded() const { return dictLoaded_; }
  const std::string& currKey() const { return currKey_; }
  uint32_t editNumber() const { return editNumber_; }
  size_t queuedEdits() const { return editMessages_.size(); }
  bool editInFlight() const { return editTime_ != 0; }
  int resendAttempt() const { return resendAttempt_; }
  float transferProgress() const { return transferProgress_; }
  bool needsUpdate() const { return needsUpdate_; }
  std::optional<int> consumePreserveRow();

 private:
  enum class Sent { Ok, NotSent, TooLarge };
  Sent sendRemoteContentMessage(const std::string& key, bool set, const Value* edit);
  void updateSteps(bool start, const std::string* message);
  void answerRetrieval(const Value& m);
  void finishRetrieval();
  void switchToLive();
  void forgetFilePath();
  double now() const;
  void refresh();  // fieldsChanged
  // The common edit path.
  void editPath(const std::string& key, const Value& value, bool exceeded, bool refreshImages);
  bool afterChange();  // step 5; true when it sent the whole data
  void sizeLimitAlert();
  void updateImages();
  void editRect(int tag);
  void editCentre(int tag);
  void setGlobal(const std::string& key, double value);
  void addItem(const std::string& title, bool fromPopup);
  void convertScreen(bool fan);
  void copyRect(int tag);
  void addUniverse();
  void removeUniverse();
  void chooseFormat(int format);
  void fillFields();
  double field(const std::string& text) const;
  void showControlScale();
  double convertControlScale(double value) const;
  void setGLmode();
  Value* parentList(const RemapItem& ref);

  std::shared_ptr<RemapServerLink> link_;
  std::function<double()> clock_;
  RemapEditorView view_;
  Value multidict_;
  RemapItem editItem_;
  bool isDirty_ = false;
  bool fileMode_ = false;
  std::optional<std::string> filepath_;
  double scale3d_ = 1, textureGain_ = 1, positionGain_ = 1;
  int scalemode_ = 0;
  std::map<std::string, std::vector<uint8_t>> universes_;
  std::string currDmx_;  // the key of the selected control's test block, "" for none
  int currAddress_ = 0;
  int dmxFormat_ = 0;
  bool isVertexScreen_ = false;
  std::optional<int> preserveRow_;

  // Live session.
  std::string currKey_ = "0,0";
  Value loadingDict_;
  double reqTime_ = 0;
  bool dictLoaded_ = false;
  bool resetZoom_ = true;
  uint32_t editNumber_ = 0;
  std::optional<Value> editMsg_;
  std::deque<Value> editMessages_;
  double editTime_ = 0;
  int resendAttempt_ = 0;
  int numConfigs_ = 0, numScreens_ = 0, configuration_ = 0, screen_ = 0;
  int transferCnt_ = 0, transferNum_ = 0;
  float transferProgress_ = 0;
  std::string currZeloName_;
  struct LiveImport {
    std::string path;
    int index = 0;
  };
  std::optional<LiveImport> liveImport_;
  std::optional<int64_t> liveImportFileModDate_;  // ns since the file clock's epoch
  bool needsUpdate_ = false;
  double anticipatingPrefUpdate_ = 0;
};

// Turns a message part into a property list; logs and gives none when it
// does not parse.
std::optional<Value> PlistFromText(const std::string& text);

}  // namespace zelo
