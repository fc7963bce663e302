/*
 * Works out what a preference list shows and accepts, without touching any window: row order, cell
 * texts, pop-up contents, checks of new values, search hits, and the texts for comparing with
 * another server or explaining why it cannot be reached. Preference entries are dictionaries whose
 * underscore keys, such as _type, _value, _rng and _group, steer the functions, and a missing key
 * leads to a fallback instead of an error. Numbers, switches and containers may be stored as
 * texts, so LeadingNumber, TextBool and PrefContainer read them before they are used.
 * BuildSortedKeys turns the dictionary into rows of group names and keys, and SearchPrefRows walks
 * a list of that shape. Nothing is remembered between calls; CompareMenuFirstTitle changes its
 * caller's counter instead.
 */
#include "ui/control/PrefListModel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/PrefStore.h"
#include "core/Json.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "control/NetworkInterfaceManager.h"
#include "show/ZvPatchCommon.h"

namespace zelo {

namespace {

// Works byte by byte, so the length stays the same and a position found in the lowered text also
// fits the original. HighlightSearchMatch relies on this. The cast to unsigned char is needed
// because tolower is undefined for negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keeps empty parts, so the count is always one more than the separators: "a,,b" gives three parts
// and an empty text gives one empty part. The checks of value lists below count on this.
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A whole number text, blanks around allowed.
std::optional<double> WholeNumber(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  const char* first = t.data();
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over by hand.
  if (*first == '+') ++first;
  double v = 0;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  // The number must reach the end of the text, so "12x" is refused where LeadingNumber would read
  // 12. from_chars also accepts "inf" and "nan", which the last test turns away.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> WholeInteger(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  const char* first = t.data();
  if (*first == '+') ++first;
  long long v = 0;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// A value as a text reads it as a number: leading blanks, a sign, digits.
double LeadingNumber(const Value& v) {
  if (v.isNumber() || v.isBool()) return v.doubleValue();
  const std::string* s = v.asString();
  if (!s) return 0;
  size_t i = 0;
  while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
  const char* first = s->data() + i;
  if (i < s->size() && (*s)[i] == '+') ++first;
  double d = 0;
  // The error code is not needed: when nothing can be read, or the number is too large, d keeps
  // its 0. So "12abc" gives 12 and "abc" gives 0.
  std::from_chars(first, s->data() + s->size(), d);
  return std::isfinite(d) ? d : 0;
}

// A text is true when it starts with Y or T in either case, or when a digit from 1 to 9 follows an
// optional sign and any zeros. "Yes" and "007" are true; "0.5" is false, because the point ends
// the scan.
bool TextBool(const Value& v) {
  if (v.isNumber() || v.isBool()) return v.doubleValue() != 0;
  const std::string* s = v.asString();
  if (!s) return false;
  size_t i = 0;
  while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
  if (i < s->size() && std::strchr("YyTt", (*s)[i])) return true;
  if (i < s->size() && ((*s)[i] == '-' || (*s)[i] == '+')) ++i;
  while (i < s->size() && (*s)[i] == '0') ++i;
  return i < s->size() && (*s)[i] >= '1' && (*s)[i] <= '9';
}

// Cuts toward zero, so -2.7 becomes -2. Converting a double outside the 64-bit range is undefined,
// so values from 9.2e18 upward, just below the real limit, go to the largest integer, and the
// negative side does likewise.
int64_t TruncatedInt(double d) {
  if (!std::isfinite(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Every dictionary directly inside without its "screen_uid".
Value WithoutScreenUids(Value v) {
  if (Dictionary* d = v.asDictionary())
    for (auto& [key, item] : *d) item.remove("screen_uid");
  return v;
}

}  // namespace

// ---- Entries ----

const Value* PrefEntry(const Value& dict, const std::string& key) {
  // Keys that are missing and keys whose value is no dictionary both give null, so group names in
  // a row list normally have no entry.
  const Value* e = dict.find(key);
  return e && e->isDictionary() ? e : nullptr;
}

std::string EntryText(const Value& entry, const char* key) {
  return entry[key].stringValue();
}

// The fallback stands for a missing key or a value that is neither number, switch nor text. A text
// without a number gives 0, not the fallback.
int64_t EntryInt(const Value& entry, const char* key, int64_t fallback) {
  const Value* v = entry.find(key);
  if (!v) return fallback;
  if (v->isNumber() || v->isBool()) return v->intValue(fallback);
  if (v->isString()) return TruncatedInt(LeadingNumber(*v));
  return fallback;
}

std::string PrefValueText(const Value& v) {
  return PrefObjectDescription(v);
}

// A container comes back as it is; a text is tried as a property list first and as JSON second.
// Empty texts, plain numbers and unreadable texts give nothing, and the parsers' error text is
// dropped.
std::optional<Value> PrefContainer(const Value& value) {
  if (value.isArray() || value.isDictionary()) return value;
  const std::string* s = value.asString();
  if (!s || s->empty()) return std::nullopt;
  std::string error;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s->data());
  if (auto v = parsePropertyList(std::span<const uint8_t>(bytes, s->size()), &error)) return v;
  if (auto v = parseJson(*s, &error)) return v;
  return std::nullopt;
}

// ---- Row order ----

const std::vector<std::string>& PrefGroupOrder() {
  static const std::vector<std::string> order = {"Identity", "Audio",       "Network",       "Core",
                                                 "Playback", "Output",      "3D",            "Misc",
                                                 "Patch",    "Pixel Mapping", "Video Input", "Development",
                                                 "Deprecated"};
  return order;
}

namespace {

// The groups present, in display order. The fixed groups keep their order;
// a group not among them is placed by the text of its name against its
// neighbours, so that the order is one consistent sort even when the fixed
// order and the text order disagree (a comparison of pairs alone would
// not be).
std::map<std::string, int> GroupRanks(const std::vector<std::string>& present) {
  const auto& fixed = PrefGroupOrder();
  std::vector<std::string> known, unknown;
  for (const std::string& g : present) {
    if (std::find(fixed.begin(), fixed.end(), g) != fixed.end())
      known.push_back(g);
    else
      unknown.push_back(g);
  }
  std::sort(known.begin(), known.end(), [&](const std::string& a, const std::string& b) {
    return std::find(fixed.begin(), fixed.end(), a) < std::find(fixed.begin(), fixed.end(), b);
  });
  std::sort(unknown.begin(), unknown.end());
  std::vector<std::string> order = known;
  size_t from = 0;
  // With Audio and Core known and Beta and Zeta unknown, Beta goes before the first name greater
  // than it, giving Audio, Beta, Core, and Zeta then lands at the end. Searching on from behind
  // the last insertion keeps the unknown names in their own text order.
  for (const std::string& u : unknown) {
    size_t at = from;
    while (at < order.size() && !(u < order[at])) ++at;
    order.insert(order.begin() + static_cast<long>(at), u);
    from = at + 1;
  }
  std::map<std::string, int> ranks;
  for (size_t i = 0; i < order.size(); ++i) ranks[order[i]] = static_cast<int>(i);
  return ranks;
}

// Positive "_idx" first (ascending), then 0, then negative ones (ascending).
std::pair<int, int64_t> IdxRank(int64_t idx) {
  // Pairs compare by their first number, then by the second: 5 gives {0, 5}, 0 gives {1, 0} and -3
  // gives {2, -3}, so the rows run 5, 0, -3.
  return {idx > 0 ? 0 : idx == 0 ? 1 : 2, idx};
}

}  // namespace

// Gives one flat list in which each group name stands before the keys of its group, such as Audio,
// key, key, Core, key. Rows without a group text come last, with no heading. The stored key list
// itself, values that are no dictionaries and entries with "_dprct" are left out.
Array BuildSortedKeys(const Value& dict) {
  const Dictionary* d = dict.asDictionary();
  if (!d) return {};
  struct Row {
    std::string key, group, alias;
    bool hasGroup = false;
    std::pair<int, int64_t> idx;
  };
  std::vector<Row> rows;
  std::vector<std::string> groups;
  for (const auto& [key, entry] : *d) {
    if (key == kSortedKeysKey || !entry.isDictionary() || entry.contains("_dprct")) continue;
    Row r;
    r.key = key;
    r.hasGroup = entry["_group"].isString();
    r.group = EntryText(entry, "_group");
    r.alias = EntryText(entry, "_alias");
    r.idx = IdxRank(EntryInt(entry, "_idx"));
    // Every group a row can carry is collected here, so the lookup with at() in the sort below
    // cannot throw.
    if (r.hasGroup && std::find(groups.begin(), groups.end(), r.group) == groups.end()) groups.push_back(r.group);
    rows.push_back(std::move(r));
  }
  const std::map<std::string, int> ranks = GroupRanks(groups);
  // Sorts by group, then index, then alias. Rows equal in all three keep the order of the
  // dictionary, because the sort is stable.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.hasGroup != b.hasGroup) return a.hasGroup;
    if (a.hasGroup && a.group != b.group) return ranks.at(a.group) < ranks.at(b.group);
    if (a.idx != b.idx) return a.idx < b.idx;
    return a.alias < b.alias;
  });
  Array out;
  std::vector<std::string> met;
  for (const Row& r : rows) {
    if (r.hasGroup && std::find(met.begin(), met.end(), r.group) == met.end()) {
      met.push_back(r.group);
      out.emplace_back(r.group);
    }
    out.emplace_back(r.key);
  }
  return out;
}

// Entries that are no texts are skipped, and a missing or wrong list gives an empty result.
std::vector<std::string> SortedKeysOf(const Value& dict) {
  std::vector<std::string> keys;
  if (const Array* a = dict[kSortedKeysKey].asArray())
    for (const Value& k : *a)
      if (const std::string* s = k.asString()) keys.push_back(*s);
  return keys;
}

bool IsVideoInputPrefName(const std::string& key) {
  // The prefix has 12 characters, so index 12 is the last of the 13; the names run from
  // VideoInput241 to VideoInput248.
  return key.size() == 13 && key.starts_with("VideoInput24") && key[12] >= '1' && key[12] <= '8';
}

// ---- Value checks ----

bool IsPrefValueValid(const Value& value, const Value& entry) {
  const std::string type = EntryText(entry, "_type");
  if (type == "s_array" || type == "dict") {
    const std::optional<Value> v = PrefContainer(value);
    return v && (type == "s_array" ? v->isArray() : v->isDictionary());
  }
  return !value.isNull();
}

bool IsPrefValueEqual(const Value& candidate, const Value& entry) {
  const std::string type = EntryText(entry, "_type");
  const Value& value = entry["_value"];
  // A candidate that is no text stands as its text.
  const Value text = candidate.isString() || candidate.isNull() ? candidate : Value(PrefValueText(candidate));
  if (type == "bool") return TextBool(text) == TextBool(value);
  // Both sides are read as whole numbers, so the text "5" equals a stored 5, and "5.9" equals it
  // too.
  if (type == "int") return TruncatedInt(LeadingNumber(text)) == TruncatedInt(LeadingNumber(value));
  // Compared at float precision, so a value that went through a float, such as 0.10000000149 for
  // 0.1, still counts as equal.
  if (type == "float") return static_cast<float>(LeadingNumber(text)) == static_cast<float>(LeadingNumber(value));
  if (type == "str" || type == "list") return text == value;
  if (type == "s_array" || type == "dict") {
    if (candidate.isNull() && value.isNull()) return true;
    const std::optional<Value> c = PrefContainer(candidate);
    const bool wanted = c && (type == "s_array" ? c->isArray() : c->isDictionary());
    if (!wanted) return false;
    if (type == "s_array") {
      if (*c == value) return true;
      // A null value also equals an empty array, but only when that empty array is the entry's
      // default. Otherwise an unset preference would seem to differ from its default.
      return value.isNull() && c->size() == 0 && entry.find("_dflt") && candidate == entry["_dflt"];
    }
    if (EntryText(entry, "_alias") == "Outputs & Mixes") {
      const std::optional<Value> v = PrefContainer(value);
      if (!v || !v->isDictionary()) return false;
      // The "screen_uid" of each inner dictionary is taken out on both sides, so two values that
      // differ only there are equal.
      return WithoutScreenUids(*c) == WithoutScreenUids(*v);
    }
    return *c == value;
  }
  LogAtLevel(4, "[Preferences] unknown type '%s' for preference '%s'", type.c_str(), PrefValueText(entry).c_str());
  // An unknown type counts as equal, which keeps ShowsResetButton from offering a reset for it.
  return true;
}

std::optional<PrefRange> PrefRangeOf(const Value& entry) {
  const std::string* text = entry["_rng"].asString();
  // No range text means no range at all, while a text without a brace still gives a range object.
  // Callers tell the two apart by the optional.
  if (!text) return std::nullopt;
  // As a point text reads: the first two numbers after "{"; anything
  // unreadable is 0.
  PrefRange r;
  const size_t open = text->find('{');
  if (open == std::string::npos) return r;
  const std::vector<std::string> parts = Split(text->substr(open + 1), ',');
  auto number = [&](size_t i) {
    if (i >= parts.size()) return 0.0f;
    std::string p = Trim(parts[i]);
    // For "{0, 255}" the parts are "0" and " 255}"; cutting at the closing brace leaves 0 and 255
    // as minimum and maximum.
    if (const size_t close = p.find('}'); close != std::string::npos) p = Trim(p.substr(0, close));
    return static_cast<float>(WholeNumber(p).value_or(0));
  };
  r.min = number(0);
  r.max = number(1);
  return r;
}

double ParsePrefNumber(const std::string& text) {
  return WholeNumber(text).value_or(0);
}

// The result starts with the typed text as the value and gets a message when something is wrong
// with it. An entry that is missing or has no range text is returned at once, so the special
// checks of the text preferences further down also need a range to run.
PrefValueCheck CheckNewPrefValue(const std::string& key, const std::string& text, const Value& dict) {
  PrefValueCheck check;
  check.value = text;
  const Value* entry = PrefEntry(dict, key);
  if (!entry) return check;
  const std::optional<PrefRange> range = PrefRangeOf(*entry);
  if (!range) return check;
  const float min = range->min, max = range->max;
  const std::string type = EntryText(*entry, "_type");
  if (type == "float") {
    const double n = ParsePrefNumber(text);
    if (n < min || n > max)
      check.message = StringWithFormat("New value %0.3f out of range.\nMinimum is %0.3f, Maximum is %0.3f", n,
                                       static_cast<double>(min), static_cast<double>(max));
    return check;
  }
  if (type == "int") {
    // The fraction is cut before the range test, so with a maximum of 10 the text "10.9" is taken
    // as 10 and passes.
    const int64_t n = TruncatedInt(ParsePrefNumber(text));
    const Value* univ = PrefEntry(dict, "DMX_Univ");
    const Value* proto = PrefEntry(dict, "DMX_Protocol");
    // Universe and protocol are judged together, since the universes allowed depend on the
    // protocol. The edited one comes from the new text and the other from its stored value. If
    // either value is missing, the plain range check below is used.
    if ((key == "DMX_Univ" || key == "DMX_Protocol") && univ && proto && univ->contains("_value") &&
        proto->contains("_value")) {
      const int64_t storedUniverse = TruncatedInt(LeadingNumber((*univ)["_value"]));
      const int64_t universe = key == "DMX_Univ" ? n : storedUniverse;
      const int64_t protocol = key == "DMX_Protocol" ? n : TruncatedInt(LeadingNumber((*proto)["_value"]));
      std::string warning;
      const int offset = static_cast<int>(EntryInt(*univ, "_patchBlueprintsMaxUniverseOffset"));
      const int checked =
          ZvPatchCommon::rangeCheckUniverse(universe, static_cast<int8_t>(protocol), offset, &warning);
      // A new universe is replaced by the checked number and applied even with a warning. A new
      // protocol is not refused when the stored universe does not fit it; the result is marked as
      // deferred and carries the stored universe for the caller.
      if (key == "DMX_Univ") {
        check.message = warning;
        check.applyAnyway = true;
        check.value = StringWithFormat("%d", checked);
      } else if (checked != storedUniverse) {
        check.deferUniverse = true;
        check.deferredUniverse = (*univ)["_value"];
      }
      return check;
    }
    if (static_cast<float>(n) < min || static_cast<float>(n) > max)
      check.message = StringWithFormat("New value %d out of range.\nMinimum is %d, Maximum is %d",
                                       static_cast<long long>(n), static_cast<int>(min), static_cast<int>(max));
    return check;
  }
  if (type != "str") return check;
  if (key == "pixmap_rgba_whiteVal" || key == "pixmap_rgbw2_whiteVal" || key == "pixmap_rgbl_whiteVal") {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 3) {
      check.message = "Invalid value.\nRequires 3 comma-separated values (r,g,b)";
    } else {
      for (const std::string& p : parts) {
        // Each part is read leniently: blanks before it are skipped and a part without a number
        // counts as 0, which then has to lie inside the range.
        const double v = LeadingNumber(Value(p));
        if (v < min || v > max) {
          check.message = StringWithFormat("New value(s) out of range.\nMinimum is %d, Maximum is %d",
                                           static_cast<int>(min), static_cast<int>(max));
          break;
        }
      }
    }
  } else if (key == "osc_heartbeat_dest") {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 2) {
      check.message = "Invalid value.\nRequires 2 values separated by a colon (IPAddress:Port)";
    } else {
      in_addr a{};
      const std::optional<long long> port = WholeInteger(parts[1]);
      // inet_pton takes no blanks, so the address is trimmed first. The port is read strictly, so
      // "8000x" is refused, and so are ports below 2001.
      if (inet_pton(AF_INET, Trim(parts[0]).c_str(), &a) != 1 || !port || *port < 2001 || *port > 65535)
        check.message =
            "Invalid value.\nRequires a valid, correctly formatted IP address and port number 2001 - 65535";
    }
  } else if (key == "playback_ease_vals") {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() != 3) {
      check.message = "Invalid value.\nRequires 3 comma-separated values (exp,percent,minSpd)";
    } else {
      double v[3];
      bool outside = false;
      for (int i = 0; i < 3; ++i) {
        v[i] = LeadingNumber(Value(parts[static_cast<size_t>(i)]));
        outside = outside || v[i] < min || v[i] > max;
      }
      // Each number has to pass the entry's own range as well as the fixed limits here. "1.0,10,5"
      // passes the fixed ones: exponent 1.0, percent 10 and minimum speed 5.
      if (outside || v[2] < 0.5 || v[2] > 100 || v[1] < 1 || v[1] > 25 || v[0] > 2 || v[0] < 0.1)
        check.message = "New value out of range.\nexp 0.1-2.0, percent 1-25, minSpd 0.5-100";
    }
  }
  return check;
}

