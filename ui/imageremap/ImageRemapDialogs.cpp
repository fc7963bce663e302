/*
 * Runs three modal dialogs for image remapping: one starts imports and exports, one lays out a
 * grid of screens with a live preview and appends it as a new configuration, and one renumbers
 * control addresses. Each dialog is one long-lived object whose static modalDialog() calls begin()
 * to load the caller's data, blocks in exec(), then returns a result member. begin() must come
 * first, since it fills the session state that the button handlers test. The handlers pass the
 * work to the remap functions and end in one closing method, which records the result, drops the
 * session state and ends exec().
 */
#include "ui/imageremap/ImageRemapDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/Alerts.h"
#include "core/LogPrintf.h"
#include "imageremap/RemapData.h"
#include "ui/imageremap/RemapImportExport.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

namespace {

// Shared look of the three dialogs. The modal flag matters beyond blocking input: the closing
// methods call done() only when isModal() is true.
void Panel(QDialog* d, const char* title) {
  d->setWindowTitle(title);
  d->setModal(true);
  d->setStyleSheet("QDialog { background: black; } QLabel, QCheckBox, QGroupBox { color: white; }");
}

// A null field counts as 0, so a failed lookup by name reads like an empty setting instead of
// crashing.
int FieldInt(const VEditableTextField* f) {
  return f ? RemapInt(Value(f->text().toStdString())) : 0;
}

// The texts of the "universes" entries that are numbers or texts.
std::vector<std::string> UniverseTitles(const Value& universes) {
  // A value that is not an array gives an empty list. Entries of other kinds are dropped, so
  // positions count kept entries only: "A", an object, 7 gives "A" at 0 and "7" at 1.
  std::vector<std::string> out;
  if (const Array* list = universes.asArray())
    for (const Value& u : *list) {
      if (u.isString()) out.push_back(u.stringValue());
      else if (u.isNumber()) out.push_back(std::to_string(u.intValue()));
    }
  return out;
}

}  // namespace

// ---- Import and export ----

ImageRemapImportExport& ImageRemapImportExport::instance() {
  // Created on the first call, so the QApplication must exist by then. The object is not deleted,
  // which keeps widget destructors from running at static teardown, after the application object
  // is gone.
  static ImageRemapImportExport* dialog = new ImageRemapImportExport;
  return *dialog;
}

ImageRemapImportExport::ImageRemapImportExport() {
  Panel(this, "Image Remap Import/Export");
  auto* layout = new QVBoxLayout(this);
  auto* imports = new QGroupBox("Import", this);
  auto* il = new QVBoxLayout(imports);
  // The position in this table is the action number given to importData() and the index of the
  // matching enable flag, so labels, object names and action codes must be reordered together.
  static const char* const kImports[] = {"Import Screens (Append)",
                                         "Import Screens (Replace)",
                                         "Import Screens as New Configuration",
                                         "Import Controls (Append)",
                                         "Import Controls (Replace)",
                                         "Import Controls into All Screens (Append)",
                                         "Import Controls into All Screens (Replace)"};
  static const char* const kImportNames[] = {
      "toImportScreensAppendButton",          "toImportScreensReplaceButton",
      "toImportScreensAddConfigButton",       "toImportControlsAppendButton",
      "toImportControlsReplaceButton",        "toImportControlsAllScreensAppendButton",
      "toImportControlsAllScreensReplaceButton"};
  for (int i = 0; i < 7; ++i) {
    auto* b = new QPushButton(kImports[i], imports);
    b->setObjectName(kImportNames[i]);
    // i is captured by value; a reference would dangle once the loop ends.
    connect(b, &QPushButton::clicked, this, [this, i] { importData(i); });
    il->addWidget(b);
    importButtons_[static_cast<size_t>(i)] = b;
  }
  layout->addWidget(imports);
  auto* exports = new QGroupBox("Export", this);
  auto* el = new QVBoxLayout(exports);
  // As with the imports, the position is the export type passed to exportData().
  static const char* const kExports[] = {"Export Screens (.csv)", "Export Controls (.csv)", "Export Screens (.svg)"};
  static const char* const kExportNames[] = {"toExportScreensCsvButton", "toExportControlsCsvButton",
                                             "toExportScreensSvgButton"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(kExports[i], exports);
    b->setObjectName(kExportNames[i]);
    connect(b, &QPushButton::clicked, this, [this, i] { exportData(i); });
    el->addWidget(b);
    exportButtons_[static_cast<size_t>(i)] = b;
  }
  layout->addWidget(exports);
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setObjectName("toCancelButton");
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
  layout->addWidget(cancelButton_);
}

