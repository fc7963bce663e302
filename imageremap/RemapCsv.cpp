/*
 * Turns comma-separated text into image-remap screens or controls inside an editor's data tree,
 * and writes such dictionaries out again as text. On the way in, Records joins lines into logical
 * rows, SplitRemapCsvLine cuts each row into fields, and ImportRemapCsv checks them against a key
 * list and gathers complete items before it merges them. On the way out, the two writers reduce
 * stored brace texts to bare numbers and append the columns in a fixed order, under a header
 * joined from the same key lists. No changing state is kept between calls; data is changed through
 * the pointers in RemapImportTarget.
 */
#include "imageremap/RemapCsv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "imageremap/RemapData.h"

namespace zelo {

namespace {

// Leaves the reading to RemapInt, so a field's text converts by the same rule as a value in the
// data.
int IntOf(const std::string& text) {
  return RemapInt(Value(text));
}

// The format must take exactly one int; the buffer cuts a longer result at 127 characters.
std::string Printf(const char* format, int a) {
  char b[128];
  std::snprintf(b, sizeof b, format, a);
  return b;
}

// Keys go in without quoting, so a key holding a comma would read back as two header fields.
std::string Join(const std::vector<std::string>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + keys[i];
  return out;
}

// The characters of the punctuation categories that ASCII holds.
bool IsPunctuation(char c) {
  // Symbols such as $, +, < and = are not in the set, so trimming leaves them in place.
  static const std::string kPunctuation = "!\"#%&'()*,-./:;?@[\\]_{}";
  return kPunctuation.find(c) != std::string::npos;
}

// Works on the ends only: "[active_x]" gives "active_x" with its inner underscore kept. A text of
// nothing but punctuation gives an empty string, which the header check in ImportRemapCsv handles
// as a case of its own.
std::string TrimPunctuation(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsPunctuation(s[b])) ++b;
  while (e > b && IsPunctuation(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Takes off the whole run of quotes at each end, not just one pair.
std::string TrimQuotes(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  return s.substr(b, e - b);
}

// Either character ends a line, so "a\r\nb" gives "a", "" and "b"; ImportRemapCsv skips the empty
// record this makes between rows. A text that closes with a line end gives a last empty line, and
// an empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find_first_of("\n\r", at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The file's lines joined back where a quoted field runs over a line end.
std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> out;
  std::string pending;
  bool open = false;
  for (const std::string& line : Lines(text)) {
    if (open) {
      pending += "\n" + line;
    } else {
      pending = line;
    }
    // An odd number of quotes means a quoted field is still open. Doubled inner quotes add two and
    // leave the parity alone: "a""b" has four and is closed, while "a""b without the last one has
    // three and takes in the next line.
    open = std::count(pending.begin(), pending.end(), '"') % 2 == 1;
    if (!open) out.push_back(pending);
  }
  if (open) out.push_back(pending);  // an unterminated quote ends at the end of the file
  return out;
}

// The text of a number as the writers put it: whole numbers without a point.
std::string NumberText(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (v.isReal()) {
    char b[64];
    // %g drops trailing zeros and keeps six significant digits: 1.0 gives "1" and 0.25 gives
    // "0.25".
    std::snprintf(b, sizeof b, "%g", v.doubleValue());
    return b;
  }
  if (v.isNumber() || v.isBool()) return std::to_string(v.intValue());
  return {};
}

// Gives one piece more than there are commas, so the result is never empty and its size tells how
// many numbers a vertex text holds.
std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t c = s.find(',', at);
    out.push_back(s.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) return out;
    at = c + 1;
  }
}

// A number of a vertex text, fraction dropped.
std::string WholeText(const std::string& s) {
  return std::to_string(IntOf(s));
}

// A name that is not in the list gives 0, the first option, instead of failing the row.
int OptionIndex(const std::vector<std::string>& options, const std::string& name) {
  const auto found = std::find(options.begin(), options.end(), name);
  return found == options.end() ? 0 : static_cast<int>(found - options.begin());
}

// The digits and points of a UID ("[2.3]" gives "2.3").
std::string UidDigits(const Value& item) {
  std::string out;
  for (char c : item["UID"].stringValue())
    if ((c >= '0' && c <= '9') || c == '.') out += c;
  return out;
}

}  // namespace

std::string StandardScreensImportHeader() {
  return Join(ImageRemapScreenImportKeys());
}

std::string StandardControlsImportHeader() {
  return Join(ImageRemapControlImportKeys());
}