// ---- Metrics and cells ----

RemoteControlListMetrics InitRemoteControlListMetrics() {
  RemoteControlListMetrics m;
  m.valueColumnWidth = static_cast<int>(m.scale * 250.0f);
  m.listWidth = m.valueColumnWidth + 26;
  m.singleListWidth = m.valueColumnWidth + 44;
  m.rightListX = m.valueColumnWidth + 154;
  m.comparePopUpX = m.valueColumnWidth + 162;
  m.compareButtonX = m.valueColumnWidth + 61;
  m.comparisonWidth = 2 * m.valueColumnWidth + 198;
  m.popUpWidth = static_cast<int>(m.scale * 110.0f);
  return m;
}

// The last two rectangles are placed back from the right edge of the list: with a list width of
// 276 they start at 190 and 257, and both end at 273.
RowRects RowRectsFor(const RemoteControlListMetrics& m) {
  const int L = m.listWidth;
  return {{2, 6, 19, 18}, {26, 4, L - 20, 17}, {L - 86, 4, 83, 17}, {L - 19, 2, 16, 23}};
}

// Joins the values named in "_summary", in that order, and skips names the value lacks. Ordinary
// items get a blank in front, so the text usually starts with one.
std::string DictSummary(const Value& entry) {
  std::string out;
  const Array* keys = entry["_summary"].asArray();
  const Value& value = entry["_value"];
  if (!keys || !value.isDictionary()) return out;
  for (const Value& k : *keys) {
    const std::string* key = k.asString();
    if (!key) continue;
    const Value* item = value.find(*key);
    if (!item) continue;
    const std::string text = PrefValueText(*item);
    const std::vector<std::string> parts = Split(text, ':');
    // A description of three parts is shortened: "Live:Cam:Front Left #2" becomes "Live: Cam:
    // FrontLeft2". The third part keeps letters and digits only, at most 12 of them. A first part
    // with "N/A" leaves the text as it is.
    if (*key == "SourceDescription" && parts.size() == 3 && parts[0].find("N/A") == std::string::npos) {
      std::string third;
      for (char c : parts[2])
        if (std::isalnum(static_cast<unsigned char>(c))) third += c;
      if (third.size() > 12) third.resize(12);
      out += parts[0] + ": " + parts[1] + ": " + third;
    } else {
      out += " " + text;
    }
  }
  return out;
}

