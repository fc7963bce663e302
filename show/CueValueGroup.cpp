/*
 * Builds a tree of parameter groups from a nested property list and answers questions about it by
 * walking the members depth first. Parsing puts subgroups and controllers into one member list,
 * and the summary entries refer to that list by index. Texts, change counts, ident searches and
 * passthrough state are then gathered recursively, with casts where IsGroup tells the two kinds
 * apart. Members are raw pointers: controllers must outlive the group, subgroups are held by the
 * group itself.
 */
#include "show/CueValueGroup.h"

#include <cstring>

#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"

namespace zelo {

namespace {

// Splits a summary entry: entry % 4096 is the member index, entry / 4096 the index into
// kSeparators. The list text 3002 means member 2 followed by separator 3, a space, and is stored
// as 2 + 3 x 4096 = 12290.
constexpr uint32_t kSummaryMemberMask = 4096;  // entries are member + separator x 4096
const char* const kSeparators[] = {"", ",", ".", " ", "(", ")"};

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::Type::Dictionary:
      return "NSDictionary";
    case Value::Type::String:
      return "NSString";
    case Value::Type::Data:
      return "NSData";
    case Value::Type::Null:
      return "nil";
    default:
      return "NSNumber";
  }
}

}  // namespace

CueValueGroup::~CueValueGroup() = default;

void CueValueGroup::initWithPropertyList(const Value& list, const ControllerLookup& controllers, bool hide) {
  const Array* items = list.asArray();
  if (!items) {
    LogPrintf("Error: CueValueGroup::initWithPropertyList supplied with %s\n", typeName(list));
    return;
  }
  nested = depth > 1;
  // Searched before anything is added, so a marker at the end of the list also hides the entries
  // before it. hide is passed by value: it reaches the subgroups below, not the parent's other
  // members.
  for (const Value& item : *items) {
    if (const std::string* s = item.asString(); s && *s == ".Hidden") hide = true;
  }
  hidden = hide;
  for (const Value& item : *items) {
    if (item.isDictionary()) {
      CueValueController* c = controllers ? controllers(ValueInt32(item["ID"], -1)) : nullptr;
      // A parameter without a controller takes no place in members, so summary indexes count added
      // members, not list positions.
      if (!c) continue;
      c->ApplyGroupProperties(hide);
      AddMember(c);
      if (c->controlIdent >= 0) filter.Set(static_cast<uint32_t>(c->controlIdent));
    } else if (item.isArray()) {
      auto group = std::make_unique<CueValueGroup>();
      CueValueGroup* g = group.get();
      subgroups_.push_back(std::move(group));
      // Added before it is filled, because AddMember sets g->depth and the nested call reads it at
      // its start. The subgroup's filter is complete only after that call, hence the merge comes
      // last.
      AddMember(g);
      g->initWithPropertyList(item, controllers, hide);
      filter |= g->filter;
    } else if (const std::string* s = item.asString()) {
      if (s->rfind(".Summary", 0) == 0) {
        summary.clear();
        size_t at = s->find(',');
        while (at != std::string::npos) {
          const size_t next = s->find(',', at + 1);
          const std::string entry = s->substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
          // A text without a number counts as member 0, and negative numbers are dropped. The
          // index is not checked here, since members later in the list may still be added; the
          // readers check it.
          const int32_t m = TextInt32(entry).value_or(0);
          if (m >= 0 && m < 1000) {
            summary.push_back(static_cast<uint32_t>(m));
          } else if (m >= 1000) {
            summary.push_back(static_cast<uint32_t>(m % 1000) + static_cast<uint32_t>(m / 1000) * kSummaryMemberMask);
          }
          at = next;
        }
      } else if (!s->empty() && (*s)[0] == '.') {
        // markers without meaning here
      } else {
        name = *s;
      }
    }
  }
  initialised = true;
  propertyList = list;
}

void CueValueGroup::AddMember(DParamInfo* member) {
  if (!member) return;
  members.push_back(member);
  member->depth = depth + 1;
}

DParamInfo* CueValueGroup::ChildAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= members.size()) return nullptr;
  return members[static_cast<size_t>(index)];
}