// Walks the line once with two flags: quoted is true inside quotes, where commas are plain text,
// and wasQuoted remembers that the current field already had its quoted part. For example
// "a,b","c""d" gives the two fields a,b and c"d. An empty line gives one empty field.
std::vector<std::string> SplitRemapCsvLine(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      // A quote opens a quoted part only as the first character of a field; later in an unquoted
      // field, as in 5"x, it stays as text. wasQuoted keeps a quote that follows an empty quoted
      // part from opening a second one.
      quoted = wasQuoted = true;
    } else if (c == ',') {
      out.push_back(field);
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  out.push_back(field);
  return out;
}

// The inverse of the quoting in SplitRemapCsvLine: a"b becomes "a""b", and a value without special
// characters goes out unchanged.
std::string RemapCsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string RemapNumbersOnly(const std::string& text) {
  std::string out;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == ',' || c == '.' || c == '-') out += c;
  return out;
}

void InsertImportedConfiguration(RemapImportTarget& target, const std::string& baseName, Array screens,
                                 const Value* texSize) {
  Value& data = *target.data;
  if (!data["configurations"].isArray()) data.set("configurations", Value(Array{}));
  Array& configurations = *data.find("configurations")->asArray();
  const Value* last = configurations.empty() ? nullptr : &configurations.back();
  // Returns a copy, taken before the insert below can move the array's elements and leave last
  // pointing nowhere. Without a previous configuration, or without the key in it, the size is
  // {1920, 1080}.
  const auto fromLast = [&](const char* key) {
    if (last && last->isDictionary() && last->find(key)) return (*last)[key];
    return Value("{1920, 1080}");
  };
  // The UID holds the number of configurations before the insert, not the position: with three
  // present the new one gets "[3]", wherever it lands.
  Value configuration = Value::dictionary({{"name", baseName.empty() ? std::string("Config") : baseName},
                                           {"texSize", texSize ? *texSize : fromLast("texSize")},
                                           {"displaySize", fromLast("displaySize")},
                                           {"UID", Printf("[%i]", static_cast<int>(configurations.size()))},
                                           {"screens", Value(std::move(screens))}});
  // The new entry goes right behind the selected one; -1 or an index past the end appends.
  // Pointers to elements of this array, target.selected among them, may no longer hold after the
  // insert.
  const int at = target.selectedIndex;
  if (at >= 0 && at < static_cast<int>(configurations.size()))
    configurations.insert(configurations.begin() + at + 1, std::move(configuration));
  else
    configurations.push_back(std::move(configuration));
}

void MergeImportedScreens(RemapImportTarget& target, int action, Array screens) {
  Value* configuration = target.selected;
  if (!configuration || !configuration->isDictionary()) return;
  // A configuration without a screens array gets the new one whole, even when the action is to
  // append.
  if (action == kRemapImportScreensReplace || !(*configuration)["screens"].isArray()) {
    configuration->set("screens", Value(std::move(screens)));
    return;
  }
  Array& list = *configuration->find("screens")->asArray();
  for (Value& s : screens) list.push_back(std::move(s));
}