PrefRowDisplay DisplayForPref(const Value& entry, const RemoteControlListMetrics& m) {
  PrefRowDisplay d;
  std::string type = EntryText(entry, "_type");
  const Value& value = entry["_value"];
  const std::optional<PrefRange> range = PrefRangeOf(entry);
  const double S = m.scale;
  const int64_t textWidth = EntryInt(entry, "_textWidth");
  const int strWidth = textWidth != 0 ? static_cast<int>(static_cast<double>(textWidth) * S) : static_cast<int>(100 * S);
  d.width = strWidth;
  if (type == "dict") {
    // Such a dictionary is shown as if it were a text: the type is changed here, so the text
    // branch below sets up the cell and keeps the words already filled in. Other dictionaries
    // return with a summary and no control.
    if (EntryInt(entry, "_local") == 3) {
      d.text = "C-K-S";
      type = "str";
    } else {
      d.text = entry["_direct_summary"].isString() ? *entry["_direct_summary"].asString() : DictSummary(entry);
      return d;
    }
  }
  if (type == "bool") {
    d.text = TextBool(value) ? "1" : "0";
    d.cell = PrefCell::kCheckBox;
    d.live = PrefLiveControl::kCheckBox;
    d.width = m.rowHeight;
    return d;
  }
  if (type == "int" || type == "float") {
    d.fillBackground = true;
    d.live = PrefLiveControl::kTextField;
    d.numeric = true;
    if (type == "float") {
      d.text = StringWithFormat("%0.3f", LeadingNumber(value));
      d.width = static_cast<int>(40 * S);
    } else {
      d.text = PrefValueText(value);
      const float max = range ? range->max : 0;
      // The field is sized by the digits the maximum needs: at a scale of 1, a maximum of 512
      // gives 27, 5000 gives 33 and 65535 gives 39. Without a range the maximum counts as 0, which
      // gives the narrowest field.
      d.width = static_cast<int>((max < 1000 ? 27 : max < 10000 ? 33 : 39) * S);
    }
    return d;
  }
  if (type == "str") {
    if (d.text.empty()) d.text = PrefValueText(value);
    d.fillBackground = !entry.contains("_editor");
    d.live = PrefLiveControl::kTextField;
    return d;
  }
  if (type == "s_array") {
    d.text = StringWithFormat("%d items", static_cast<int>(value.isArray() ? value.size() : 0));
    return d;
  }
  d.text = PrefValueText(value);
  return d;
}