// exec() blocks until the dialog closes, and the status member is read afterwards. The result is
// text, so a caller can tell a cancel or a failure message from success.
std::string ImageRemapImportExport::modalDialog(RemapImportTarget& target) {
  ImageRemapImportExport& d = instance();
  d.begin(target);
  d.exec();
  return d.returnStatus_;
}

void ImageRemapImportExport::begin(RemapImportTarget& target) {
  // The target has to be set before update(), which reads it to decide which buttons are usable.
  target_ = target;
  // Cleared so that the status of an earlier run cannot be returned for this one.
  returnStatus_.clear();
  update();
  saveChanges_ = false;
}

// Hides QWidget::update(): a call on this class refreshes the button states and does not schedule
// a repaint. Without a target the flags are those of a default-built RemapImportExportButtons;
// Cancel stays usable either way.
void ImageRemapImportExport::update() {
  const RemapImportExportButtons enabled =
      target_ ? RemapImportExportEnabled(*target_) : RemapImportExportButtons{};
  for (int i = 0; i < 7; ++i) importButtons_[static_cast<size_t>(i)]->setEnabled(enabled.import[i]);
  for (int i = 0; i < 3; ++i) exportButtons_[static_cast<size_t>(i)]->setEnabled(enabled.exportType[i]);
  cancelButton_->setEnabled(true);
}

void ImageRemapImportExport::importData(int action) {
  if (!target_) return;
  // The status doubles as the success test: only a text equal to kRemapImportSuccess marks the run
  // as accepted. Other texts close the dialog too and reach the caller as they are.
  const std::string status = RemapImportData(*target_, action);
  closeDialog(status, status == kRemapImportSuccess);
}

void ImageRemapImportExport::exportData(int exportType) {
  if (!target_) return;
  // Exports report success with the same constant as imports.
  const std::string status = RemapExportData(*target_, exportType);
  closeDialog(status, status == kRemapImportSuccess);
}

void ImageRemapImportExport::cancel() {
  closeDialog("Cancel", false);
}

// Common end of import, export and cancel. The status outlives the session for modalDialog() to
// read, while the target is dropped, so a later importData() or exportData() returns at once.
void ImageRemapImportExport::closeDialog(const std::string& status, bool save) {
  saveChanges_ = save;
  returnStatus_ = status;
  target_.reset();
  hide();
  if (isModal()) done(save ? Accepted : Rejected);
}

// ---- Quick builder ----