std::string ImportRemapCsv(const std::string& text, const std::string& baseName, int action,
                           RemapImportTarget& target) {
  const int t = target.selectionType;
  // With nothing selected the file is always read as screens; with a configuration selected the
  // action decides; with a screen selected the rows are controls.
  const bool screensKind = t == 0 || (t == 1 && action >= 0 && action <= 2);
  const std::vector<std::string>& keyList = screensKind ? ImageRemapScreenImportKeys() : ImageRemapControlImportKeys();
  std::string status;

  std::vector<std::string> header;
  bool haveHeader = false;
  Array items;
  int row = 0;
  for (const std::string& record : Records(text)) {
    if (record.empty()) continue;
    std::vector<std::string> fields = SplitRemapCsvLine(record);
    // Spreadsheets pad short rows.
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    if (!haveHeader) {
      haveHeader = true;
      // Keys are struck off as they turn up, so what remains at the end is missing. A repeated key
      // is no longer in required but still in keyList, so it passes.
      std::vector<std::string> required = keyList;
      bool unrecognised = false, stopped = false;
      for (const std::string& field : fields) {
        if (field.empty()) continue;  // empty header fields are dropped
        const std::string key = TrimPunctuation(field);
        header.push_back(key);
        // Keys behind the stop still enter header, so their columns keep a name, but they are
        // neither checked nor counted as found.
        if (stopped) continue;
        const auto found = std::find(required.begin(), required.end(), key);
        if (found != required.end()) {
          required.erase(found);
        } else if (key.empty()) {
          // This note reaches the caller only in front of a later error; a successful import
          // returns kRemapImportSuccess alone.
          status += "Ignoring everything in header after first empty key.";
          stopped = true;
        } else if (std::find(keyList.begin(), keyList.end(), key) == keyList.end()) {
          status += "Header contains unrecognized image remap key '" + key + "'. Cannot import file.";
          unrecognised = true;
        }
      }
      if (unrecognised || !required.empty()) return status + "\nCannot import file. Required image remap keys missing";
      continue;
    }
    // Counts data rows from 1, without the header and empty records, so the number in a message
    // can differ from the line in the file.
    ++row;
    std::vector<std::string> required = keyList;
    Value item = Value::dictionary({});
    std::vector<std::string> vertexValues;
    int active[4] = {0, 0, 0, 0}, tex[4] = {0, 0, 0, 0}, tcentre[2] = {0, 0}, pcentre[2] = {0, 0};
    bool noTcentre = false, noPcentre = false;
    int tmode = -1, lower = 0, upper = 0;
    for (size_t c = 0; c < fields.size(); ++c) {
      if (t == 2 && c >= header.size()) {
        char b[128];
        std::snprintf(b, sizeof b, "Too many values (%d) for item at row %d!\n", static_cast<int>(c) + 1, row);
        return status + b;
      }
      const std::string value = TrimQuotes(fields[c]);
      // Columns past the header belong to the vertices: the header names that column once, while a
      // row carries four values per vertex.
      const std::string key = c < header.size() ? header[c] : std::string("vertices");
      // A header field of punctuation alone left an empty key, and its column is skipped.
      if (key.empty()) continue;
      // An empty vertex value is dropped, as the old files expect.
      if (key == "vertices" && value.empty()) continue;
      // A field counts as present even when its value is empty, as long as a filled field follows
      // it; trailing empty fields were cut above and count as missing.
      required.erase(std::remove(required.begin(), required.end(), key), required.end());
      if (screensKind) {
        static const char* const kActive[] = {"active_x", "active_y", "active_w", "active_h"};
        static const char* const kTex[] = {"tex_x", "tex_y", "tex_w", "tex_h"};
        bool done = false;
        for (int i = 0; i < 4 && !done; ++i) {
          if (key == kActive[i]) active[i] = IntOf(value), done = true;
          if (key == kTex[i]) tex[i] = IntOf(value), done = true;
        }
        if (done) continue;
        if (key == "tcenter_x" || key == "tcenter_y") {
          // One "nil" in either column is enough to leave the whole centre out of the item.
          if (value == "nil") noTcentre = true;
          tcentre[key == "tcenter_y"] = IntOf(value);
        } else if (key == "pcenter_x" || key == "pcenter_y") {
          if (value == "nil") noPcentre = true;
          pcentre[key == "pcenter_y"] = IntOf(value);
        } else if (key == "tmode") {
          // With "nil" tmode stays -1, which also keeps the row's vertices out of the item below.
          if (value != "nil") {
            item.set("tmode", value);
            tmode = IntOf(value);
          }
        } else if (key == "vertices") {
          vertexValues.push_back(value);
        } else if (!value.empty()) {
          item.set(key, value);
        }
      } else {
        if (key == "univ_idx") {
          item.set("universe", Value(static_cast<int64_t>(IntOf(value))));
        } else if (key == "address") {
          // Files count addresses from 1 and the data from 0: "1" is stored as 0, and
          // RemapControlsCsv adds the 1 back.
          item.set("address", Value(static_cast<int64_t>(IntOf(value)) - 1));
        } else if (key == "parameter") {
          item.set("parameter", Value(static_cast<int64_t>(OptionIndex(ImageRemapParameterOptions(), value))));
        } else if (key == "format") {
          item.set("format", Value(static_cast<int64_t>(OptionIndex(ImageRemapFormatOptions(), value))));
        } else if (key == "scale") {
          item.set("scale", Value(static_cast<float>(RemapReal(Value(value)))));
        } else if (key == "layerstride" || key == "offset") {
          item.set(key, Value(static_cast<int64_t>(IntOf(value))));
        } else if (key == "min") {
          // min and max are two columns but one stored value, so they wait here until the row is
          // read and then form min_max.
          lower = IntOf(value);
        } else if (key == "max") {
          upper = IntOf(value);
        } else if (!value.empty()) {
          item.set(key, value);
        }
      }
    }
    if (screensKind) {
      item.set("activeRect", RemapRectText(active[0], active[1], active[2], active[3]));
      item.set("texRect", RemapRectText(tex[0], tex[1], tex[2], tex[3]));
      if (!noTcentre) item.set("tcentre", RemapSizeText(tcentre[0], tcentre[1]));
      if (!noPcentre) item.set("pcentre", RemapSizeText(pcentre[0], pcentre[1]));
      // Twelve values are three vertices of x, y, u, v. The loop takes full groups of four: 14
      // values give three vertices and the last two are dropped. The 0 put in the middle makes the
      // five-number form that RemapScreensCsv reads back.
      if (tmode >= 0 && vertexValues.size() >= 12) {
        Array vertices;
        for (size_t i = 0; i + 3 < vertexValues.size(); i += 4)
          vertices.emplace_back("{" + vertexValues[i] + "," + vertexValues[i + 1] + ",0," + vertexValues[i + 2] + "," +
                                vertexValues[i + 3] + "}");
        item.set("vertices", Value(std::move(vertices)));
      }
      item.set("ortho", "1");
    } else {
      item.set("min_max", RemapSizeText(lower, upper));
    }
    // required keeps the order of the key list, so a row passes when nothing is missing or when
    // the first missing key is vertices; a screen without vertices is therefore accepted.
    if (!required.empty() && required.front() != "vertices") {
      char b[128];
      std::snprintf(b, sizeof b, "Required values missing for %s at row %d!\n", screensKind ? "screen" : "control",
                    row);
      return status + b;
    }
    items.push_back(std::move(item));
  }
  // Reached with an empty text or with a header and no data rows.
  if (items.empty()) return "csv parsing failed to create array";

  if (screensKind) {
    // Without a selected dictionary there is nothing to merge into, so append and replace make a
    // new configuration too.
    if (action == kRemapImportScreensNewConfiguration || !target.selected)
      InsertImportedConfiguration(target, baseName, std::move(items), nullptr);
    else if (action == kRemapImportScreensAppend || action == kRemapImportScreensReplace)
      MergeImportedScreens(target, action, std::move(items));
    return kRemapImportSuccess;
  }
  Value* selected = target.selected;
  if (!selected || !selected->isDictionary()) return kRemapImportSuccess;
  if (action == kRemapImportControlsReplace) {
    selected->set("controls", Value(std::move(items)));
  } else if (action == kRemapImportControlsAppend) {
    // Appending needs an existing array; when controls is absent or of another type, the new list
    // is stored in its place.
    if (Array* list = selected->find("controls") ? selected->find("controls")->asArray() : nullptr) {
      for (Value& k : items) list->push_back(std::move(k));
    } else {
      selected->set("controls", Value(std::move(items)));
    }
  } else if (action == kRemapImportControlsAllScreensAppend || action == kRemapImportControlsAllScreensReplace) {
    Array* screens = selected->find("screens") ? selected->find("screens")->asArray() : nullptr;
    // Returns before the loop, so the configuration is unchanged when this message appears.
    if (!screens || screens->empty()) return "csv import Add Controls to All Screens, config has no screens!";
    for (Value& screen : *screens) {
      if (!screen.isDictionary()) continue;
      // Every screen its own copy (values are copied whole).
      Array* list = screen.find("controls") ? screen.find("controls")->asArray() : nullptr;
      if (action == kRemapImportControlsAllScreensReplace || !list) {
        // Copies items instead of moving them, because the next screens in the loop need the same
        // list.
        screen.set("controls", Value(items));
      } else {
        for (const Value& k : items) list->push_back(k);
      }
    }
  }
  return kRemapImportSuccess;
}