// An "_editor" key decides alone: an editor not known here gives no panel, even when the type or a
// list would have given one.
PrefPanel PanelForPref(const Value& entry) {
  if (const Value* editor = entry.find("_editor")) {
    const std::string e = editor->stringValue();
    if (e == "effect") return PrefPanel::kEffect;
    if (e == "alignment_rects") return PrefPanel::kAlignment;
    if (e == "camera_settings") return PrefPanel::kCameraSettings;
    return PrefPanel::kNone;
  }
  const std::string type = EntryText(entry, "_type");
  if (type == "s_array") return PrefPanel::kStringList;
  if (type == "list" || entry.contains("_list")) return PrefPanel::kList;
  return PrefPanel::kNone;
}

// Drops the group from the front of the alias, since the group has a heading row of its own:
// "Audio: Gain" in the group Audio becomes "Gain".
std::string PrefDisplayName(const Value& entry) {
  std::string name = EntryText(entry, "_alias");
  const std::string prefix = EntryText(entry, "_group") + ": ";
  if (entry["_group"].isString() && name.starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

std::string FormatItemTitle(const std::string& format, int64_t number) {
  // Exactly one integer conversion: flags, width and "d", "i" or "u";
  // "%%" stands for itself. Anything else (a text or pointer conversion, a
  // precision, a length) would read memory that was never passed, so the
  // title falls back.
  int conversions = 0;
  std::string out;
  bool ok = true;
  for (size_t i = 0; i < format.size() && ok; ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < format.size() && std::strchr("-+ 0#", format[j])) spec += format[j++];
    std::string width;
    // At most three digits of width are taken. A fourth is then met where the conversion letter
    // should be, so the format is refused.
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && width.size() < 3)
      width += format[j++];
    if (j >= format.size() || !std::strchr("diu", format[j]) || ++conversions > 1) {
      ok = false;
      break;
    }
    // The number is passed as long long, so the letter from the format is replaced by the matching
    // conversion. "%03d" with 7 becomes "%03lld" and gives 007.
    spec += width + "lld";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(number));
    out += buffer;
    i = j;
  }
  // A format without a number is refused as well, because it would give every item the same title.
  if (!ok || conversions != 1) return StringWithFormat("Item %d", static_cast<long long>(number));
  return out;
}

