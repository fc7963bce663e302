#pragma once
// A named group of a fixture's parameter tree, as the value editors show it:
// members (subgroups and parameter controllers), an optional one-line
// summary built from chosen members' texts, the set of control idents below
// it, and the passthrough state of its parameters. A group owns its
// subgroups; the controllers belong to the fixture cell.
#include <functional>
#include <memory>
#include <vector>

#include "show/CueValueController.h"

namespace zelo {

class CueValueGroup final : public DParamInfo {
 public:
  CueValueGroup() = default;
  ~CueValueGroup() override;

  // The fixture's controller for a control ident, or null.
  using ControllerLookup = std::function<CueValueController*(int32_t ident)>;
  // Fills the group from a "Parameters" list: dictionaries are parameters
  // (by "ID"), arrays subgroups, ".Summary,…" the summary, ".Hidden" hides
  // all below, other "." strings nothing, other strings the name.
  void initWithPropertyList(const Value& list, const ControllerLookup& controllers, bool hide);
  void AddMember(DParamInfo* member);
  // The controller after p in tree order (depth first), or null.
  CueValueController* NextParam(const CueValueController* p, bool* found) const;
  // Hands the live value to every parameter below; returns whether all
  // addressed parameters pass through, or's *any with whether one does.
  bool PassthroughSummary(bool live, bool* any);

  int ChildCount() const override { return static_cast<int>(members.size()); }
  DParamInfo* ChildAt(int index) const override;
  const std::string* ValueText() override;
  bool RefreshSummary() override;
  int CountValues(bool valuesOnly) override;
  bool IsGroup() const override { return true; }
  void DebugPrint(int indent) const override;
  uint32_t MatchID(uint32_t ident) const override;
  uint32_t IDForIdent(uint32_t valueClass) const override;

  std::vector<DParamInfo*> members;  // list order; subgroups are owned below
  std::vector<uint32_t> summary;     // member index + separator x 4096
  Value propertyList;
  DFuncFilter filter;
  bool refreshSummary = false;
  bool allPassthrough = false;
  bool anyPassthrough = false;
  bool passthroughLive = false;

 private:
  uint32_t summaryChangeSum() const;
  std::vector<std::unique_ptr<CueValueGroup>> subgroups_;
};

}  // namespace zelo