void RemapBuilderPreview::paintEvent(QPaintEvent*) {
  // Paints in two coordinate systems: widget pixels up to the translate and scale calls, surface
  // pixels after them. Sizes such as the pen width therefore shrink and grow with the view.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const RemapBuilderSettings& s = settings_;
  double sw = s.gsWidth, sh = s.gsHeight;
  // With no surface size at all a 720 x 405 surface stands in, so the grid can still be seen. If
  // just one side is 0, or a side is negative, only the gray background is drawn, which also keeps
  // the divisions below from a zero divisor.
  if (sw == 0 && sh == 0) sw = 720, sh = 405;
  if (!(sw > 0) || !(sh > 0)) {
    p.fillRect(rect(), QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    return;
  }
  // A 16:9 scene around the surface, 5 % larger, fitted into the view.
  constexpr float kAspect = 1.7777778f;
  float sceneW = static_cast<float>(sw), sceneH = static_cast<float>(sh);
  // Extends the side that is too short. A 1920 x 540 surface has ratio 3.56, so the scene height
  // becomes 1080, and 2016 x 1134 after the 5 %.
  if (sceneW / sceneH > kAspect)
    sceneH = sceneW / kAspect;
  else
    sceneW = kAspect * sceneH;
  sceneW *= 1.05f;
  sceneH *= 1.05f;
  // The smaller ratio makes both sides fit. The default 756 x 425.25 scene in a 400 x 225 view
  // gives about 0.529.
  const double k = std::min(width() / double(sceneW), height() / double(sceneH));
  p.fillRect(rect(), QColor::fromRgbF(0.4f, 0.4f, 0.4f));
  // Centres the scene in widget pixels. This must precede scale(), or the offset would itself be
  // scaled.
  p.translate((width() - sceneW * k) / 2, (height() - sceneH * k) / 2);
  p.scale(k, k);
  // Margin from scene corner to surface corner, added to the cell positions below. For the 1920 x
  // 540 surface it is 48 and 297.
  const double sx = (sceneW - sw) / 2, sy = (sceneH - sh) / 2;
  p.fillRect(QRectF(sx, sy, sw, sh), QColor::fromRgbF(0.2f, 0.2f, 0.2f));
  if (s.rows < 1) return;
  QFont font;
  // The painter scales text too, so dividing by k keeps it legible: the size on screen is 10 + 8k
  // points, or 14 at k = 0.5.
  font.setPointSizeF(10 / k + 8);
  p.setFont(font);
  // The cap of 256 per direction bounds the painting work when a huge count is typed. It limits
  // only what is drawn, not the settings.
  for (int r = 0; r < s.rows && r < 256; ++r)
    for (int c = 0; c < s.columns && c < 256; ++c) {
      const std::array<int, 4> cell = RemapBuilderCell(s, r, c);
      const QRectF screen(sx + cell[0], sy + cell[1], cell[2], cell[3]);
      // Red marks a cell whose right or bottom edge passes the surface. Touching the edge is still
      // inside: x 620 plus width 100 on a 720 wide surface is not greater than 720.
      const bool outside = cell[0] + cell[2] > sw || cell[1] + cell[3] > sh;
      // Half of the 7.5 pen lies outside the rectangle, 3.75 units, so an inset of 5 keeps the
      // outline within its own cell and neighbours apart.
      const QRectF inner = screen.adjusted(5, 5, -5, -5);
      p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.75f), 7.5));
      p.setBrush(outside ? QColor(Qt::red) : QColor::fromRgbF(0.69f, 0, 0.69f));
      p.drawRect(inner);
      // The number is drawn only if the cell covers at least 30 x 22 widget pixels. Numbers run
      // row by row from 0: with 4 columns, row 2, column 1 shows 9.
      if (screen.width() * k >= 30 && screen.height() * k >= 22) {
        p.setPen(Qt::white);
        p.drawText(screen, Qt::AlignCenter, QString::number(r * s.columns + c));
      }
    }
}

ImageRemapQuickBuilder& ImageRemapQuickBuilder::instance() {
  static ImageRemapQuickBuilder* dialog = new ImageRemapQuickBuilder;
  return *dialog;
}