std::vector<std::string> ItemTitles(const Value& entry, size_t count) {
  const std::string format = entry["_format"].isString() ? *entry["_format"].asString() : "Item %d";
  // The value of "_1_based" is added as the first number, so 1 makes the titles start with Item 1.
  const int64_t first = EntryInt(entry, "_1_based");
  std::vector<std::string> titles;
  for (size_t i = 0; i < count; ++i) titles.push_back(FormatItemTitle(format, first + static_cast<int64_t>(i)));
  return titles;
}

// Finds the selected item in one of three ways: an int by its tag, an entry with "_list_reps" by
// the represented value, and the rest by the title text. The items are built first, since each way
// looks through them.
PopUpModel LoadPopUpValues(const Value& entry) {
  PopUpModel m;
  const Array* list = entry["_list"].asArray();
  const Array* tags = entry["_list_tags"].asArray();
  const Array* reps = entry["_list_reps"].asArray();
  const Array* addrs = entry["_list_addr"].asArray();
  const std::string type = EntryText(entry, "_type");
  const Value& value = entry["_value"];
  const bool isInt = type == "int";
  m.individuallyEnabled = reps != nullptr;
  int matched = -1;
  if (list) {
    for (size_t i = 0; i < list->size(); ++i) {
      PopUpItem item;
      item.title = PrefValueText((*list)[i]);
      if (isInt) {
        // An item past the end of a shorter parallel array counts as absent.
        if (tags && i < tags->size())
          item.tag = TruncatedInt(LeadingNumber((*tags)[i]));
        else if (const int64_t n = TruncatedInt(LeadingNumber(Value(item.title))); n != 0)
          item.tag = n;
        else
          item.tag = static_cast<int64_t>(i);
      } else if (reps && i < reps->size()) {
        item.represented = (*reps)[i];
        if (matched < 0 && (*reps)[i] == value) matched = static_cast<int>(i);
      }
      m.items.push_back(std::move(item));
    }
  }
  if (reps && !isInt) {
    // When no represented value fits, the stored name is added as an extra item and selected, so
    // the menu can still show what is set. Without such a name no item is selected here.
    if (matched >= 0) {
      m.selected = matched;
    } else if (entry["_value_name"].isString()) {
      m.items.push_back({*entry["_value_name"].asString(), 0, false, std::nullopt});
      m.selected = static_cast<int>(m.items.size()) - 1;
    }
  } else {
    if (isInt) {
      const int64_t v = TruncatedInt(LeadingNumber(value));
      for (size_t i = 0; i < m.items.size() && m.selected < 0; ++i)
        if (m.items[i].tag == v) m.selected = static_cast<int>(i);
    } else {
      const std::string v = PrefValueText(value);
      for (size_t i = 0; i < m.items.size() && m.selected < 0; ++i)
        if (m.items[i].title == v) m.selected = static_cast<int>(i);
      // A stored text that is not in the list is added at the end and selected, so the current
      // value stays visible.
      if (m.selected < 0) {
        m.items.push_back({v, 0, false, std::nullopt});
        m.selected = static_cast<int>(m.items.size()) - 1;
        m.individuallyEnabled = true;
      }
    }
    // Addresses are added only after the selection is found, because titles are compared with the
    // stored value and a longer title would no longer match it.
    if (addrs) {
      for (size_t i = 0; i < m.items.size() && i < addrs->size(); ++i) {
        if (m.items[i].title == "Local" || m.items[i].title == "None") continue;
        m.items[i].title += ": " + PrefValueText((*addrs)[i]);
      }
    }
  }
  // Comes last so that an item added above for the current value is tested too.
  if (m.selected >= 0 && m.items[static_cast<size_t>(m.selected)].title.find("(missing)") != std::string::npos)
    m.yellow = true;
  return m;
}