std::string RemapScreensCsv(const Value& configuration) {
  std::string out = StandardScreensImportHeader() + "\n";
  const Value& screens = configuration["screens"];
  if (!screens.isArray()) return out;
  int i = 0;
  for (const Value& s : *screens.asArray()) {
    ++i;
    std::string line;
    const std::string name = s["name"].stringValue();
    line += RemapCsvField(name.empty() ? Printf("Screen %i", i) : name);
    // The stored text must hold four numbers, since its commas become the column breaks: "{{0, 0},
    // {1920, 1080}}" gives 0,0,1920,1080. More or fewer would shift the columns behind it.
    const std::string active = s.find("activeRect") ? RemapNumbersOnly(s["activeRect"].stringValue()) : "0,0,0,0";
    line += "," + active;
    // A screen without a texRect is written with its active rectangle as the texture rectangle.
    line += "," + (s.find("texRect") ? RemapNumbersOnly(s["texRect"].stringValue()) : active);
    for (const char* key : {"tcentre", "pcentre"})
      line += "," + (s.find(key) ? RemapNumbersOnly(s[key].stringValue()) : std::string("nil,nil"));
    line += "," + (s.find("tmode") ? RemapCsvField(NumberText(s["tmode"])) : std::string("nil"));
    if (const Array* vertices = s["vertices"].asArray()) {
      for (const Value& v : *vertices) {
        // "{10, 20}" is written as 10,20,10,20, and "{10, 20, 0, 5, 6}" as 10,20,5,6 with the
        // third number skipped. Any other count writes four zeros, so each vertex still fills four
        // columns.
        const std::vector<std::string> n = SplitCommas(RemapNumbersOnly(v.stringValue()));
        std::string x = "0", y = "0", u = "0", w = "0";
        // Two or three numbers: the texture coordinate is the position.
        if (n.size() == 2 || n.size() == 3) {
          x = u = WholeText(n[0]);
          y = w = WholeText(n[1]);
        } else if (n.size() == 5) {
          x = WholeText(n[0]), y = WholeText(n[1]), u = WholeText(n[3]), w = WholeText(n[4]);
        }
        line += "," + x + "," + y + "," + u + "," + w;
      }
    }
    out += line + "\n";
  }
  return out;
}