// Builds the form from a table and leaves controls switched off. The object names are also lookup
// keys: settings(), begin() and setControlsOn() find the number fields through field(), so a name
// changed here must change there.
ImageRemapQuickBuilder::ImageRemapQuickBuilder() {
  Panel(this, "Image Remap Quick Builder");
  auto* layout = new QHBoxLayout(this);
  auto* left = new QWidget(this);
  auto* g = new QGridLayout(left);
  struct F {
    const char* name;
    const char* label;
    const char* initial;
  };
  static const F kFields[] = {{"toGsWidth", "Global Surface Width", "0"},   {"toGsHeight", "Global Surface Height", "0"},
                              {"toTextureWidth", "Texture Width", "1920"}, {"toTextureHeight", "Texture Height", "1080"},
                              {"toOriginX", "Origin X", "0"},               {"toOriginY", "Origin Y", "0"},
                              {"toArrayRows", "Rows", "1"},                 {"toArrayColumns", "Columns", "1"},
                              {"toScreenWidth", "Screen Width", "100"},     {"toScreenHeight", "Screen Height", "100"},
                              {"toHorizGap", "Horizontal Gap", "0"},        {"toVertGap", "Vertical Gap", "0"},
                              {"toAddress", "Address", "1"}};
  int row = 0;
  for (const F& f : kFields) {
    auto* e = new VEditableTextField(left);
    e->setObjectName(f.name);
    // Set before the callback is attached, since the callback reaches widgets and a preview that
    // are created further down.
    e->setText(f.initial);
    e->usesArithmetic = e->usesOnDemandFormatter = true;
    const std::string name = f.name;
    VEditableTextDelegate::editableField(e, [this, name](VEditableTextField*) {
      if (name == "toGsWidth" || name == "toGsHeight")
        gsSize_ = RemapSizeText(FieldInt(this->field("toGsWidth")), FieldInt(this->field("toGsHeight")));
      // Address and texture size do not refresh the preview. keyFocusEnding() makes the same
      // exception, so keep the two conditions alike.
      if (name != "toAddress" && name != "toTextureWidth" && name != "toTextureHeight") updateScreenPreview();
    });
    e->setFieldDelegate(this);
    auto* label = new QLabel(f.label, left);
    g->addWidget(label, row, 0);
    g->addWidget(e, row, 1);
    // Labels collected here are grayed together with the control widgets by setControlsOn().
    if (name == "toAddress") controlLabels_.push_back(label);
    ++row;
  }
  auto* universeLabel = new QLabel("Universe", left);
  universe_ = new QComboBox(left);
  universe_->setObjectName("toUniverseAssignPopup");
  g->addWidget(universeLabel, row, 0);
  g->addWidget(universe_, row++, 1);
  controlLabels_.push_back(universeLabel);
  controls_ = new QCheckBox("Add Controls", left);
  controls_->setObjectName("toAddControlsCheckbox");
  connect(controls_, &QCheckBox::toggled, this, [this](bool on) { setControlsOn(on); });
  g->addWidget(controls_, row++, 0, 1, 2);
  const std::vector<std::string>& names = ImageRemapParameterOptions();
  const std::vector<std::string>& formats = ImageRemapFormatOptions();
  for (int i = 0; i < 8; ++i) {
    auto* label = new QLabel(QString("Control %1").arg(i + 1), left);
    auto* param = new QComboBox(left);
    auto* format = new QComboBox(left);
    param->setObjectName(QString("toControlParamPopup_%1").arg(i + 1));
    format->setObjectName(QString("toControlFormatPopup_%1").arg(i + 1));
    // The item data, not the row, is what settings() reads. Empty names are skipped but keep their
    // number: "A", "", "B" gives rows None, A, B with data -1, 0, 2.
    param->addItem("None", -1);
    for (size_t p = 0; p < names.size(); ++p)
      if (!names[p].empty()) param->addItem(QString::fromStdString(names[p]), static_cast<int>(p));
    for (size_t f = 0; f < formats.size(); ++f) format->addItem(QString::fromStdString(formats[f]), static_cast<int>(f));
    g->addWidget(label, row, 0);
    auto* pair = new QWidget(left);
    auto* pl = new QHBoxLayout(pair);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(param);
    pl->addWidget(format);
    g->addWidget(pair, row++, 1);
    parameters_[static_cast<size_t>(i)] = param;
    formats_[static_cast<size_t>(i)] = format;
    controlLabels_.push_back(label);
  }
  auto* buttons = new QWidget(left);
  auto* bl = new QHBoxLayout(buttons);
  auto* mixesButton = new QPushButton("Make Screen Objects", buttons);
  mixesButton->setObjectName("toMakeScreenObjectsButton");
  auto* arrayButton = new QPushButton("Make Array", buttons);
  arrayButton->setObjectName("toMakeArrayButton");
  auto* cancelButton = new QPushButton("Cancel", buttons);
  cancelButton->setObjectName("toCancelButton");
  connect(mixesButton, &QPushButton::clicked, this, [this] { makeScreenObjects(); });
  connect(arrayButton, &QPushButton::clicked, this, [this] { makeArray(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  bl->addWidget(mixesButton);
  bl->addWidget(arrayButton);
  bl->addWidget(cancelButton);
  g->addWidget(buttons, row, 0, 1, 2);
  layout->addWidget(left);
  preview_ = new RemapBuilderPreview(this);
  preview_->setObjectName("toScreenPreviewView");
  preview_->setMinimumSize(400, 225);
  layout->addWidget(preview_, 1);
  // Has to come last, because it touches the check box, the combo boxes, the address field and the
  // labels made above.
  setControlsOn(false);
}

// Searches nested children as well, which is needed because the fields belong to an inner widget.
// An unknown name gives null.
VEditableTextField* ImageRemapQuickBuilder::field(const char* name) const {
  return findChild<VEditableTextField*>(name);
}

// Returns true when a configuration was appended to the caller's array, and false after a cancel.
bool ImageRemapQuickBuilder::modalDialog(Array& configurations, const std::string& gsSize,
                                         const std::vector<RemapBuilderMix>& mixes, const Value& universes) {
  ImageRemapQuickBuilder& d = instance();
  d.begin(configurations, gsSize, mixes, universes);
  d.exec();
  return d.saveChanges_;
}

// Refreshes only the surface size, the universe list and the session data. Rows, columns, gaps and
// control choices keep what the last run left. The array is held by pointer and must stay alive
// until closeDialog() clears it; modalDialog() ensures that by blocking.
void ImageRemapQuickBuilder::begin(Array& configurations, const std::string& gsSize,
                                   const std::vector<RemapBuilderMix>& mixes, const Value& universes) {
  configurations_ = &configurations;
  mixes_ = mixes;
  gsSize_ = gsSize;
  const RemapPoint size = RemapPointOf(Value(gsSize));
  field("toGsWidth")->setText(QString::number(static_cast<int>(size.x)));
  field("toGsHeight")->setText(QString::number(static_cast<int>(size.y)));
  universe_->clear();
  // Titles carry their list position as data, and the extra last entry carries -1. settings()
  // relies on there being exactly one such extra entry.
  int index = 0;
  for (const std::string& title : UniverseTitles(universes)) universe_->addItem(QString::fromStdString(title), index++);
  universe_->addItem("No universe", -1);
  updateScreenPreview();
  saveChanges_ = false;
}

void ImageRemapQuickBuilder::setControlsOn(bool on) {
  // setChecked() emits toggled, which calls this method again. The comparison ends that recursion,
  // as the box already has the wanted state in the inner call.
  if (controls_->isChecked() != on) controls_->setChecked(on);
  for (QComboBox* c : parameters_) c->setEnabled(on);
  for (QComboBox* c : formats_) c->setEnabled(on);
  universe_->setEnabled(on);
  field("toAddress")->setEnabled(on);
  for (QLabel* l : controlLabels_) l->setStyleSheet(on ? "color: white;" : "color: gray;");
}

// Takes a snapshot of the whole form, used for both the preview and the build, so what is drawn
// and what is built start from the same numbers.
RemapBuilderSettings ImageRemapQuickBuilder::settings() const {
  RemapBuilderSettings s;
  s.gsWidth = FieldInt(field("toGsWidth"));
  s.gsHeight = FieldInt(field("toGsHeight"));
  s.textureWidth = FieldInt(field("toTextureWidth"));
  s.textureHeight = FieldInt(field("toTextureHeight"));
  s.originX = FieldInt(field("toOriginX"));
  s.originY = FieldInt(field("toOriginY"));
  s.rows = FieldInt(field("toArrayRows"));
  s.columns = FieldInt(field("toArrayColumns"));
  s.screenWidth = FieldInt(field("toScreenWidth"));
  s.screenHeight = FieldInt(field("toScreenHeight"));
  s.gapX = FieldInt(field("toHorizGap"));
  s.gapY = FieldInt(field("toVertGap"));
  s.address = FieldInt(field("toAddress"));
  s.controls = controls_->isChecked();
  for (int i = 0; i < 8; ++i)
    s.controlSlots[static_cast<size_t>(i)] = {parameters_[static_cast<size_t>(i)]->currentData().toInt(),
                                       formats_[static_cast<size_t>(i)]->currentData().toInt()};
  // An empty combo box has no current data, and toInt() on that would give 0, the first universe.
  // The index test turns this case into -1.
  s.universe = universe_->currentIndex() < 0 ? -1 : universe_->currentData().toInt();
  // Leaves out the "No universe" entry: three titles make four items and a count of 3. The lower
  // bound covers a list that is not filled yet, where 0 - 1 would be negative.
  s.universeCount = std::max(0, universe_->count() - 1);
  return s;
}

void ImageRemapQuickBuilder::keyFocusEnding(VEditableTextField* f) {
  // A null field yields an empty name, which matches none of the exceptions, so the preview is
  // refreshed.
  const QString name = f ? f->objectName() : QString();
  if (name != "toAddress" && name != "toTextureWidth" && name != "toTextureHeight") updateScreenPreview();
}

void ImageRemapQuickBuilder::updateScreenPreview() {
  preview_->setSettings(settings());
}

// Both build buttons end here. On an alert the dialog stays open and the array is untouched, so
// the user can correct the form and try again.
void ImageRemapQuickBuilder::build(bool fromMixes) {
  if (!configurations_) return;
  const RemapBuilderSettings s = settings();
  const int count = static_cast<int>(configurations_->size());
  // The number of existing configurations goes to the builder before the new one is appended.
  RemapBuilderResult r = fromMixes ? BuildRemapFromMixes(s, mixes_, count) : BuildRemapArray(s, count);
  if (r.alert) {
    AlertRequest a;
    a.message = r.alert->message;
    a.informative = r.alert->informative;
    a.buttons = {"OK"};
    CurrentAlertPresenter().runAlert(a);
    return;
  }
  // Reached only without an alert, and it relies on the builder having filled in a configuration
  // in that case.
  configurations_->push_back(std::move(*r.configuration));
  closeDialog(true);
}

void ImageRemapQuickBuilder::makeScreenObjects() { build(true); }
void ImageRemapQuickBuilder::makeArray() { build(false); }
void ImageRemapQuickBuilder::cancel() { closeDialog(false); }

// Clearing the array pointer ends the session: build() returns at once until the next begin().
// saveChanges_ stays for modalDialog() to return.
void ImageRemapQuickBuilder::closeDialog(bool save) {
  saveChanges_ = save;
  configurations_ = nullptr;
  mixes_.clear();
  hide();
  if (isModal()) done(save ? Accepted : Rejected);
}

// ---- Controls renumbering ----

ImageRemapControlsRenumber& ImageRemapControlsRenumber::instance() {
  static ImageRemapControlsRenumber* dialog = new ImageRemapControlsRenumber;
  return *dialog;
}

ImageRemapControlsRenumber::ImageRemapControlsRenumber() {
  Panel(this, "Re-Address Screen Controls");
  auto* g = new QGridLayout(this);
  const auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    return l;
  };
  count_ = label("toNumberOfControls");
  addresses_ = label("toNumberOfAddresses");
  origFrom_ = label("toOrigFromAddr");
  origTo_ = label("toOrigToAddr");
  to_ = label("toToAddr");
  from_ = new VEditableTextField(this);
  from_->setObjectName("toFromAddr");
  from_->usesArithmetic = from_->usesOnDemandFormatter = true;
  // Editing the first address renumbers at once. autoRenumber() ignores calls outside a session,
  // when work_ is null.
  VEditableTextDelegate::editableField(from_, [this](VEditableTextField*) { autoRenumber(); });
  sortOrder_ = new QComboBox(this);
  sortOrder_->setObjectName("toSortOrderPopup");
  // The row index goes straight to renumber() as the order code, so the order of these items
  // matters.
  sortOrder_->addItems({"By Address", "By List Order"});
  // activated fires for choices by the user, not for changes made by code.
  connect(sortOrder_, &QComboBox::activated, this, [this](int) { autoRenumber(); });
  universe_ = new QComboBox(this);
  universe_->setObjectName("toUniverseAssignPopup");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("toOkayButton");
  auto* cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("toCancelButton");
  connect(ok, &QPushButton::clicked, this, [this] { commit(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  int row = 0;
  // The first pair spells out its type so that the braces after it convert to the same one;
  // labels, the text field and combo boxes then share one loop as QWidget pointers.
  for (auto [title, w] : {std::pair<const char*, QWidget*>{"Controls", count_}, {"Addresses", addresses_},
                          {"First address before", origFrom_}, {"Last address before", origTo_},
                          {"First address", from_}, {"Last address", to_}, {"Order", sortOrder_},
                          {"Universe", universe_}}) {
    g->addWidget(new QLabel(title, this), row, 0);
    g->addWidget(w, row++, 1);
  }
  g->addWidget(ok, row, 0);
  g->addWidget(cancelButton, row, 1);
}

bool ImageRemapControlsRenumber::modalDialog(Array& controls, const Value& universes) {
  ImageRemapControlsRenumber& d = instance();
  d.begin(controls, universes);
  d.exec();
  return d.saveChanges_;
}

// Starts a session on the caller's array, which must outlive it because stored_ is a plain
// pointer. The work object has to exist before the labels are filled, as their numbers come from
// it.
void ImageRemapControlsRenumber::begin(Array& controls, const Value& universes) {
  stored_ = &controls;
  universes_ = universes;
  work_ = std::make_unique<RemapControlsRenumber>(controls);
  count_->setText(QString::number(work_->count()));
  addresses_->setText(QString::number(work_->totalAddresses()));
  from_->setText(QString::number(work_->lowestAddress()));
  origFrom_->setText(QString::number(work_->lowestAddress()));
  showLast();
  // Copied right after showLast(), before any renumbering, so this label keeps the starting value
  // while to_ follows later edits.
  origTo_->setText(to_->text());
  origTo_->setStyleSheet(to_->styleSheet());
  universe_->clear();
  // The first item added to an empty combo box becomes the current one, so kRemapDontChange is the
  // default choice. commit() receives the selected text, not an index.
  universe_->addItem(kRemapDontChange);
  for (const std::string& title : UniverseTitles(universes)) universe_->addItem(QString::fromStdString(title));
  universe_->addItem(kRemapNoUniverse);
  saveChanges_ = false;
}

// Needs a live work_. begin() creates it just before the call, and autoRenumber() tests for it
// first.
void ImageRemapControlsRenumber::showLast() {
  to_->setText(QString::number(work_->lastAddress()));
  to_->setStyleSheet(work_->lastAddressRed() ? "color: red;" : "color: gray;");
}

void ImageRemapControlsRenumber::autoRenumber() {
  if (!work_) return;
  int restored = 1;
  // If renumber() refuses, it supplies the address to put back in the field. The last address
  // shown is left alone, because showLast() runs only on success.
  if (!work_->renumber(FieldInt(from_), sortOrder_->currentIndex(), &restored)) {
    AlertRequest a;
    a.message = "Cannot Readdress";
    a.informative = "The readdressing operation results in controls using addresses above 512";
    a.buttons = {"OK"};
    CurrentAlertPresenter().runAlert(a);
    from_->setText(QString::number(restored));
    return;
  }
  showLast();
}

void ImageRemapControlsRenumber::commit() {
  // Without a session there is nothing to write, so this closes like a cancel.
  if (!work_ || !stored_) return finish(false);
  std::string log;
  // The caller's array is handed over for writing only here. The return value tells whether
  // something changed, so OK without an effect makes modalDialog() return false, just as Cancel
  // does.
  const bool changed = work_->commit(universe_->currentText().toStdString(), universes_, *stored_, &log);
  if (!log.empty()) LogLine(log.c_str());
  finish(changed);
}

void ImageRemapControlsRenumber::cancel() {
  finish(false);
}

// Releases the work object and the array pointer, so commit() must be done with both before
// calling this. autoRenumber() then stays inactive until the next begin().
void ImageRemapControlsRenumber::finish(bool save) {
  saveChanges_ = save;
  stored_ = nullptr;
  work_.reset();
  hide();
  if (isModal()) done(save ? Accepted : Rejected);
}

}  // namespace zelo
