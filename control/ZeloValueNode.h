#pragma once
// One node of a value tree: a number, a text, an object of named children or
// an array of indexed children, with listeners told when its value changes,
// and a text form that is written and parsed. The process-wide status and
// settings tree ("status/layers", "media", "preferences", ...) is made of
// these, and so are the payloads of player-sync packets and the object model
// of the remote-access server.
//
// Nodes have no lock: a node and its subtree belong to one thread at a time.
// The process-wide tree is guarded by LockValueTree / UnlockValueTree.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control/ZeloBaseObject.h"

enum class ValueKind : int32_t { kUnset = -1, kNumber = 0, kString = 1, kObject = 2, kArray = 3 };

enum ValueListenerKind : int32_t {
  kListenInt32 = 0,   // int32_t at the target: the number truncated, low 32 bits
  kListenUInt64 = 1,  // uint64_t
  kListenFloat = 2,   // float
  kListenDouble = 3,  // double
  kListenObject = 4,  // a ZeloBaseObject whose UpdateMessage gets the node
};

struct ValueListener {
  void* target = nullptr;
  int32_t kind = kListenDouble;
};

// Nesting deeper than this in a parsed text is skipped, not followed.
inline constexpr int kValueTextMaxDepth = 64;

class ZeloValueNode : public ZeloBaseObject {
 public:
  ZeloValueNode();
  explicit ZeloValueNode(const std::string& name);
  ~ZeloValueNode() override;

  void Log(const std::string& message) const override;
  // The text form: level >= 0 pretty (four spaces a level), negative compact.
  virtual std::string ToText(int level) const;
  std::string CompactText() const { return ToText(-1); }
  // "ZeloValueNode '<name>'\n".
  std::string ShortDescription() const;

  ValueKind Kind() const { return kind_; }
  int32_t ChangeCount() const { return changeCount_; }
  const std::string& Text() const { return text_; }
  double Number() const { return number_; }
  ZeloValueNode* Parent() const { return parent_; }
  const std::map<std::string, ZeloValueNode*>& Members() const { return members_; }
  const std::vector<ZeloValueNode*>& Elements() const { return elements_; }
  size_t ListenerCount() const { return listeners_.size(); }

  // Number, unset and string nodes only; true when the value changed.
  bool SetNumber(double value);
  bool SetString(const std::string& text);
  // An unset node becomes an empty object first (even without create).
  ZeloValueNode* Child(const std::string& name, bool create);
  // Object nodes only; takes over the caller's reference. False (the
  // reference still the caller's) when the node is not an object or none.
  bool SetChild(const std::string& name, ZeloValueNode* node);
  void RemoveChild(const std::string& name);
  // An unset node becomes an array first; takes over the caller's reference.
  // False (the reference still the caller's) for other kinds or none.
  bool Append(ZeloValueNode* node);
  // Array nodes only; with create, index == count appends a new node.
  ZeloValueNode* ArrayChild(size_t index, bool create);
  void Clear();

  void AddListener(ValueListener listener);
  void NotifyListeners();

  // "%f" for a number, the text for a string, else "".
  std::string ValueString() const;
  static std::string DisplayString(const ZeloValueNode* node);
  // "[a,b]" for an object, the element count for an array, else "".
  std::string ListChildNames() const;
  // Ancestor names joined by "/", up to the first unnamed ancestor.
  std::string Path() const;

  // Reads the text form into the node; returns the characters consumed. The
  // changed flag is set (never cleared) when anything changed.
  size_t Parse(std::string_view text, bool* changed = nullptr);

 protected:
  explicit ZeloValueNode(int32_t typeCode, const std::string& name);

 private:
  size_t ParseFrom(std::string_view text, size_t pos, bool* changed, int depth);
  void BecomeContainer(ValueKind kind);

  ValueKind kind_ = ValueKind::kUnset;
  int32_t changeCount_ = 0;
  std::string text_;
  double number_ = 0.0;
  std::map<std::string, ZeloValueNode*> members_;
  std::vector<ZeloValueNode*> elements_;
  ZeloValueNode* parent_ = nullptr;
  std::vector<ValueListener> listeners_;
};

// A program control node (type code 2): a value node with nothing added.
class ZeloProgramControl : public ZeloValueNode {
 public:
  ZeloProgramControl() : ZeloValueNode(kZeloTypeProgramControl, std::string()) {}
};

// The number as the text form writes it: integral values as integers, others
// in six decimals with the trailing zeros cut.
std::string FormatValueNumber(double value);
// A string between double quotes with '"' and '\' escaped by a backslash.
std::string QuoteValueText(const std::string& text);

// ---- The process-wide tree ----
// The root (unnamed, an object from its first use on).
ZeloValueNode* ZeloValueTreeRoot();
void LockValueTree();
void UnlockValueTree();
// Walks from the root along a "/"-separated path ("" is the root). Array
// members are addressed by decimal index.
ZeloValueNode* ZeloValueTreeFind(const std::string& path, bool create);

// A scope holding the tree lock.
class ValueTreeLock {
 public:
  ValueTreeLock() { LockValueTree(); }
  ~ValueTreeLock() { UnlockValueTree(); }
  ValueTreeLock(const ValueTreeLock&) = delete;
  ValueTreeLock& operator=(const ValueTreeLock&) = delete;
};