// The header comes from ImageRemapControlImportKeys() but the columns are appended by hand below,
// so a change to the order or number of keys there has to be made here as well.
std::string RemapControlsCsv(const Value& screen) {
  std::string out = StandardControlsImportHeader() + "\n";
  const Value& controls = screen["controls"];
  if (!controls.isArray()) return out;
  const std::vector<std::string>& parameters = ImageRemapParameterOptions();
  const std::vector<std::string>& formats = ImageRemapFormatOptions();
  int i = 0;
  for (const Value& k : *controls.asArray()) {
    ++i;
    const std::string name = k["name"].stringValue();
    std::string line = RemapCsvField(name.empty() ? Printf("Control %i", i) : name);
    const auto plain = [&](const char* key) { return k.find(key) ? RemapCsvField(NumberText(k[key])) : std::string("0"); };
    const auto option = [&](const char* key, const std::vector<std::string>& options) {
      const int index = RemapInt(k[key]);
      // The index is checked against the list before it is used; a missing or out-of-range one is
      // written as "0".
      if (!k.find(key) || index < 0 || index >= static_cast<int>(options.size())) return std::string("0");
      return RemapCsvField(options[static_cast<size_t>(index)]);
    };
    line += "," + plain("universe");
    line += "," + (k.find("address") ? std::to_string(RemapInt(k["address"]) + 1) : std::string("0"));
    line += "," + option("parameter", parameters);
    line += "," + option("format", formats);
    line += "," + plain("scale");
    line += "," + plain("layerstride");
    line += "," + plain("offset");
    line += "," + (k.find("min_max") ? RemapNumbersOnly(k["min_max"].stringValue()) : std::string("0,0"));
    out += line + "\n";
  }
  return out;
}

std::string RemapExportConfigName(const Value& configuration, const std::string& extension) {
  std::string label = configuration["name"].stringValue();
  // An unnamed configuration is labelled by its UID counted from 1: "[2]" gives "Config - 3 -
  // Screens." and the extension. With neither name nor UID the label stays empty.
  if (label.empty() && configuration.find("UID")) label = std::to_string(IntOf(UidDigits(configuration)) + 1);
  return "Config - " + label + " - Screens." + extension;
}

std::string RemapExportScreenName(const Value& screen) {
  std::string label = screen["name"].stringValue();
  if (label.empty()) {
    // Splits the UID's digits at the points: "[2.3]" gives "2" and "3".
    const std::vector<std::string> pieces = [&] {
      std::vector<std::string> p;
      std::string digits = UidDigits(screen), piece;
      for (char c : digits) {
        if (c == '.') {
          p.push_back(piece);
          piece.clear();
        } else {
          piece += c;
        }
      }
      p.push_back(piece);
      return p;
    }();
    // The second piece is the screen's number, counted from 0, so "[2.3]" gives "Screen - 4 -
    // Controls.csv". A UID with fewer than two pieces leaves the label empty.
    if (pieces.size() >= 2) label = std::to_string(IntOf(pieces[1]) + 1);
  }
  return "Screen - " + label + " - Controls.csv";
}

}  // namespace zelo