uint32_t CueValueGroup::summaryChangeSum() const {
  uint32_t sum = 0;
  for (uint32_t entry : summary) {
    const uint32_t index = entry % kSummaryMemberMask;
    if (index < members.size()) sum += members[index]->changeCount;
  }
  return sum;
}

// Returns null without a summary, otherwise the member texts joined in summary order. Entries 0
// and 2001 give member 0's text, member 1's text and a full stop. The pointer refers to valueText,
// so a later rebuild changes what it shows.
const std::string* CueValueGroup::ValueText() {
  if (summary.empty()) return nullptr;
  const uint32_t sum = summaryChangeSum();
  if (valueText && sum == changeCount) return &*valueText;
  changeCount = sum;
  std::string text;
  for (uint32_t entry : summary) {
    const uint32_t index = entry % kSummaryMemberMask;
    if (index >= members.size()) continue;
    if (const std::string* member = members[index]->ValueText()) text += *member;
    const uint32_t separator = entry / kSummaryMemberMask;
    if (separator >= 1 && separator <= 5) text += kSeparators[separator];
  }
  valueText = std::move(text);
  return &*valueText;
}

bool CueValueGroup::RefreshSummary() {
  if (!refreshSummary) return false;
  const uint32_t sum = summaryChangeSum();
  const bool changed = sum != changeCount;
  changeCount = sum;
  return changed;
}

int CueValueGroup::CountValues(bool valuesOnly) {
  int n = valuesOnly ? 0 : 1;
  for (DParamInfo* m : members) n += m->CountValues(valuesOnly);
  return n;
}

void CueValueGroup::DebugPrint(int indent) const {
  LogPrintf("%sCVG (%d) %s: %d members\n", DebugIndent(indent).c_str(), int(hidden), name.c_str(),
            int(members.size()));
  for (DParamInfo* m : members) m->DebugPrint(indent + 1);
}

uint32_t CueValueGroup::MatchID(uint32_t ident) const {
  if (ident == 0) return 0;
  for (DParamInfo* m : members) {
    if (uint32_t found = m->MatchID(ident)) return found;
  }
  return 0;
}

uint32_t CueValueGroup::IDForIdent(uint32_t cls) const {
  if (cls == 0) return 0;
  for (DParamInfo* m : members) {
    if (uint32_t found = m->IDForIdent(cls)) return found;
  }
  return 0;
}

// The found flag is shared by the whole recursion: when p is the last controller of a subgroup,
// the search goes on in the parent and returns the next controller there. Entering with *found
// already true gives the first controller of the tree. If p is the last one, the result is null
// and *found is true.
CueValueController* CueValueGroup::NextParam(const CueValueController* p, bool* found) const {
  bool local = false;
  bool& seen = found ? *found : local;
  for (DParamInfo* m : members) {
    if (m->IsGroup()) {
      if (CueValueController* next = static_cast<CueValueGroup*>(m)->NextParam(p, &seen)) return next;
      continue;
    }
    auto* c = static_cast<CueValueController*>(m);
    if (seen) return c;
    if (c == p) seen = true;
  }
  return nullptr;
}

bool CueValueGroup::PassthroughSummary(bool live, bool* any) {
  allPassthrough = true;
  anyPassthrough = false;
  passthroughLive = live;
  // There is no early exit, because SetPassthrough has to reach each addressed parameter. A group
  // without addressed parameters answers true and leaves *any as it was.
  for (DParamInfo* m : members) {
    if (m->IsGroup()) {
      bool subAny = false;
      if (!static_cast<CueValueGroup*>(m)->PassthroughSummary(live, &subAny)) allPassthrough = false;
      if (subAny) anyPassthrough = true;
      continue;
    }
    auto* c = static_cast<CueValueController*>(m);
    if (!c->hasDmxAddress) continue;
    if (c->SetPassthrough(live)) {
      anyPassthrough = true;
    } else {
      allPassthrough = false;
    }
  }
  if (any) *any = *any || anyPassthrough;
  return allPassthrough;
}

}  // namespace zelo
