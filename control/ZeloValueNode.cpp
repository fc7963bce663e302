/*
 * Implements a tree of values that can be numbers, texts, objects or arrays, together with its
 * text form and one shared process-wide tree. A parent holds a reference to its children and gives
 * it up through Release when they are removed, replaced or cleared. Setters store the new value
 * first and then push it to the listeners, and parsing goes through the same setters, so text that
 * changes a value reaches listeners in the same way. Parsing updates an existing tree in place,
 * which keeps nodes and their listeners alive across updates. Nothing in the node methods takes
 * the tree lock; callers working on the shared tree hold it around the lookup and the use of the
 * result.
 */
#include "control/ZeloValueNode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>

#include "control/ZeloHelpers.h"
#include "core/LogPrintf.h"

namespace {

// A double holds this value exactly, but not 2^63 - 1, so range tests compare against the bound
// itself.
constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
constexpr int kIndentPerLevel = 4;                     // spaces

// The small buffer covers ordinary values. "%f" writes every integer digit, so 1e300 needs over
// 300 characters; the first call then returns the needed length and a second one prints into a
// string of that size plus the terminator.
std::string PrintfDouble(double value) {
  char small[64];
  const int n = std::snprintf(small, sizeof small, "%f", value);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%f", value);
  big.resize(static_cast<size_t>(n));
  return big;
}

// The C conversions of a double to the listener's integer types, without
// their undefined cases: NaN gives 0, values outside the range saturate.
int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // The tests differ at the two ends: 2^63 does not fit in int64_t and saturates, while -2^63 fits
  // and goes on to the cast.
  if (value >= kInt64Bound) return std::numeric_limits<int64_t>::max();
  if (value < -kInt64Bound) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

uint64_t TruncateToUInt64(double value) {
  if (std::isnan(value)) return 0;
  // Negative values go through the signed type and wrap, since a direct cast to unsigned is
  // undefined: -1.0 becomes 18446744073709551615.
  if (value < 0) return static_cast<uint64_t>(TruncateToInt64(value));
  if (value >= 2.0 * kInt64Bound) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// A string's number: leading white space skipped, the longest decimal prefix,
// 0 when there is none.
double LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // std::from_chars does not accept a leading plus sign, so it is stepped over here.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0.0;
  // Reading stops at the first character that does not belong to the number, so "12.5 dB" gives
  // 12.5. Both a text without a number and one out of range, such as "1e400", give 0.
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0.0;
}

// Reading past the end yields a NUL, which lets the scanners use one test for the end of the text.
// A NUL inside the text therefore ends it as well.
char CharAt(std::string_view text, size_t i) {
  return i < text.size() ? text[i] : '\0';
}

// A string token from the opening quote at pos: its text and the position
// after the closing quote (or the end of the text).
std::string ReadStringToken(std::string_view text, size_t pos, size_t* next) {
  std::string out;
  size_t i = pos + 1;
  for (;;) {
    const char c = CharAt(text, i);
    if (c == '\0') break;
    if (c == '"') {
      ++i;
      break;
    }
    if (c == '\\') {
      const char e = CharAt(text, i + 1);
      if (e == '\0') {
        // A backslash as the last character is dropped, and the position moves past it to the end
        // of the text.
        ++i;
        break;
      }
      if (e == 'u') {
        out += ' ';
        i += 2;
        for (int k = 0; k < 4 && CharAt(text, i) != '\0'; ++k) ++i;
        continue;
      }
      out += e;
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  *next = i;
  return out;
}

// Without 'e' or '+', a token has no exponent, in line with the fixed format used for reading it
// and with FormatValueNumber, which writes none.
bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A number token from pos: false when it has no numeric prefix or its value
// is out of range (the token is still consumed).
bool ReadNumberToken(std::string_view text, size_t pos, size_t* next, double* value) {
  size_t end = pos;
  while (end < text.size() && IsNumberChar(text[end])) ++end;
  *next = end;
  // Parsing may stop before the token does: "1.2.3" gives 1.2 while next already points past the
  // whole token.
  const auto result = std::from_chars(text.data() + pos, text.data() + end, *value, std::chars_format::fixed);
  return result.ec == std::errc();
}

// Past a nested object or array that is too deep to follow: the position
// after its closing bracket, or the end of the text.
size_t SkipNested(std::string_view text, size_t pos) {
  // Both bracket kinds share one counter. The opening bracket at pos raises it to 1, and the
  // bracket that brings it back to 0 ends the skip: for "[[1]]" at 0 the result is 5.
  int depth = 0;
  size_t i = pos;
  for (;;) {
    const char c = CharAt(text, i);
    if (c == '\0') return i;
    // Strings are skipped as a whole so that a bracket inside one is not counted.
    if (c == '"') {
      ReadStringToken(text, i, &i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth <= 0) return i + 1;
    }
    ++i;
  }
}

// A function-local static is built on first use, so the lock also works when called during static
// initialization elsewhere. The mutex is not recursive: a thread that holds it must not lock it
// again.
std::mutex& TreeMutex() {
  static std::mutex m;
  return m;
}

std::once_flag gRootOnce;
// Set once by ZeloValueTreeRoot and not released here, so the tree stays until the process ends.
ZeloValueNode* gRoot = nullptr;

}  // namespace

std::string FormatValueNumber(double value) {
  // The upper limit is strict because 2^63 would overflow the cast. Thus 3.0 gives "3", and -0.0
  // gives "0".
  if (std::isfinite(value) && std::trunc(value) == value && value >= -kInt64Bound && value < kInt64Bound) {
    return std::to_string(static_cast<long long>(value));
  }
  std::string text = PrintfDouble(value);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;  // nan, inf
  size_t end = text.size();
  while (end > point + 1 && text[end - 1] == '0') --end;
  // When only zeros follow the point, it goes too: 2.5 prints as "2.500000" and becomes "2.5",
  // while 0.0000001 prints as "0.000000" and becomes "0".
  if (end == point + 1) end = point;
  text.resize(end);
  return text;
}

std::string QuoteValueText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // Escaped so that a peer's text cannot close the string and add members.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

ZeloValueNode::ZeloValueNode() : ZeloValueNode(kZeloTypeValueNode, std::string()) {}

ZeloValueNode::ZeloValueNode(const std::string& name) : ZeloValueNode(kZeloTypeValueNode, name) {}

ZeloValueNode::ZeloValueNode(int32_t typeCode, const std::string& name) : ZeloBaseObject(typeCode) {
  SetName(name);
}

// Clear also tells the listeners, so their targets must still exist when the node is destroyed.
ZeloValueNode::~ZeloValueNode() {
  Clear();
}

void ZeloValueNode::Log(const std::string& message) const {
  LogPrintf("ZeloValueNode: '%s' : %s\n", message.c_str(), name().c_str());
}

std::string ZeloValueNode::ShortDescription() const {
  return "ZeloValueNode '" + name() + "'\n";
}

// Objects and arrays refuse a number and keep their children. The comparison is with the stored
// number, which is 0 on an unset node: setting 0 there makes it a number node but returns false.
// NaN counts as a change each time because it never equals itself.
bool ZeloValueNode::SetNumber(double value) {
  if (kind_ != ValueKind::kUnset && kind_ != ValueKind::kNumber && kind_ != ValueKind::kString) return false;
  const bool changed = std::isnan(value) || value != number_;
  number_ = value;
  kind_ = ValueKind::kNumber;
  if (changed) NotifyListeners();
  return changed;
}

// The text decides whether something changed, but the number is refreshed too, because numeric
// listeners read number_. Going from "1" to "1.0" therefore tells listeners although the number
// stays 1.
bool ZeloValueNode::SetString(const std::string& text) {
  if (kind_ != ValueKind::kUnset && kind_ != ValueKind::kNumber && kind_ != ValueKind::kString) return false;
  const bool changed = text != text_;
  text_ = text;
  number_ = LeadingNumber(text_);
  kind_ = ValueKind::kString;
  if (changed) NotifyListeners();
  return changed;
}

// The returned pointer is borrowed; the reference from new stays with this node. Calling it with
// create false still turns an unset node into an object, which the tree root and ZeloValueTreeFind
// use on purpose.
ZeloValueNode* ZeloValueNode::Child(const std::string& name, bool create) {
  if (kind_ == ValueKind::kUnset) kind_ = ValueKind::kObject;
  if (kind_ != ValueKind::kObject) return nullptr;
  const auto it = members_.find(name);
  if (it != members_.end()) return it->second;
  if (!create) return nullptr;
  auto* node = new ZeloValueNode(name);
  node->parent_ = this;
  members_.emplace(name, node);
  ++changeCount_;
  return node;
}

bool ZeloValueNode::SetChild(const std::string& name, ZeloValueNode* node) {
  if (kind_ != ValueKind::kObject || !node) return false;
  // Renamed first so that the node's own name matches the key it is stored under.
  node->SetName(name);
  const auto it = members_.find(name);
  if (it == members_.end()) {
    members_.emplace(name, node);
    ++changeCount_;
    return true;
  }
  ZeloValueNode* old = it->second;
  if (old == node) return true;
  // The slot points to the new node before the old one is released, so code run by that release
  // does not find the old node here.
  it->second = node;
  old->Release();
  return true;
}

void ZeloValueNode::RemoveChild(const std::string& name) {
  if (kind_ != ValueKind::kObject) return;
  const auto it = members_.find(name);
  if (it == members_.end()) return;
  ZeloValueNode* node = it->second;
  // Unlinked before the release, so a lookup made while the node goes away no longer finds it.
  members_.erase(it);
  // Members of other types (remote-access objects) are owned elsewhere.
  if (node->Id() == kZeloTypeValueNode) node->Release();
  ++changeCount_;
}

bool ZeloValueNode::Append(ZeloValueNode* node) {
  // This happens before the null test, so an unset node becomes an array even when the call then
  // returns false.
  if (kind_ == ValueKind::kUnset) kind_ = ValueKind::kArray;
  if (kind_ != ValueKind::kArray || !node) return false;
  elements_.push_back(node);
  ++changeCount_;
  return true;
}

ZeloValueNode* ZeloValueNode::ArrayChild(size_t index, bool create) {
  if (kind_ != ValueKind::kArray) return nullptr;
  // Only the index just past the end creates an element, so an array has no gaps: with three
  // elements, index 3 adds a fourth and index 4 gives null. Unlike Append, an unset node is not
  // converted.
  if (create && index == elements_.size()) {
    elements_.push_back(new ZeloValueNode());
    ++changeCount_;
  }
  return index < elements_.size() ? elements_[index] : nullptr;
}

void ZeloValueNode::Clear() {
  text_.clear();
  number_ = 0.0;
  kind_ = ValueKind::kUnset;
  // Unlinked before they are released, so a listener or destructor that
  // looks back at this node sees it empty.
  std::map<std::string, ZeloValueNode*> members;
  std::vector<ZeloValueNode*> elements;
  members.swap(members_);
  elements.swap(elements_);
  for (auto& [name, node] : members) node->Release();
  for (ZeloValueNode* node : elements) node->Release();
  // The listeners survive the clearing, and numeric targets now receive 0.
  if (!listeners_.empty()) NotifyListeners();
}

// The target is not owned, and it receives nothing until the next notification.
void ZeloValueNode::AddListener(ValueListener listener) {
  listeners_.push_back(listener);
}

void ZeloValueNode::NotifyListeners() {
  // By index: an object listener may add listeners while it is told.
  for (size_t i = 0; i < listeners_.size(); ++i) {
    // Copied, not referenced: a listener added during UpdateMessage can reallocate the vector.
    // Such an addition is still reached in this same pass, as the size is read again each round.
    const ValueListener listener = listeners_[i];
    if (!listener.target) continue;
    switch (listener.kind) {
      // Larger numbers keep their low 32 bits: 4294967297 arrives as 1, and 3000000000 as
      // -1294967296.
      case kListenInt32:
        *static_cast<int32_t*>(listener.target) =
            static_cast<int32_t>(static_cast<uint32_t>(TruncateToInt64(number_) & 0xFFFFFFFFll));
        break;
      case kListenUInt64:
        *static_cast<uint64_t*>(listener.target) = TruncateToUInt64(number_);
        break;
      case kListenFloat:
        *static_cast<float*>(listener.target) = static_cast<float>(number_);
        break;
      case kListenDouble:
        *static_cast<double*>(listener.target) = number_;
        break;
      case kListenObject:
        static_cast<ZeloBaseObject*>(listener.target)->UpdateMessage(this);
        break;
      default:
        break;
    }
  }
}

std::string ZeloValueNode::ValueString() const {
  if (kind_ == ValueKind::kNumber) return PrintfDouble(number_);
  if (kind_ == ValueKind::kString) return text_;
  return std::string();
}

std::string ZeloValueNode::DisplayString(const ZeloValueNode* node) {
  return node ? node->ValueString() : std::string("<null>");
}

// Names come in the map's sorted order and are not quoted or escaped, so this is for display and
// not for Parse.
std::string ZeloValueNode::ListChildNames() const {
  if (kind_ == ValueKind::kObject) {
    std::string out = "[";
    bool first = true;
    for (const auto& [name, node] : members_) {
      if (!first) out += ',';
      out += name;
      first = false;
    }
    return out + "]";
  }
  if (kind_ == ValueKind::kArray) return std::to_string(elements_.size());
  return std::string();
}

// Climbs the parent links, which Child sets on the nodes it creates, and puts each name in front.
// The unnamed root ends the climb, so the result starts below it, as ZeloValueTreeFind expects.
std::string ZeloValueNode::Path() const {
  std::string path = name();
  for (const ZeloValueNode* p = parent_; p && !p->name().empty(); p = p->parent_) {
    path = p->name() + "/" + path;
  }
  return path;
}

std::string ZeloValueNode::ToText(int level) const {
  const bool pretty = level >= 0;
  // A negative level is passed down unchanged, which keeps the whole subtree compact.
  const int inner = pretty ? level + 1 : level;
  switch (kind_) {
    case ValueKind::kNumber:
      return FormatValueNumber(number_);
    case ValueKind::kString:
      return QuoteValueText(text_);
    case ValueKind::kObject:
    case ValueKind::kArray: {
      const bool object = kind_ == ValueKind::kObject;
      std::string out(1, object ? '{' : '[');
      if (pretty) out += '\n';
      // Children sit one level deeper than their brackets: at level 1 they get 8 spaces and the
      // closing bracket 4.
      const std::string indent(pretty ? static_cast<size_t>(level * kIndentPerLevel + kIndentPerLevel) : 0,
                               ' ');
      const size_t count = object ? members_.size() : elements_.size();
      size_t n = 0;
      auto writeOne = [&](const std::string* name, const ZeloValueNode* node) {
        out += indent;
        if (name) {
          out += QuoteValueText(*name);
          out += ':';
          if (pretty) out += ' ';
        }
        // No null test is needed, since SetChild and Append refuse null and the other insertions
        // use new nodes. The call is virtual, so a derived node can supply its own text.
        out += node->ToText(inner);
        if (++n < count) out += ',';
        if (pretty) out += '\n';
      };
      if (object) {
        for (const auto& [name, node] : members_) writeOne(&name, node);
      } else {
        for (const ZeloValueNode* node : elements_) writeOne(nullptr, node);
      }
      if (level > 0) out += std::string(static_cast<size_t>(level * kIndentPerLevel), ' ');
      out += object ? '}' : ']';
      return out;
    }
    default:
      // An unset node is written as an empty string, so parsing that text gives a string node.
      return "\"\"";
  }
}

// A node already of this kind keeps its children, which lets a parse update them in place. Any
// other kind is cleared first, and its listeners hear of that.
void ZeloValueNode::BecomeContainer(ValueKind kind) {
  if (kind_ != kind) {
    Clear();
    kind_ = kind;
  }
}

size_t ZeloValueNode::Parse(std::string_view text, bool* changed) {
  return ParseFrom(text, 0, changed, 0);
}

// Starts out expecting one value; a string or number sets this node and returns at once, while a
// bracket switches the mode and the loop runs to the closing one. Object members and nested array
// elements are parsed by recursion one level deeper. Their changes collect in local, which is
// passed to the caller's flag at the closing bracket.
size_t ZeloValueNode::ParseFrom(std::string_view text, size_t pos, bool* changed, int depth) {
  enum class Mode { kValue, kObject, kArray } mode = Mode::kValue;
  size_t index = 0;
  std::set<std::string> stale;
  bool local = false;
  size_t i = pos;
  for (;;) {
    const char c = CharAt(text, i);
    switch (c) {
      case '\0':
        return i;
      case '\t':
      case '\n':
      case '\r':
      case ' ':
      // Separators are skipped like white space, so their number and placement are not checked.
      case ',':
      case ':':
        ++i;
        continue;
      case '"': {
        size_t next = 0;
        const std::string token = ReadStringToken(text, i, &next);
        if (mode == Mode::kValue) {
          if (SetString(token) && changed) *changed = true;
          return next;
        }
        if (mode == Mode::kObject) {
          // The name appears in the new text, so the member is not removed at the closing brace.
          stale.erase(token);
          ZeloValueNode* member = Child(token, true);
          i = member ? member->ParseFrom(text, next, &local, depth + 1) : next;
        } else {
          ZeloValueNode* element = ArrayChild(index, true);
          if (element && element->SetString(token)) local = true;
          ++index;
          i = next;
        }
        continue;
      }
      case '[':
      case '{': {
        if (mode == Mode::kArray) {
          ZeloValueNode* element = ArrayChild(index, true);
          i = element ? element->ParseFrom(text, i, &local, depth + 1) : SkipNested(text, i);
          ++index;
          continue;
        }
        // Bounds the recursion: brackets at depths 0 to 63 are followed, and one at depth 64 is
        // passed over with this node left as it was.
        if (depth >= kValueTextMaxDepth) return SkipNested(text, i);
        if (c == '[') {
          BecomeContainer(ValueKind::kArray);
          index = 0;
          mode = Mode::kArray;
        } else {
          stale.clear();
          // Taken before any member is read. If the node holds a and b and the text is {"a":1}, a
          // is struck off on reading and b is removed at the closing brace. Text that ends before
          // the brace removes nothing.
          for (const auto& [name, node] : members_) stale.insert(name);
          BecomeContainer(ValueKind::kObject);
          mode = Mode::kObject;
        }
        ++i;
        continue;
      }
      case ']':
        if (local && changed) *changed = true;
        return i + 1;
      case '}': {
        bool removed = false;
        for (const std::string& name : stale) {
          if (members_.count(name)) {
            RemoveChild(name);
            removed = true;
          }
        }
        if (removed) local = true;
        // The object's own listeners are told once, after its members are updated and the old ones
        // removed. Since local also carries changes from below, each enclosing object that closes
        // tells its listeners too.
        if (local) {
          if (!listeners_.empty()) NotifyListeners();
          if (changed) *changed = true;
        }
        return i + 1;
      }
      default:
        break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t next = 0;
      double value = 0.0;
      const bool ok = ReadNumberToken(text, i, &next, &value);
      if (mode == Mode::kArray) {
        // A token without a number sets nothing and takes no element.
        if (ok) {
          ZeloValueNode* element = ArrayChild(index, true);
          if (element && element->SetNumber(value)) local = true;
          ++index;
        }
        i = next;
        continue;
      }
      // A token without a usable number leaves the node unchanged but is still consumed.
      if (ok && SetNumber(value) && changed) *changed = true;
      return next;
    }
    // A character that starts no token is stepped over.
    ++i;
  }
}

ZeloValueNode* ZeloValueTreeRoot() {
  // Prepared once without the tree lock, so a caller that holds the lock
  // never waits on it here.
  std::call_once(gRootOnce, [] {
    auto* root = new ZeloValueNode();
    root->Child(std::string(), false);  // an empty object from the start
    gRoot = root;
  });
  return gRoot;
}

// Pair each call with UnlockValueTree on the same thread; ValueTreeLock does so for a scope.
void LockValueTree() {
  TreeMutex().lock();
}

void UnlockValueTree() {
  TreeMutex().unlock();
}

// Takes no lock itself, so the caller must hold it during the call and for as long as it uses the
// returned node. Missing object members are created when create is set; array elements never are.
ZeloValueNode* ZeloValueTreeFind(const std::string& path, bool create) {
  ZeloValueNode* node = ZeloValueTreeRoot();
  for (const std::string& piece : SplitString(path, "/")) {
    // Makes an unset node an object so that the path can continue through it. Without create it
    // stays unset, and the walk ends in the error branch.
    if (create && node->Kind() == ValueKind::kUnset) node->Child(std::string(), false);
    if (node->Kind() == ValueKind::kObject) {
      node = node->Child(piece, create);
      if (!node) return nullptr;
    } else if (node->Kind() == ValueKind::kArray) {
      size_t index = 0;
      const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), index);
      // The whole piece must be an index: "12" is accepted, "1x" gives null.
      if (result.ec != std::errc() || result.ptr != piece.data() + piece.size() || piece[0] == '+') {
        return nullptr;
      }
      node = node->ArrayChild(index, false);
      if (!node) return nullptr;
    } else {
      LogPrintf("Error: attempt to enter a bad place! '%s'\n", node->Name().c_str());
      return nullptr;
    }
  }
  return node;
}