// ---- Search ----

SearchResult SearchPrefRows(const std::vector<std::string>& keys, const Value& dict, const std::string& text,
                            const std::optional<std::string>& selected) {
  SearchResult r;
  if (text.empty() || keys.empty()) return r;
  const std::string needle = Lower(text);
  // With nothing selected the search starts at the second row and reaches the first one last; a
  // selected key that is no longer in the list starts it at the first row.
  size_t start = 1;
  if (selected) {
    const auto at = std::find(keys.begin(), keys.end(), *selected);
    start = at == keys.end() ? 0 : static_cast<size_t>(at - keys.begin()) + 1;
  }
  for (size_t n = 0; n < keys.size(); ++n) {
    const size_t row = (start + n) % keys.size();
    const std::string& key = keys[row];
    const Value* entry = PrefEntry(dict, key);
    // The whole entry is searched as text, so a hit may lie in a value or setting that the row
    // does not show.
    const bool match = Lower(key).find(needle) != std::string::npos ||
                       (entry && Lower(PrefValueText(*entry)).find(needle) != std::string::npos);
    if (!match) continue;
    r.matches.push_back(static_cast<int>(row));
    // A group name can be listed as a match but is not selected, since it has no entry.
    if (!r.selected && entry) r.selected = static_cast<int>(row);
  }
  return r;
}

