// The image-remap editor's actions, selection, universes, DMX test values,
// vertices and clipboard.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/Alerts.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "imageremap/RemapData.h"
#include "ui/imageremap/MultiScreenCore.h"

namespace zelo {

namespace {

// One decimal, the form the number fields show: 12.34 becomes "12.3". The stored value is not
// rounded by this; a field that is read back and stored again is.
std::string Tenths(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// Six significant digits without trailing zeros: 720 gives "720" and 1234.567 gives "1234.57".
std::string G(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Takes x before y, giving text such as "{{0, 0}, {100, 100}}". The field arrays run top, left,
// width, height, so callers pass element 1 first and element 0 second.
std::string RectText(double x, double y, double w, double h) {
  return "{{" + G(x) + ", " + G(y) + "}, {" + G(w) + ", " + G(h) + "}}";
}
std::string SizeText(double w, double h) {
  return "{" + G(w) + ", " + G(h) + "}";
}

// The shortest text that reads back as the same float, whatever the locale: 0.1f gives "0.1". A
// vertex can therefore be written and parsed again and again without drifting.
std::string FloatText(float f) {
  char b[32];
  const auto r = std::to_chars(b, b + sizeof b, f);
  return std::string(b, r.ptr);
}

// Key of a test value block in universes_: 7 gives "00007". It is built from the universe's
// number, not its position in the list, so a block stays with its universe when positions shift.
std::string UniverseKey(int number) {
  char b[16];
  std::snprintf(b, sizeof b, "%05d", number);
  return b;
}

// These two formats take two neighbouring DMX addresses, high byte first. The slider range and the
// bounds checks on the address both follow from this answer.
bool Is16Bit(int format) {
  return format == kRemapFormat16Offset || format == kRemapFormat16Unsigned;
}

// The raw value the test slider is set to when a format is chosen; chooseFormat also writes it to
// the current address.
int ZeroPoint(int format) {
  switch (format) {
    case kRemapFormat16Offset: return 32768;
    case kRemapFormat8Minus128: return 128;
    case kRemapFormat8Minus127: return 127;
    default: return 0;
  }
}

// Passes a null parent through and answers null for a missing key or a value that is not an array,
// so callers can chain look-ups and test once at the end. The pointer leads into the data itself,
// so an edit through it changes the document.
Array* ArrayIn(Value* v, const char* key) {
  if (!v) return nullptr;
  Value* a = v->find(key);
  return a ? a->asArray() : nullptr;
}

// Values under these keys are compared whole in editPath. Values under other keys are compared
// through RemapReal, so a new spelling of an equal number does not count as a change.
bool Keyed(const std::string& key) {
  return key == "name" || key == "activeRect" || key == "texRect" || key == "texSize" || key == "displaySize" ||
         key == "tcentre" || key == "pcentre" || key == "min_max";
}

void OkAlert(const std::string& message, const std::string& informative) {
  AlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = {"OK"};
  CurrentAlertPresenter().runAlert(r);
}

}  // namespace

// ---- Vertices ----

int ParseRemapVertex(const std::string& text, RemapEditVertex& v) {
  // Starts from the vertex as it stands, because sscanf leaves the places it does not reach
  // untouched. With four numbers in the text, v.v keeps its earlier value.
  float f[5] = {v.x, v.y, v.z, v.u, v.v};
  // The result is the count of numbers read, not a success flag. Empty text makes sscanf answer
  // EOF, which is negative and is turned into 0.
  const int n = std::sscanf(text.c_str(), "{%f,%f,%f,%f,%f}", &f[0], &f[1], &f[2], &f[3], &f[4]);
  const int count = n < 0 ? 0 : n;
  // Short forms leave out what can be derived. "{10,20}" sets z to 0 and takes u 10 and v 20 from
  // the position; "{10,20,5}" does the same but keeps its own z of 5.
  if (count == 2) {
    f[2] = 0;
    f[3] = f[0];
    f[4] = f[1];
  } else if (count == 3) {
    f[3] = f[0];
    f[4] = f[1];
  }
  v = {f[0], f[1], f[2], f[3], f[4]};
  return count;
}

// The counterpart of ParseRemapVertex: it writes the shortest form that parses back to the same
// five numbers. A texture point equal to the position is left out, and then a z of 0 as well, so x
// 10, y 20, z 0, u 10, v 20 becomes "{10,20}". If u or v differs, all five are written, z included
// even when it is 0.
std::string RemapVertexDescription(const RemapEditVertex& v) {
  if (v.u == v.x && v.v == v.y) {
    if (v.z == 0) return "{" + FloatText(v.x) + "," + FloatText(v.y) + "}";
    return "{" + FloatText(v.x) + "," + FloatText(v.y) + "," + FloatText(v.z) + "}";
  }
  return "{" + FloatText(v.x) + "," + FloatText(v.y) + "," + FloatText(v.z) + "," + FloatText(v.u) + "," +
         FloatText(v.v) + "}";
}

// ---- Clipboard ----

std::string RemapPasteboardText(int datatype, const Value& item) {
  // Answers empty text when the item cannot be serialized; the error text is dropped. The datatype
  // is the item's level, which ReadRemapPasteboard needs to choose its check.
  std::string error;
  const std::optional<Data> xml =
      serializePropertyList(Value::dictionary({{"datatype", datatype}, {"data", item}}), PlistFormat::Xml, &error);
  return xml ? std::string(xml->begin(), xml->end()) : std::string();
}

// The clipboard can hold text from other programs, so nothing is taken on trust: the text must
// parse, have the outer form {datatype, data} and pass the check for its level. A refusal is
// logged and answers nullopt, and paste then changes nothing.
std::optional<std::pair<int, Value>> ReadRemapPasteboard(const std::string& text) {
  std::string error;
  std::optional<Value> v =
      parsePropertyList(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error);
  const auto refuse = [](const std::string& why) {
    LogPrintf("### image remap clipboard entry refused: %s\n", why.c_str());
    return std::nullopt;
  };
  if (!v) return refuse(error);
  if (!v->isDictionary() || !(*v)["datatype"].isNumber() || !(*v)["data"].isDictionary())
    return refuse("not {datatype, data}");
  // 1 is a configuration, 2 a screen and 3 a control, the same numbers as RemapItem's type.
  const int type = static_cast<int>((*v)["datatype"].intValue());
  const Value& item = (*v)["data"];
  std::string why;
  bool ok = false;
  if (type == 1) ok = CheckRemapConfiguration(item, &why);
  if (type == 2) ok = CheckRemapScreen(item, &why);
  // The check works on a screen's whole "controls" entry, so the single control is wrapped in an
  // array of one.
  if (type == 3) ok = CheckRemapEntry(RemapLevel::kScreen, "controls", Value(Array{item}), &why);
  // With a datatype other than 1, 2 or 3 no check has run, so why is still empty and the general
  // reason is logged.
  if (!ok) return refuse(why.empty() ? "unknown datatype" : why);
  return std::pair<int, Value>(type, item);
}

// ---- Items ----

Value* MultiScreenCore::item(const RemapItem& r) {
  // The const overload does the walk. Casting its const away is allowed because this object is not
  // const here, so neither is multidict_.
  return const_cast<Value*>(static_cast<const MultiScreenCore*>(this)->item(r));
}

// Walks from the root down to the level r.type names, using c, then s, then k: type 2 with c 0 and
// s 3 is the fourth screen of the first configuration. An index that no longer fits gives null at
// that level, so an outdated selection is caught here. The pointer leads into the lists and must
// not be kept across an insert or erase.
const Value* MultiScreenCore::item(const RemapItem& r) const {
  if (r.type == 0) return hasData() ? &multidict_ : nullptr;
  const Value& configurations = multidict_["configurations"];
  if (r.c < 0 || !configurations.isArray() || r.c >= static_cast<int>(configurations.size())) return nullptr;
  const Value* it = &configurations[static_cast<size_t>(r.c)];
  if (r.type == 1) return it;
  const Value& screens = (*it)["screens"];
  if (r.s < 0 || !screens.isArray() || r.s >= static_cast<int>(screens.size())) return nullptr;
  it = &screens[static_cast<size_t>(r.s)];
  if (r.type == 2) return it;
  const Value& controls = (*it)["controls"];
  if (r.k < 0 || !controls.isArray() || r.k >= static_cast<int>(controls.size())) return nullptr;
  return &controls[static_cast<size_t>(r.k)];
}

// The list an item stands in. Its parents are looked up and checked, but the item's own position
// is not, and the value found may not be an array; the key handlers test both before they use it.
Value* MultiScreenCore::parentList(const RemapItem& r) {
  if (r.type == 1) return multidict_.find("configurations");
  if (r.type == 2) {
    Value* c = item({1, r.c});
    return c ? c->find("screens") : nullptr;
  }
  if (r.type == 3) {
    Value* s = item({2, r.c, r.s});
    return s ? s->find("controls") : nullptr;
  }
  return nullptr;
}

int MultiScreenCore::childCount(const RemapItem& parent) const {
  // A control also gets a key here, but the next line answers 0 for it before the key is used.
  const char* key = parent.type == 0 ? "configurations" : parent.type == 1 ? "screens" : "controls";
  if (parent.type >= 3) return 0;
  const Value* it = item(parent);
  if (!it) return 0;
  const Value& list = (*it)[key];
  return list.isArray() ? static_cast<int>(list.size()) : 0;
}

// The row text of the outline. Configurations are counted from 1 with three digits, as in "[001]
// Main {720, 480}"; screens and controls are counted from 0. A screen or control without a name
// gets a general word instead.
std::string MultiScreenCore::outlineText(const RemapItem& r) const {
  const Value* it = item(r);
  if (!it) return {};
  char b[64];
  const std::string name = (*it)["name"].stringValue();
  if (r.type == 1) {
    std::snprintf(b, sizeof b, "[%03d] ", r.c + 1);
    std::string t = b + name;
    if ((*it)["texSize"].isString()) t += " " + (*it)["texSize"].stringValue();
    return t;
  }
  if (r.type == 2) {
    std::snprintf(b, sizeof b, "[%d] ", r.s);
    std::string t = b + (name.empty() ? std::string("Screen") : name);
    const Value& vertices = (*it)["vertices"];
    // A vertex screen has no activeRect to show, so its first vertex tells where it is.
    if (vertices.isArray() && vertices.size() > 0)
      t += " " + vertices[0].stringValue();
    else if ((*it)["activeRect"].isString())
      t += " " + (*it)["activeRect"].stringValue();
    return t;
  }
  std::snprintf(b, sizeof b, "[%d] ", r.k);
  std::string t = b + (name.empty() ? std::string("Control") : name);
  // The buffer can be used again because t already holds its own copy of the prefix. The address
  // is stored from 0 and shown from 1, as in the address field.
  std::snprintf(b, sizeof b, " U=%d A=%d P=%d", RemapInt((*it)["universe"]), RemapInt((*it)["address"]) + 1,
                RemapInt((*it)["parameter"]));
  return t + b;
}

// ---- Selection and fields ----

void MultiScreenCore::select(const RemapItem& r) {
  // The root, or an item that is no longer there, becomes an empty selection. The order matters:
  // fillFields sets isVertexScreen_, which setupAddMenu reads. Other methods also call this with
  // the present selection, to read the fields afresh after the data changed under them.
  editItem_ = item(r) && r.type != 0 ? r : RemapItem{};
  fillFields();
  setupAddMenu();
  updateImages();
  if (view_.selectionChanged) view_.selectionChanged();
  refresh();
}

void MultiScreenCore::fillFields() {
  // Without a selection just the name and the test value block are cleared; the other fields keep
  // their last contents.
  const Value* it = editType() ? item(editItem_) : nullptr;
  if (!it) {
    fields.objectName.clear();
    currDmx_.clear();
    return;
  }
  fields.objectName = (*it)["name"].stringValue();
  if (editType() == 3) {
    // A control stores the position of its universe in the list, not the universe's number. A
    // position outside the list shows as -1, the tag of "No Universe".
    const int universe = RemapInt((*it)["universe"]);
    fields.universe = universe >= 0 && universe < universeCount() ? universe : -1;
    // Stored from 0, shown from 1; action 26 takes the 1 off again.
    fields.address = std::to_string(RemapInt((*it)["address"]) + 1);
    fields.format = RemapInt((*it)["format"]);
    fields.parameter = RemapInt((*it)["parameter"]);
    fields.layerStride = std::to_string(RemapInt((*it)["layerstride"]));
    fields.offset = Tenths(RemapReal((*it)["offset"]));
    const RemapPoint mm = RemapPointOf((*it)["min_max"]);
    fields.minValue = Tenths(mm.x);
    fields.maxValue = Tenths(mm.y);
    // Set before showControlScale, which reads it to choose between the scale and its reciprocal.
    scalemode_ = RemapInt((*it)["scalemode"]);
    fields.scaleMode = scalemode_;
    showControlScale();
    fields.sliderMax = Is16Bit(fields.format) ? 65535 : 255;
    fields.maxLabel = std::to_string(fields.sliderMax);
    // Block, address and format must all be in place before getDMXvalue, which finds the test
    // value through these three.
    selectUniverse(RemapInt((*it)["universe"]));
    currAddress_ = RemapInt((*it)["address"]);
    dmxFormat_ = fields.format;
    fields.sliderValue = getDMXvalue();
    fields.sliderLabel = "Control Test Value: " + std::to_string(fields.sliderValue);
  } else if (editType() == 2) {
    isVertexScreen_ = (*it)["vertices"].isArray();
    const RemapRect a = RemapRectOf((*it)["activeRect"]);
    const RemapRect t = RemapRectOf((*it)["texRect"]);
    // The fields run top, left, width, height, so y comes before x here.
    const double av[4] = {a.y, a.x, a.width, a.height}, tv[4] = {t.y, t.x, t.width, t.height};
    for (int i = 0; i < 4; ++i) {
      fields.act[i] = Tenths(av[i]);
      fields.tex[i] = Tenths(tv[i]);
    }
    fields.ortho = RemapBool((*it)["ortho"]);
    // A centre that is not stored shows as "nil", the word that deletes it when typed. The texture
    // centre has a second pair of fields, for 3D, that shows the same numbers.
    if (const Value* tc = it->find("tcentre")) {
      const RemapPoint p = RemapPointOf(*tc);
      fields.texCntrX = fields.texCntrX3D = Tenths(p.x);
      fields.texCntrY = fields.texCntrY3D = Tenths(p.y);
    } else {
      fields.texCntrX = fields.texCntrY = fields.texCntrX3D = fields.texCntrY3D = "nil";
    }
    if (const Value* pc = it->find("pcentre")) {
      const RemapPoint p = RemapPointOf(*pc);
      fields.posCntrX = Tenths(p.x);
      fields.posCntrY = Tenths(p.y);
    } else {
      fields.posCntrX = fields.posCntrY = "nil";
    }
    fields.zPosition = G(RemapReal((*it)["z-position"]));
    const Value& controls = (*it)["controls"];
    fields.screenBoxTitle =
        "Screen (" + std::to_string(controls.isArray() ? controls.size() : 0) + " controls)";
    // The vertex table shows anew with no row selected.
    fields.vertexRow = -1;
    // "vertexindex" is the row mark that selectVertexRow puts into the data. It goes here so that
    // the data agrees with the table, which shows no row selected. The item is looked up again
    // because the pointer above is const.
    if (isVertexScreen_) item(editItem_)->remove("vertexindex");
  } else if (editType() == 1) {
    const RemapSize tex = RemapSizeOf((*it)["texSize"]);
    // The fields show the limited size, while the stored one stays as it is until the size is
    // edited.
    const RemapClampedSize limited = ClampTextureSize(tex.width, tex.height);
    fields.configWidth = Tenths(limited.width);
    fields.configHeight = Tenths(limited.height);
    const RemapSize display = RemapSizeOf((*it)["displaySize"]);
    fields.displayWidth = Tenths(display.width);
    fields.displayHeight = Tenths(display.height);
    const Value& screens = (*it)["screens"];
    fields.configBoxTitle =
        "Configuration (" + std::to_string(screens.isArray() ? screens.size() : 0) + " screens)";
    ++preview.viewResets;
  }
}

// These titles come back as the text that addItem compares, so both places must change together.
// Conversion is offered just for screens that do not have vertices yet.
void MultiScreenCore::setupAddMenu() {
  switch (editType()) {
    case 3: fields.addMenu = {"Add Control"}; break;
    case 2:
      fields.addMenu = {"Add Screen", "Add Control"};
      if (!isVertexScreen_) {
        fields.addMenu.push_back("Convert to Strip");
        fields.addMenu.push_back("Convert to Fan");
      }
      break;
    case 1: fields.addMenu = {"Add Configuration", "Add Screen"}; break;
    default: fields.addMenu = {"Add Configuration"}; break;
  }
}

// The save button is switched on at the first change after a clean state. Later calls leave it
// alone and just have the preview drawn again, so this can be called several times in one action.
void MultiScreenCore::showDirty() {
  if (!isDirty_) fields.saveButtonEnabled = true;
  isDirty_ = true;
  if (view_.previewChanged) view_.previewChanged();
}

// Points the preview at the configuration the selection belongs to, also when a screen or control
// is selected. With nothing selected the preview keeps what it last showed.
void MultiScreenCore::updateImages() {
  if (editType() == 0) return;
  const Value* configuration = item({1, editItem_.c});
  if (configuration) {
    const RemapSize tex = RemapSizeOf((*configuration)["texSize"]);
    RemapSize size = RemapSizeOf((*configuration)["displaySize"]);
    // A display size missing either dimension is replaced as a whole: with {1920, 0} stored, the
    // preview takes both numbers from texSize.
    if (size.width == 0 || size.height == 0) size = tex;
    const RemapClampedSize limited = ClampTextureSize(tex.width, tex.height);
    preview.textureWidth = limited.width;
    preview.textureHeight = limited.height;
    preview.width = size.width;
    preview.height = size.height;
    preview.config = editItem_.c;
  }
  // A selected control highlights the screen it belongs to; a configuration highlights none.
  if (editType() >= 2)
    preview.highlight = std::pair<int, int>(editItem_.c, editItem_.s);
  else
    preview.highlight.reset();
  // Each update goes back to vertex 0, so a row chosen in the table must be set after this call,
  // as selectVertexRow does.
  preview.vertex = 0;
  if (view_.previewChanged) view_.previewChanged();
}

// The row is remembered even if no vertex screen is selected; the rest needs one. The mark goes
// into the data as an integer for as long as the row is selected. It does not count as an edit:
// nothing is marked dirty and nothing is sent.
void MultiScreenCore::selectVertexRow(int row) {
  fields.vertexRow = row;
  Value* it = editType() == 2 ? item(editItem_) : nullptr;
  if (!it || !(*it)["vertices"].isArray()) return;
  if (row >= 0)
    it->set("vertexindex", Value(static_cast<int64_t>(row)));
  else
    it->remove("vertexindex");
  preview.vertex = row;
  if (view_.previewChanged) view_.previewChanged();
}

// Reads the leading number and ignores what follows: "12px" gives 12. Text that does not begin
// with a number gives 0, and so does an empty field or "nil".
double MultiScreenCore::field(const std::string& text) const {
  return std::strtod(text.c_str(), nullptr);
}

// In scale mode 1 the field shows the reciprocal: a stored 0.25 appears as "4.0". A scale of 0 has
// no reciprocal and is shown as 0.
void MultiScreenCore::showControlScale() {
  const Value* it = editType() == 3 ? item(editItem_) : nullptr;
  if (!it) return;
  const double scale = RemapReal((*it)["scale"]);
  fields.scale = Tenths(scalemode_ == 1 && scale != 0 ? 1.0 / scale : scale);
}

// The way back from the field to the stored scale, the inverse of showControlScale: in mode 1 a
// typed 4 is stored as 0.25, and 0 stays 0.
double MultiScreenCore::convertControlScale(double value) const {
  return scalemode_ == 1 && value != 0 ? 1.0 / value : value;
}

void MultiScreenCore::setGLmode() {
  // One bit for each view: 1 is 2D, 2 is 3D and 3 is both together.
  preview.mode = (fields.show2D ? 1u : 0u) + (fields.show3D ? 2u : 0u);
  if (view_.previewChanged) view_.previewChanged();
}

// ---- The common edit path ----

void MultiScreenCore::editPath(const std::string& key, const Value& value, bool exceeded, bool refreshImages) {
  // Most single-value actions end here. An equal value is not written and does not make the data
  // dirty, but it is sent all the same. The edit goes out before afterChange, which may assign
  // UIDs and then send the whole data.
  Value* it = editType() ? item(editItem_) : nullptr;
  if (!it) return;
  const Value* stored = it->find(key);
  const bool same = stored && (Keyed(key) ? *stored == value : RemapReal(*stored) == RemapReal(value));
  if (!same) it->set(key, value);
  sendEditForItem(editItem_, editType(), value, key);
  // The caller has already limited the value, so the alert only tells the user; the limited value
  // is stored either way.
  if (exceeded) sizeLimitAlert();
  if (!same) afterChange();
  if (refreshImages) updateImages();
  refresh();
}

// Answers true when the whole data has been sent, which happens if AssignRemapUIDs reports a
// change and there is at least one configuration. Callers that need a full send in any case test
// for false, so that it goes out once.
bool MultiScreenCore::afterChange() {
  showDirty();
  if (view_.reloadOutline) view_.reloadOutline();
  if (multidict_["configurations"].isArray() && multidict_["configurations"].size() > 0 &&
      AssignRemapUIDs(multidict_))
    return sendCompressedKitchenSink();
  return false;
}

void MultiScreenCore::sizeLimitAlert() {
  AlertRequest r;
  r.message = "The value you entered is too large!";
  r.informative =
      "Image Remapping has a limit of 16384px x 16384px for Global Surface Width & Height and 16384px x "
      "16384px for Texture Width & Height.";
  r.buttons = {"OK"};
  r.style = AlertStyle::Critical;
  // Selecting again once the alert is answered refills the fields from the data, which replaces
  // the oversized number with the stored one. The callback holds this, so the object must outlive
  // the sheet.
  CurrentAlertPresenter().beginSheet(r, nullptr, [this](const AlertAnswer&) { select(editItem_); });
}

// The gains and the 3D scale are remembered even without data. A key that is missing gets written
// even when the value is 0; a stored equal value ends the method without sending or marking
// anything. The empty item with type 0 addresses the root.
void MultiScreenCore::setGlobal(const std::string& key, double value) {
  if (key == "texGain") textureGain_ = value;
  if (key == "posnGain") positionGain_ = value;
  if (key == "scale3D") scale3d_ = value;
  if (!hasData()) return;
  const Value& stored = multidict_[key];
  if (!stored.isNull() && RemapReal(stored) == value) return;
  const std::string text = RemapRealText(value);
  multidict_.set(key, text);
  sendEditForItem({}, 0, Value(text), key);
  afterChange();
}

// ---- The dispatcher ----

void MultiScreenCore::actionProc(int tag) {
  // The user interface puts the new value into fields before it calls this; each case reads its
  // field from there. Tags that share a case name neighbouring fields of one stored value, which
  // is written as a whole.
  switch (tag) {
    case 1: editPath("name", Value(fields.objectName), false, false); return;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: editRect(tag); return;
    case 10: editPath("z-position", Value(field(fields.zPosition)), false, false); return;
    case 11: editPath("ortho", Value(fields.ortho ? "1" : "0"), false, false); return;
    // 12 and 13 are the texture size, 14 and 15 the display size. Width and height are stored in
    // one text, so an edit of either writes both. The excess is tested on the typed numbers
    // because it can no longer be seen after the clamp.
    case 12: case 13: case 14: case 15: {
      const bool display = tag >= 14;
      const double w = field(display ? fields.displayWidth : fields.configWidth);
      const double h = field(display ? fields.displayHeight : fields.configHeight);
      const RemapClampedSize l = ClampTextureSize(w, h);
      editPath(display ? "displaySize" : "texSize", Value(SizeText(l.width, l.height)),
               w > kRemapSizeLimit || h > kRemapSizeLimit, display);
      return;
    }
    case 16: addItem(fields.addTitle, true); return;
    // Live edits have gone out one by one, so there is nothing to write. In file mode a known path
    // is overwritten without asking; without a path or data the user is asked for one.
    case 17:
      if (!fileMode_) {
        if (view_.overlay) view_.overlay("Image Remap edits are saved to disk immediately in a live session");
      } else if (filepath_ && hasData()) {
        if (!writePropertyListFile(multidict_, *filepath_, PlistFormat::Xml))
          LogPrintf("### image remap data not written to %s\n", filepath_->c_str());
      } else {
        saveFileAs();
      }
      return;
    case 18:
      if (link_) link_->sendRemoteCommand(242);
      reload();
      return;
    // The path is also kept in the user defaults, so both must be cleared or the image would be
    // remembered there.
    case 19:
      fields.texturePath.clear();
      UserDefaults::standard().remove("texturePath");
      updateImages();
      return;
    case 21: addUniverse(); return;
    case 22: removeUniverse(); return;
    // The slider goes to the new format's zero point and that value is written to the test block
    // before the format is stored with the control.
    case 23: chooseFormat(fields.format); editPath("format", Value(RemapIntText(fields.format)), false, false); return;
    case 24: editPath("parameter", Value(RemapIntText(fields.parameter)), false, false); return;
    // The test value block is switched first, so that the slider works on the universe just
    // chosen.
    case 25:
      selectUniverse(fields.universe);
      editPath("universe", Value(RemapIntText(fields.universe)), false, false);
      return;
    // "1" becomes the stored 0. An empty field gives -1, which setDMXvalue and getDMXvalue turn
    // away through their bounds checks.
    case 26:
      currAddress_ = static_cast<int>(field(fields.address)) - 1;
      editPath("address", Value(RemapIntText(currAddress_)), false, false);
      return;
    case 27: editPath("scale", Value(RemapRealText(convertControlScale(field(fields.scale)))), false, false); return;
    case 28: {
      const int stride = static_cast<int>(field(fields.layerStride));
      // The field is written back because the fraction is cut off: a typed "2.7" becomes 2.
      fields.layerStride = std::to_string(stride);
      editPath("layerstride", Value(RemapIntText(stride)), false, false);
      return;
    }
    case 29: editPath("offset", Value(RemapRealText(field(fields.offset))), false, false); return;
    // Both ends are stored in one text. The limit applies upwards; negative numbers pass
    // unchanged.
    case 30: case 31: {
      const double lo = field(fields.minValue), hi = field(fields.maxValue);
      editPath("min_max", Value(SizeText(std::min(lo, kRemapSizeLimit), std::min(hi, kRemapSizeLimit))),
               lo > kRemapSizeLimit || hi > kRemapSizeLimit, false);
      return;
    }
    // The stored scale does not change with the mode, just the way it is shown, so the field is
    // filled again: 0.5 shows as "2.0" once mode 1 is chosen.
    case 32:
      if (editType() != 3) return;
      scalemode_ = fields.scaleMode;
      showControlScale();
      editPath("scalemode", Value(RemapIntText(scalemode_)), false, false);
      return;
    case 33: setGlobal("texGain", field(fields.textureGain)); return;
    case 34: setGlobal("posnGain", field(fields.positionGain)); return;
    case 35: setGlobal("scale3D", field(fields.gain3DScale)); return;
    case 36: {
      const std::optional<std::string> path =
          CurrentAlertPresenter().runOpenPanel("Select Image Remap (MultiScreenData) file to load", {"plist"});
      if (!path) return;
      // Set ahead of the load and taken back if the load fails. It is set once more after
      // setFileMode, so that the path holds whatever those two calls do to it.
      filepath_ = *path;
      if (!loadFileFromPath(*path, std::nullopt)) {
        filepath_.reset();
        return;
      }
      setFileMode(true);
      filepath_ = *path;
      fields.pathText = *path;
      refresh();
      return;
    }
    case 37:
      forgetFilePath();
      loadFileFromPath(std::nullopt, std::nullopt);
      setFileMode(true);
      return;
    case 38: saveFileAs(); return;
    // Switching off the last view switches the other one on, so at least one view stays visible.
    // Action 41 does the same the other way round.
    case 40:
      if (!fields.show2D && !fields.show3D) fields.show3D = true;
      setGLmode();
      refresh();
      return;
    case 41:
      if (!fields.show2D && !fields.show3D) fields.show2D = true;
      setGLmode();
      refresh();
      return;
    case 42: case 43:
      preview.orbitX = fields.orbitX;
      preview.orbitY = fields.orbitY;
      if (view_.previewChanged) view_.previewChanged();
      return;
    // 44 repeats the last vertex at the end, so an empty list has nothing to add from. 45 removes
    // the selected row and then clears the selection, since the same index would now name the next
    // vertex.
    case 44: case 45: {
      Value* it = editType() == 2 ? item(editItem_) : nullptr;
      Array* vertices = ArrayIn(it, "vertices");
      if (!vertices) return;
      if (tag == 44) {
        if (vertices->empty()) return;
        vertices->push_back(vertices->back());
      } else {
        if (fields.vertexRow < 0 || fields.vertexRow >= static_cast<int>(vertices->size())) return;
        vertices->erase(vertices->begin() + fields.vertexRow);
        fields.vertexRow = -1;
        updateImages();
      }
      if (view_.reloadOutline) view_.reloadOutline();
      sendCompressedKitchenSink();
      return;
    }
    // The test value goes into the universe's block in universes_ and not into the document, so
    // moving the slider neither marks the data dirty nor sends an edit.
    case 46:
      setDMXvalue(fields.sliderValue);
      fields.sliderLabel = "Control Test Value: " + std::to_string(fields.sliderValue);
      updateImages();
      refresh();
      return;
    // The false marks a button instead of the pop-up menu; addItem then sends the change in a
    // different way.
    case 50: addItem("Add Control", false); return;
    case 51: addItem("Add Screen", false); return;
    case 52: case 53: case 54: case 55: case 56: case 57: editCentre(tag); return;
    case 58:
      // At least two controls are needed for an order. If the dialog changed something,
      // afterChange runs first; the extra send follows just when that did not send and the session
      // is live.
      if (const Value* it = editType() ? item(editItem_) : nullptr; it && (*it)["controls"].size() > 1) {
        // Only addresses and universes change, which leaves the UIDs: the
        // server gets the whole data in a live session all the same.
        if (runImageRemapControlsRenumberDialog() && !afterChange() && !fileMode_) sendCompressedKitchenSink();
      } else {
        OkAlert("Image Remap Re-Address Screen Controls Error",
                "A screen with at least 2 controls must be selected to perform this action");
      }
      refresh();
      return;
    case 59:
      // The new configuration carries its own UIDs: sent whole in a live session.
      if (runImageRemapQuickBuilderDialog() && !afterChange() && !fileMode_) sendCompressedKitchenSink();
      refresh();
      return;
    case 60: {
      // The first reason that applies is shown. A control is refused because the dialog works on
      // the whole data, a configuration or a screen.
      std::string refusal;
      if (fileMode_ && (!filepath_ || !hasData()))
        refusal = "Image Remap import/export cannot be launched, no file loaded!";
      else if (!fileMode_ && !hasData())
        refusal = "Image Remap import/export cannot be launched, no Zelo selected or selected Zelo is not active!";
      else if (editType() == 3)
        refusal = "Image Remap import/export cannot be launched if a control is selected. Please select nothing, a "
                  "configuration, or a screen.";
      if (!refusal.empty()) {
        OkAlert("Image Remap Import/Export Error", refusal);
        return;
      }
      const std::string status = runImageRemapImportExportDialog();
      // The status is compared word for word with the texts the dialog answers. After success the
      // selection is made again, since the import may have replaced what the fields show.
      if (status == "Success!") {
        LogLine("Image Remap import/export successful");
        afterChange();
        select(editItem_);
      } else if (status == "Cancel") {
        LogLine("Image Remap import/export canceled");
      } else {
        LogPrintf("Image Remap import/export status: %s\n", status.c_str());
      }
      return;
    }
    case 61: {
      std::string refusal, status;
      if (!hasData()) {
        refusal = "Image Remap live import cannot be launched, no Zelo selected or selected Zelo is not active!";
      } else if (fileMode_) {
        refusal = "Image Remap live .svg import is not available in file mode!";
      } else if (const Value* it = editType() ? item(editItem_) : nullptr; !it || !it->find("screens")) {
        refusal = "Image Remap live import cannot be launched, no configuration selected or selected configuration "
                  "is corrupt!";
        // Set beside the refusal, so this case is logged after its alert. The two refusals above
        // leave status empty and end without a log line.
        status = "A configuration must be selected for live .svg import!";
      }
      if (!refusal.empty()) {
        OkAlert("Image Remap Live .svg Import Error", refusal);
      } else {
        status = importSvgConstantPeriodicUpdate();
      }
      if (status.empty()) return;
      if (status == "Success!")
        LogLine("Image Remap Live .svg Import completed successfully");
      else if (status == "Cancel")
        LogLine("Image Remap Live .svg Import canceled");
      else
        LogPrintf("Image Remap live import status: %s\n", status.c_str());
      return;
    }
    case 62: {
      const std::optional<std::string> path = CurrentAlertPresenter().runOpenPanel(
          "Select background image (PNG or JPEG) to load", {"png", "jpg", "jpeg"});
      if (!path) return;
      fields.texturePath = *path;
      UserDefaults::standard().set("texturePath", *path);
      updateImages();
      return;
    }
    case 64: case 65: copyRect(tag); return;
    default: LogPrintf("actionProc %d\n", tag); return;
  }
}

// Edits one number of a screen's active or texture rectangle, and with link on carries it over to
// the other one. The whole rectangle is stored each time, because it is kept as one text.
void MultiScreenCore::editRect(int tag) {
  Value* it = editType() == 2 ? item(editItem_) : nullptr;
  if (!it) return;
  const bool active = tag <= 5;
  // Fields run top, left, width, height.
  const int from = (active ? tag - 2 : tag - 6);
  std::string* edited = active ? fields.act : fields.tex;
  std::string* partner = active ? fields.tex : fields.act;
  const auto build = [this](const std::string* f) {
    return std::array<double, 4>{field(f[0]), field(f[1]), field(f[2]), field(f[3])};
  };
  // With link on, the edited field and those after it are copied: editing the width, index 2,
  // copies width and height and leaves top and left alone. The partner is stored and sent after
  // each copy, before the edited rectangle itself.
  for (int i = from; i < 4; ++i) {
    if (!fields.link) continue;
    partner[i] = edited[i];
    const std::array<double, 4> p = build(partner);
    const std::string key = active ? "texRect" : "activeRect";
    const Value text(RectText(p[1], p[0], p[2], p[3]));
    it->set(key, text);
    sendEditForItem(editItem_, 2, text, key);
  }
  std::array<double, 4> e = build(edited);
  bool exceeded = false;
  // The size limit applies to the texture rectangle; the active one is stored as typed.
  if (!active) {
    exceeded = e[2] > kRemapSizeLimit || e[3] > kRemapSizeLimit;
    const RemapClampedSize l = ClampTextureSize(e[2], e[3]);
    e[2] = l.width;
    e[3] = l.height;
  }
  editPath(active ? "activeRect" : "texRect", Value(RectText(e[1], e[0], e[2], e[3])), exceeded, true);
}

// 52 and 53 are the texture centre, 54 and 55 the position centre, 56 and 57 the texture centre in
// its 3D fields. Even tags are x, odd ones y.
void MultiScreenCore::editCentre(int tag) {
  if (editType() != 2) return;
  const bool position = tag == 54 || tag == 55;
  const bool in3D = tag >= 56;
  std::string& x = position ? fields.posCntrX : in3D ? fields.texCntrX3D : fields.texCntrX;
  std::string& y = position ? fields.posCntrY : in3D ? fields.texCntrY3D : fields.texCntrY;
  const bool isX = tag % 2 == 0;
  std::string& edited = isX ? x : y;
  std::string& other = isX ? y : x;
  const std::string key = position ? "pcentre" : "tcentre";
  // A centre has both coordinates or neither, so "nil" in one field clears its partner too, and
  // for the texture centre the second pair of fields as well.
  if (edited == "nil") {
    sendEditForItem(editItem_, 4, Value(""), position ? "__delete_pcentre" : "__delete_tcentre");
    other = "nil";
    if (!position) fields.texCntrX = fields.texCntrY = fields.texCntrX3D = fields.texCntrY3D = "nil";
    refresh();
    return;
  }
  // A partner that still reads "nil" counts as 0: typing 50 for x of an unset centre stores 50 and
  // 0. Both fields are then rewritten to show it.
  const double px = field(x), py = field(y);
  x = Tenths(px);
  y = Tenths(py);
  if (!position) {
    fields.texCntrX = fields.texCntrX3D = x;
    fields.texCntrY = fields.texCntrY3D = y;
  }
  editPath(key, Value(RemapPointText(px, py)), false, true);
}

// Inserts a new item with starting values next to the selection, or converts the selected screen.
// fromPopup decides how the addition is sent, not what is added.
void MultiScreenCore::addItem(const std::string& title, bool fromPopup) {
  if (!hasData()) return;
  // An index outside the list appends, so callers may pass the position after the last item.
  const auto insert = [](Array& list, int at, Value v) {
    if (at >= 0 && at < static_cast<int>(list.size()))
      list.insert(list.begin() + at, std::move(v));
    else
      list.push_back(std::move(v));
  };
  if (title == "Add Configuration") {
    Value configuration = Value::dictionary({{"texSize", SizeText(720, 480)}, {"screens", Value(Array{})}});
    if (!multidict_["configurations"].isArray()) multidict_.set("configurations", Value(Array{}));
    Array& list = *multidict_.find("configurations")->asArray();
    // After the selected configuration, otherwise at the end, also when a screen or control is
    // selected.
    const int at = editType() == 1 ? editItem_.c + 1 : static_cast<int>(list.size());
    insert(list, at, configuration);
    // The list has already grown. With three configurations before and none selected, at is 3 and
    // the size now 4, so 3 is sent, the index of the new one.
    sendEditForItem(editItem_, 4, configuration, "__insert_config", std::min(at, static_cast<int>(list.size()) - 1));
    afterChange();
    return;
  }
  if (title == "Add Screen") {
    Value screen = Value::dictionary({{"activeRect", RectText(0, 0, 100, 100)}, {"ortho", "1"}});
    Array* list = nullptr;
    int at = 0;
    // After a selected screen, or first in a selected configuration. With a control or nothing
    // selected, list stays null and no screen is added.
    if (editType() == 2) {
      list = ArrayIn(item({1, editItem_.c}), "screens");
      at = editItem_.s + 1;
    } else if (editType() == 1) {
      Value* c = item(editItem_);
      if (!(*c)["screens"].isArray()) c->set("screens", Value(Array{}));
      list = ArrayIn(c, "screens");
      at = 0;
    }
    if (list) {
      insert(*list, at, screen);
      // A screen added by the button is not sent on its own; it goes out with the whole data once
      // afterChange finds that UIDs were assigned.
      if (fromPopup) sendEditForItem(editItem_, 4, screen, "__insert_screen", at);
      afterChange();
    }
    updateImages();
    return;
  }
  if (title == "Add Control") {
    Value control = Value::dictionary({{"parameter", "0"}});
    Value* screen = nullptr;
    int at = 0;
    // After a selected control, or first in a selected screen. Without either there is no screen
    // to put it in.
    if (editType() == 3) {
      screen = item({2, editItem_.c, editItem_.s});
      at = editItem_.k + 1;
    } else if (editType() == 2) {
      screen = item(editItem_);
    }
    if (!screen) return;
    if (!(*screen)["controls"].isArray()) screen->set("controls", Value(Array{}));
    Array& list = *screen->find("controls")->asArray();
    insert(list, at, control);
    const int placed = std::min(at, static_cast<int>(list.size()) - 1);
    // The pop-up sends just the new control as an operation. The button sends the screen's full
    // list of controls, addressed through the position at which the new one ended up.
    if (fromPopup)
      sendEditForItem(editItem_, 4, control, "__add_control");
    else
      sendEditForItem({3, editItem_.c, editItem_.s, placed}, 3, Value(list), "controls");
    afterChange();
    return;
  }
  if (title == "Convert to Strip" || title == "Convert to Fan") convertScreen(title == "Convert to Fan");
}

// Replaces the rectangles of the selected screen by a list of vertices covering the same area. A
// screen that already has vertices is left as it is.
void MultiScreenCore::convertScreen(bool fan) {
  Value* it = editType() == 2 ? item(editItem_) : nullptr;
  if (!it || (*it)["vertices"].isArray()) return;
  const RemapRect a = RemapRectOf((*it)["activeRect"]);
  RemapRect t = RemapRectOf((*it)["texRect"]);
  // An empty texture rectangle takes over the active one, so u and v equal x and y and the
  // vertices are written in their short form.
  if (t.width == 0 || t.height == 0) t = a;
  const float z = static_cast<float>(RemapReal((*it)["z-position"]));
  const auto vtx = [z](double x, double y, double u, double v) {
    return Value(RemapVertexDescription(
        {static_cast<float>(x), static_cast<float>(y), z, static_cast<float>(u), static_cast<float>(v)}));
  };
  Array vertices;
  // A strip needs its corners in zigzag order, two triangles sharing the middle pair. A rectangle
  // at 0, 0 of 100 by 50 gives (0,0), (100,0), (0,50), (100,50).
  if (!fan) {
    vertices = {vtx(a.x, a.y, t.x, t.y), vtx(a.x + a.width, a.y, t.x + t.width, t.y),
                vtx(a.x, a.y + a.height, t.x, t.y + t.height),
                vtx(a.x + a.width, a.y + a.height, t.x + t.width, t.y + t.height)};
  } else {
    // A fan turns around its first vertex, the centre. The four corners follow in a circle and the
    // first is repeated to close the last triangle, six vertices in all.
    vertices = {vtx(a.x + a.width / 2, a.y + a.height / 2, t.x + t.width / 2, t.y + t.height / 2),
                vtx(a.x, a.y, t.x, t.y),
                vtx(a.x + a.width, a.y, t.x + t.width, t.y),
                vtx(a.x + a.width, a.y + a.height, t.x + t.width, t.y + t.height),
                vtx(a.x, a.y + a.height, t.x, t.y + t.height),
                vtx(a.x, a.y, t.x, t.y)};
  }
  // The rectangles and the depth now live in the vertices, each of which carries z, so the old
  // keys must go. The presence of "vertices" is what marks a vertex screen elsewhere.
  it->remove("activeRect");
  it->remove("texRect");
  it->remove("z-position");
  it->set("vertices", Value(std::move(vertices)));
  it->set("tmode", fan ? "1" : "0");
  if (view_.reloadOutline) view_.reloadOutline();
  showDirty();
  // Selecting again comes before the send: it updates isVertexScreen_, takes the conversions out
  // of the menu and removes any row mark from the data.
  select(editItem_);
  sendCompressedKitchenSink();
}

// 64 copies the active rectangle or position to the texture side, 65 the other way. A rectangle is
// read from the fields as they stand, not from the data.
void MultiScreenCore::copyRect(int tag) {
  Value* it = editType() ? item(editItem_) : nullptr;
  if (!it) return;
  if (it->find("activeRect")) {
    const std::string* f = tag == 64 ? fields.act : fields.tex;
    const std::string key = tag == 64 ? "texRect" : "activeRect";
    const Value text(RectText(field(f[1]), field(f[0]), field(f[2]), field(f[3])));
    it->set(key, text);
    sendEditForItem(editItem_, editType(), text, key);
  } else if (it->find("vertices")) {
    // On a vertex screen just the selected row is copied. vertexAtRow also vouches for the row
    // index that is used without a further check below.
    std::optional<RemapEditVertex> v = vertexAtRow(fields.vertexRow);
    if (!v) {
      OkAlert("Image Remap Copy Error", "A row in the vertex array table must be selected to perform this action");
      return;
    }
    if (tag == 64) {
      v->u = v->x;
      v->v = v->y;
    } else {
      v->x = v->u;
      v->y = v->v;
    }
    (*it->find("vertices")->asArray())[static_cast<size_t>(fields.vertexRow)] = Value(RemapVertexDescription(*v));
    showDirty();
    updateImages();
    sendCompressedKitchenSink();
  }
  if (view_.reloadOutline) view_.reloadOutline();
  // Refills the fields from the data. On a vertex screen this also clears the selected row, so the
  // next copy needs a row to be chosen again.
  select(editItem_);
}

// ---- Universes and DMX test values ----

int MultiScreenCore::universeCount() const {
  const Value& u = multidict_["universes"];
  return u.isArray() ? static_cast<int>(u.size()) : 0;
}

std::string MultiScreenCore::universeText(int row) const {
  if (row < 0 || row >= universeCount()) return {};
  return multidict_["universes"][static_cast<size_t>(row)].stringValue();
}

// Rebuilds the pop-up from the list. A title shows position and number, as in "(0) Universe 5",
// and the tag is the position, which is what controls store.
void MultiScreenCore::updateUniverses() {
  fields.universeTitles.clear();
  fields.universeTags.clear();
  const int n = universeCount();
  for (int i = 0; i < n; ++i) {
    const int number = RemapInt(multidict_["universes"][static_cast<size_t>(i)]);
    char b[64];
    std::snprintf(b, sizeof b, "(%d) Universe %d", i, number);
    fields.universeTitles.push_back(b);
    fields.universeTags.push_back(i);
    // Adds a zeroed block of 512 values for a new number and leaves an existing one alone, so test
    // values survive a rebuild. Blocks of removed universes are kept.
    universes_.try_emplace(UniverseKey(number), std::vector<uint8_t>(512, 0));
  }
  fields.universeTitles.push_back("No Universe");
  fields.universeTags.push_back(-1);
  updateImages();
}

// Clears the key first, so a position outside the list leaves no block selected; reading then
// gives 0 and writing does nothing.
void MultiScreenCore::selectUniverse(int position) {
  currDmx_.clear();
  if (position < 0 || position >= universeCount()) return;
  const std::string key = UniverseKey(RemapInt(multidict_["universes"][static_cast<size_t>(position)]));
  if (universes_.count(key)) currDmx_ = key;
}

void MultiScreenCore::setDMXvalue(int value) {
  auto block = universes_.find(currDmx_);
  if (currDmx_.empty() || block == universes_.end()) return;
  std::vector<uint8_t>& b = block->second;
  // The high byte goes to the lower address: 32768 is written as 128 and 0. Both bytes must fit,
  // so a 16-bit value at stored address 511, the last of the block, is not written.
  if (Is16Bit(dmxFormat_)) {
    if (currAddress_ < 0 || currAddress_ + 1 >= static_cast<int>(b.size())) return;
    b[static_cast<size_t>(currAddress_)] = static_cast<uint8_t>((value >> 8) & 0xFF);
    b[static_cast<size_t>(currAddress_) + 1] = static_cast<uint8_t>(value & 0xFF);
  } else {
    if (currAddress_ < 0 || currAddress_ >= static_cast<int>(b.size())) return;
    b[static_cast<size_t>(currAddress_)] = static_cast<uint8_t>(value & 0xFF);
  }
}

// Reads with the same byte order and bounds as setDMXvalue: 128 followed by 1 gives 32769. A
// missing block or an address that does not fit gives 0.
int MultiScreenCore::getDMXvalue() const {
  auto block = universes_.find(currDmx_);
  if (currDmx_.empty() || block == universes_.end()) return 0;
  const std::vector<uint8_t>& b = block->second;
  if (Is16Bit(dmxFormat_)) {
    if (currAddress_ < 0 || currAddress_ + 1 >= static_cast<int>(b.size())) return 0;
    return (b[static_cast<size_t>(currAddress_)] << 8) | b[static_cast<size_t>(currAddress_) + 1];
  }
  if (currAddress_ < 0 || currAddress_ >= static_cast<int>(b.size())) return 0;
  return b[static_cast<size_t>(currAddress_)];
}

void MultiScreenCore::chooseFormat(int format) {
  // Must come before setDMXvalue, which reads the format to decide between one byte and two.
  dmxFormat_ = format;
  fields.sliderMax = Is16Bit(format) ? 65535 : 255;
  fields.maxLabel = std::to_string(fields.sliderMax);
  fields.sliderValue = ZeroPoint(format);
  setDMXvalue(fields.sliderValue);
  fields.sliderLabel = "Control Test Value: " + std::to_string(fields.sliderValue);
  updateImages();
}

void MultiScreenCore::addUniverse() {
  if (!hasData()) return;
  if (!multidict_["universes"].isArray()) multidict_.set("universes", Value(Array{}));
  Array& list = *multidict_.find("universes")->asArray();
  std::vector<int> numbers;
  for (const Value& u : list) numbers.push_back(RemapInt(u));
  int next = 1;
  // Without a selected row the highest number plus one is taken: 1 and 5 give 6. With a row, the
  // search for a free number starts just above it: 1 selected among 1, 2 and 5 gives 3. An empty
  // list starts at 1.
  if (fields.universeRow < 0 || fields.universeRow >= static_cast<int>(numbers.size())) {
    if (!numbers.empty()) next = *std::max_element(numbers.begin(), numbers.end()) + 1;
  } else {
    next = numbers[static_cast<size_t>(fields.universeRow)] + 1;
    while (std::find(numbers.begin(), numbers.end(), next) != numbers.end()) ++next;
  }
  // Appended at the end whatever row is selected. Controls refer to universes by position, and
  // this way their positions stay valid.
  list.push_back(Value(RemapIntText(next)));
  sendEditForItem({}, 0, multidict_["universes"], "universes");
  showDirty();
  if (view_.reloadOutline) view_.reloadOutline();
  const int previous = fields.universe;
  updateUniverses();
  fields.universe = previous;
  refresh();
}

void MultiScreenCore::removeUniverse() {
  Array* list = ArrayIn(&multidict_, "universes");
  const int row = fields.universeRow;
  if (!list || row < 0 || row >= static_cast<int>(list->size())) return;
  // The pop-up's universe, by number.
  const int popupNumber =
      fields.universe >= 0 && fields.universe < static_cast<int>(list->size())
          ? RemapInt((*list)[static_cast<size_t>(fields.universe)])
          : -1;
  // Taken before the erase: newIndex needs the old length to tell valid positions from invalid
  // ones.
  std::vector<int> before;
  for (const Value& u : *list) before.push_back(RemapInt(u));
  list->erase(list->begin() + row);
  sendEditForItem({}, 0, multidict_["universes"], "universes");
  showDirty();
  if (view_.reloadOutline) view_.reloadOutline();
  // Every control follows its universe to the new position.
  const auto newIndex = [&](int old) {
    // Removing row 1 leaves 0 as 0, turns 1 into -1, which is no universe, and turns 2 into 1. A
    // position that was already invalid becomes -1 too.
    if (old < 0 || old >= static_cast<int>(before.size()) || old == row) return -1;
    return old > row ? old - 1 : old;
  };
  if (Array* configurations = ArrayIn(&multidict_, "configurations"))
    for (Value& c : *configurations)
      if (Array* screens = ArrayIn(&c, "screens"))
        for (Value& s : *screens)
          if (Array* controls = ArrayIn(&s, "controls"))
            for (Value& k : *controls)
              if (k.isDictionary()) k.set("universe", RemapIntText(newIndex(RemapInt(k["universe"]))));
  updateUniverses();
  // The pop-up's universe is looked for by its number because its position may have moved. If it
  // was the one removed, the result is -1, "No Universe".
  int position = -1;
  for (int i = 0; i < universeCount(); ++i)
    if (popupNumber >= 0 && RemapInt(multidict_["universes"][static_cast<size_t>(i)]) == popupNumber) position = i;
  fields.universe = position;
  selectUniverse(position);
  fields.universeRow = -1;
  showDirty();
  updateImages();
  // Controls on any screen may have changed, so the whole data is sent and not an edit for each.
  sendCompressedKitchenSink();
  if (view_.reloadOutline) view_.reloadOutline();
  if (editType() == 3) {
    if (Value* it = item(editItem_)) it->set("universe", RemapIntText(position));
  }
  refresh();
}

// Changes the number of a universe in place. Its position stays the same, so the controls that
// refer to it need no change.
void MultiScreenCore::setUniverseText(int row, const std::string& text) {
  Array* list = ArrayIn(&multidict_, "universes");
  if (!list || row < 0 || row >= static_cast<int>(list->size())) return;
  const int number = RemapInt(Value(text));
  // The row being edited is compared as well, so entering its present number again also brings the
  // alert.
  for (const Value& u : *list) {
    if (RemapInt(u) == number) {
      AlertRequest r;
      r.message = "The universe entered already exists!";
      r.informative = "Only one instance of each universe is allowed";
      r.buttons = {"OK"};
      CurrentAlertPresenter().runAlert(r);
      return;
    }
  }
  // Numbers outside 0 to 63999 are dropped without a message. The upper end still fits the five
  // digits of UniverseKey.
  if (number > 63999 || number < 0) return;
  (*list)[static_cast<size_t>(row)] = Value(RemapIntText(number));
  sendEditForItem({}, 0, multidict_["universes"], "universes");
  showDirty();
  // Rebuilding the pop-up also creates the test value block for the new number. The chosen
  // position is put back afterwards.
  const int previous = fields.universe;
  updateUniverses();
  fields.universe = previous;
  refresh();
}

// ---- Vertices of the selected screen ----

int MultiScreenCore::vertexCount() const {
  const Value* it = editType() == 2 ? item(editItem_) : nullptr;
  return it && (*it)["vertices"].isArray() ? static_cast<int>((*it)["vertices"].size()) : 0;
}

// Answers nullopt unless a vertex screen is selected, the row exists and its entry is text, so
// callers may use the row as an index once they have a value.
std::optional<RemapEditVertex> MultiScreenCore::vertexAtRow(int row) const {
  const Value* it = editType() == 2 ? item(editItem_) : nullptr;
  if (!it || row < 0 || row >= vertexCount()) return std::nullopt;
  const Value& text = (*it)["vertices"][static_cast<size_t>(row)];
  if (!text.isString()) return std::nullopt;
  RemapEditVertex v;
  ParseRemapVertex(*text.asString(), v);
  return v;
}

void MultiScreenCore::setVertexValue(int row, int column, double value) {
  std::optional<RemapEditVertex> v = vertexAtRow(row);
  if (!v) return;
  const float f = static_cast<float>(value);
  // Columns run x, y, z, u, v. With link on, x and u move together, and so do y and v; z has no
  // partner. Setting x to 30 in "{10,20}" gives "{30,20}" when linked and "{30,20,0,10,20}" when
  // not.
  switch (column) {
    case 0: v->x = f; if (fields.link) v->u = f; break;
    case 1: v->y = f; if (fields.link) v->v = f; break;
    case 2: v->z = f; break;
    case 3: v->u = f; if (fields.link) v->x = f; break;
    case 4: v->v = f; if (fields.link) v->y = f; break;
    default: return;
  }
  (*item(editItem_)->find("vertices")->asArray())[static_cast<size_t>(row)] = Value(RemapVertexDescription(*v));
  if (view_.reloadOutline) view_.reloadOutline();
  showDirty();
  updateImages();
  sendCompressedKitchenSink();
}

// ---- Clipboard and keys ----

std::optional<std::string> MultiScreenCore::copyText() const {
  // The selection's level serves as the datatype, so the text can be read back by paste.
  const Value* it = editType() ? item(editItem_) : nullptr;
  if (!it) return std::nullopt;
  return RemapPasteboardText(editType(), *it);
}

void MultiScreenCore::paste(const std::string& text) {
  if (!hasData()) return;
  std::optional<std::pair<int, Value>> entry = ReadRemapPasteboard(text);
  if (!entry) return;
  auto [type, data] = std::move(*entry);
  // An item without a name is not given one.
  if (data.find("name")) data.set("name", data["name"].stringValue() + " (copy)");
  Array* list = nullptr;
  int at = 0;
  const int selected = editType();
  // A control goes first in a selected screen or after a selected control; a screen goes first in
  // a selected configuration or after a selected screen. A configuration is always accepted, after
  // a selected one or else at the front. Other pairs, such as a screen pasted onto a control,
  // leave list null and change nothing but the log.
  if (type == 3 && selected == 2) {
    Value* screen = item(editItem_);
    if (!(*screen)["controls"].isArray()) screen->set("controls", Value(Array{}));
    list = ArrayIn(screen, "controls");
  } else if (type == 3 && selected == 3) {
    list = ArrayIn(item({2, editItem_.c, editItem_.s}), "controls");
    at = editItem_.k + 1;
  } else if (type == 2 && selected == 1) {
    Value* c = item(editItem_);
    if (!(*c)["screens"].isArray()) c->set("screens", Value(Array{}));
    list = ArrayIn(c, "screens");
  } else if (type == 2 && selected == 2) {
    list = ArrayIn(item({1, editItem_.c}), "screens");
    at = editItem_.s + 1;
  } else if (type == 1) {
    if (!multidict_["configurations"].isArray()) multidict_.set("configurations", Value(Array{}));
    list = ArrayIn(&multidict_, "configurations");
    at = selected == 1 ? editItem_.c + 1 : 0;
  }
  if (!list) {
    LogPrintf("array %s\ndata %s\n", "(null)", RemapPasteboardText(type, data).c_str());
    return;
  }
  if (at >= 0 && at < static_cast<int>(list->size()))
    list->insert(list->begin() + at, std::move(data));
  else
    list->push_back(std::move(data));
  // UIDs are assigned before the whole data goes out below, so that the pasted item is sent with
  // them.
  AssignRemapUIDs(multidict_);
  showDirty();
  if (view_.reloadOutline) view_.reloadOutline();
  select(editItem_);
  sendCompressedKitchenSink();
}

void MultiScreenCore::keyHandlerDeleteItem(int key) {
  const int type = editType();
  // Just key 51 deletes, and just with a configuration, screen or control selected; the root
  // cannot be removed.
  if (key != 51 || type < 1 || type > 3) return;
  Value* list = parentList(editItem_);
  const int position = type == 1 ? editItem_.c : type == 2 ? editItem_.s : editItem_.k;
  if (list && list->isArray() && position >= 0 && position < static_cast<int>(list->size())) {
    // Indexed by the item's type. The empty first entry stands for the root, which the test at the
    // top has turned away.
    static const char* const kOps[] = {"", "__delete_config", "__delete_screen", "__delete_control"};
    // Sent before the erase, while editItem_ still names the item that goes.
    sendEditForItem(editItem_, 4, Value(std::to_string(position)), kOps[type]);
    list->asArray()->erase(list->asArray()->begin() + position);
    showDirty();
    // After the last configuration is gone the delete operation is all that is sent; there are no
    // UIDs left to assign.
    if (multidict_["configurations"].isArray() && multidict_["configurations"].size() > 0) {
      AssignRemapUIDs(multidict_);
      sendCompressedKitchenSink();
    }
  }
  if (view_.reloadOutline) view_.reloadOutline();
  // The old indices would now name the next item or none, so the selection is dropped.
  select({});
  updateImages();
}

// Key 126 moves the selected item one place towards the front of its list, 125 one towards the
// end. The answer is where the item stands afterwards; at either end, or with another key, that is
// the place it had.
RemapItem MultiScreenCore::keyHandlerReorderItem(int key) {
  const int type = editType();
  if (type < 1 || type > 3 || (key != 125 && key != 126)) return editItem_;
  Value* list = parentList(editItem_);
  RemapItem moved = editItem_;
  // A reference into moved, so the steps below also update the item that is selected and returned.
  int& position = type == 1 ? moved.c : type == 2 ? moved.s : moved.k;
  const int n = list && list->isArray() ? static_cast<int>(list->size()) : 0;
  bool didMove = false;
  if (key == 126 && position > 0 && position < n) {
    // Swapping the values takes everything below them along, so a screen keeps its controls.
    std::swap((*list->asArray())[static_cast<size_t>(position)], (*list->asArray())[static_cast<size_t>(position - 1)]);
    --position;
    didMove = true;
  } else if (key == 125 && position >= 0 && position + 1 < n) {
    std::swap((*list->asArray())[static_cast<size_t>(position)], (*list->asArray())[static_cast<size_t>(position + 1)]);
    ++position;
    didMove = true;
  }
  if (didMove) {
    showDirty();
    AssignRemapUIDs(multidict_);
    sendCompressedKitchenSink();
  }
  if (view_.reloadOutline) view_.reloadOutline();
  // The selection follows the moved item to its new index; with the old one it would land on the
  // neighbour.
  select(moved);
  updateImages();
  return moved;
}

}  // namespace zelo