SearchHighlight HighlightSearchMatch(const std::string& name, const std::string& text) {
  SearchHighlight h{name};
  if (text.empty()) return h;
  if (const size_t at = Lower(name).find(Lower(text)); at != std::string::npos) {
    h.from = at;
    h.length = text.size();
    return h;
  }
  // The hit lies outside the visible name, so a note is added and marked instead. The mark starts
  // after the blank and covers the 8 characters of "(match!)".
  h.shown += " (match!)";
  h.from = name.size() + 1;
  h.length = 8;
  return h;
}

// ---- Reset ----

std::string ResetHelpText(const Value& dflt, const Value& current) {
  return "reset preference to default value\ndefault:\t'" + PrefValueText(dflt) + "'\ncurrent:\t'" +
         PrefValueText(current) + "'";
}

bool ShowsResetButton(const Value& entry) {
  const Value* dflt = entry.find("_dflt");
  if (!dflt || !entry.contains("_value")) return false;
  // Validity is tested first, because a container default that cannot be read would compare as
  // different and bring up a button with nothing usable to restore.
  return IsPrefValueValid(*dflt, entry) && !IsPrefValueEqual(*dflt, entry);
}

// ---- Comparison ----

std::string FirstMismatchedKey(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  size_t i = 0;
  for (; i < left.size() && i < right.size(); ++i)
    if (left[i] != right[i]) return right[i];
  if (i < left.size()) return left[i];  // the right array ended first
  return right.empty() ? std::string() : right.back();
}

// Returns nothing when the two sides can be compared, otherwise the reason. The order of the tests
// matters: each one counts on those before it, so versions are compared only once the server has
// an address, a version of at least 4 and preferences.
std::optional<std::string> ComparisonStatus(const ComparisonInput& in) {
  std::string status;
  bool troubled = false;
  if (in.address == 0) {
    status = "Zelo Server Offline";
    troubled = true;
  } else if (in.major == 0) {
    status = "Zelo Server Version Unavailable";
    troubled = true;
  } else if (in.major < 4) {
    status = StringWithFormat("Zelo Version %d.%d too old\n(must be at least 4.0)", in.major, in.minor);
    troubled = true;
  } else if (!in.hasPrefs) {
    status = "Zelo Preferences Unavailable";
    troubled = true;
  } else if (in.major != in.leftMajor || in.minor != in.leftMinor) {
    status = StringWithFormat("Cannot Compare!\nZelo Version Mismatch\nleft\t\tv%d.%d\nright\tv%d.%d", in.leftMajor,
                              in.leftMinor, in.major, in.minor);
  } else if (in.leftKeys == in.rightKeys) {
    return std::nullopt;
  } else if (in.leftKeys.empty()) {
    status = "Left Side Preferences Unavailable";
  } else if (in.rightKeys.empty()) {
    status = "Zelo Preferences Unavailable";
  } else {
    status = StringWithFormat(
        "Cannot Compare!\nPreference names/ordering does not match.\n(first mismatched ID '%@').\n\nTo "
        "compare,\nservers must run the same software product\nand same version.",
        FirstMismatchedKey(in.leftKeys, in.rightKeys));
  }
  // The network hints are added only when the server has an address but gave no usable version or
  // preferences. A version or key mismatch shows that it was reached, so hints would not help
  // there.
  if (troubled && in.address != 0 && in.troubleShooting) status += "\n" + *in.troubleShooting;
  return status;
}

// Picks the wording by the caller's counter: 7 or more gives one dot on each side, 5 and 6 give
// two, and 1 to 4 give three.
std::string CompareMenuFirstTitle(int& startupTimeout, bool searching, bool anyServer) {
  if (startupTimeout > 0 && searching && !anyServer) {
    if (startupTimeout >= 7) return ".Searching for Other Zeloes.";
    if (startupTimeout >= 5) return "..Searching for Other Zeloes..";
    return "...Searching for Other Zeloes...";
  }
  // Ends the start-up wording for good once a server is found or the search stops, because the
  // first test then fails until the caller sets the counter again.
  startupTimeout = 0;
  return searching ? "Searching for Other Zeloes..." : "Compare to Other Zelo...";
}

bool ZeloNameMatchesMenuItemTitle(const std::string& name, const std::string& title) {
  if (title == name) return true;
  // Accepts the additions made by CompareMenuServerTitle: "Main (Stage)" matches Main, while
  // "Main2" does not, because the blank and the bracket must follow the name.
  return title.size() > name.size() + 2 && title.starts_with(name + " (");
}

std::string CompareMenuServerTitle(const std::string& name, const std::optional<std::string>& userDefinedName,
                                   bool silent, const std::optional<std::string>& shortTrouble) {
  std::string title = name;
  // The user's own name is added only when it says something new. A silent server gets its trouble
  // after that, as in "Main (Stage) (App Running?)".
  if (userDefinedName && !userDefinedName->empty() && *userDefinedName != name)
    title = name + " (" + *userDefinedName + ")";
  if (silent) title += " (" + shortTrouble.value_or("App Running?") + ")";
  return title;
}

// ---- Trouble-shooting ----

std::string SubnetString(uint32_t address, uint32_t mask) {
  return ZeloNetworkInterface::subnetStringForIP(address, mask);
}

// Compares the port on which the server was heard with the port whose subnet holds the server's
// address, and explains any difference. Returns nothing when no trouble is found or too little is
// known. The short form returns the first trouble at once, while the long form collects its texts.
std::optional<std::string> TroubleShootText(const TroubleServer& server, const std::vector<TroublePort>& ports,
                                            bool addressIsLocal, double now, bool shortString) {
  auto dotted = [](uint32_t a) {
    return StringWithFormat("%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  };
  // 1.
  if (server.address == 0 || addressIsLocal || ports.empty()) return std::nullopt;
  // 2.
  const TroublePort* receiving = nullptr;
  for (const TroublePort& p : ports)
    if (server.ethIfName && p.interfaceName == *server.ethIfName) receiving = &p;
  if (!receiving) return std::nullopt;
  // 3.
  const TroublePort* matching = nullptr;
  for (const TroublePort& p : ports)
    if (((p.address ^ server.address) & p.mask) == 0 && (!matching || p.mask > matching->mask)) matching = &p;
  std::string text;
  // 4.
  if (server.multipleInterfaces != 0 && now - server.multipleInterfaces > 4) {
    if (shortString) return std::string("multiple interfaces!");
    text =
        "\nReceiving Management/CITP traffic from\nmore than 1 interface!\nThis can cause erratic behavior.\nCheck "
        "network cables.\n\n";
  }
  const std::string serverAddress = dotted(server.address);
  if (matching == receiving) {
    // 5.
    const uint32_t mask = server.otherSideSubnetMask;
    // This side can reach the server, so the same test is made with the server's own mask. If the
    // addresses differ in the third byte, 0xFFFF0000 here still matches while 0xFFFFFF00 there
    // does not. A mask of 0 covers no bits and gives no complaint.
    if (((receiving->address ^ server.address) & mask) != 0) {
      if (shortString) return std::string("wrong *ZELO* subnet");
      text += StringWithFormat("Detected '%@' (%@) on %@ (%@),\nbut Zelo filters out replies.\n\n", server.displayName,
                               serverAddress, receiving->portName, dotted(receiving->address));
      text += StringWithFormat(
          "Check ***ZELO MACHINE's System Preferences***\nZELO MACHINE subnet '%@' must match\nthis machine's IP "
          "address '%@'.\n",
          SubnetString(server.address, mask), SubnetString(receiving->address, mask));
    }
  } else {
    // 6.
    if (shortString) return StringWithFormat("wrong subnet %@", receiving->portName);
    // Another local port fits the server's address, so a swapped cable is likely; without one, the
    // subnet of the receiving port is explained instead.
    if (matching) {
      text += StringWithFormat(
          "Detected '%@' (%@)\non '%@',\nbut cannot reply because of subnet mismatch.\nAre your cables "
          "swapped?\n... Your '%@' subnet, however,\nDOES match (%@)",
          server.displayName, serverAddress, receiving->portName, matching->portName, dotted(matching->address));
    } else {
      const std::string portSubnet = SubnetString(receiving->address, receiving->mask);
      text += StringWithFormat("\nDetected '%@' (%@)\non %@ (%@),\nbut cannot reply because of subnet mismatch.",
                               server.displayName, serverAddress, receiving->portName, dotted(receiving->address));
      // Put in front of all the text so far, including a warning about multiple interfaces, so the
      // things to check are read first.
      text.insert(0, StringWithFormat("1) Are your network cables swapped?\n2) Wrong subnet or 'Subnet Mask:'.\n'%@' "
                                      "subnet '%@' filters out '%@' !\n",
                                      receiving->portName, portSubnet, serverAddress));
      text += StringWithFormat("\n'%@' subnet '%@' must match\nZelo subnet '%@'\n", receiving->portName, portSubnet,
                               SubnetString(server.address, receiving->mask));
    }
  }
  // 7.
  if (text.empty() || shortString) return std::nullopt;
  return text;
}

}  // namespace zelo
