#pragma once
// What the patch and the fixture tree need of a fixture cell: its names, its
// place in the server tree, its server number and its backup links. The
// fixture cell implements it; the controller builds the cells through a
// hook and links them with these calls only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelo {

class FixtureNode {
 public:
  static constexpr int kShowControllerFixId = 42;

  virtual ~FixtureNode() = default;

  virtual std::string fixtureName() const = 0;
  virtual std::string fixtureNamePrefix() const = 0;
  virtual std::string parentName() const = 0;  // "" for a server
  virtual std::string primaryServerName() const = 0;
  virtual int zvFixId() const = 0;
  virtual uint32_t ipAddr() const = 0;
  virtual int64_t universe() const = 0;
  virtual int patchedZeloProfileType() const = 0;
  virtual void cleanup() {}
  virtual void incrementStatus() {}

  // The tree.
  bool isChild() const { return !parent_.expired(); }
  bool isParent() const { return !children_.empty(); }
  size_t numChildren() const { return children_.size(); }
  std::shared_ptr<FixtureNode> child(size_t index) const {
    return index < children_.size() ? children_[index] : nullptr;
  }
  virtual void addChildFixture(const std::shared_ptr<FixtureNode>& child, const std::shared_ptr<FixtureNode>& self) {
    children_.push_back(child);
    child->parent_ = self;
  }
  virtual void removeAllChildren() {
    for (auto& c : children_) c->parent_.reset();
    children_.clear();
  }
  // The children learn their server again (after a relink).
  virtual void introduceChildrenToParent(const std::shared_ptr<FixtureNode>& self) {
    for (auto& c : children_) c->parent_ = self;
  }

  // The 1-based server number, 0 before numbering.
  int fixIndex() const { return fixIndex_; }
  virtual void setFixIndex(int index) { fixIndex_ = index; }

 protected:
  std::vector<std::shared_ptr<FixtureNode>>& nodeChildren() { return children_; }
  const std::vector<std::shared_ptr<FixtureNode>>& nodeChildren() const { return children_; }
  std::shared_ptr<FixtureNode> parentNode() const { return parent_.lock(); }

 public:
  const std::vector<std::string>& backupServerNames() const { return backups_; }
  void clearBackupServerNames() { backups_.clear(); }
  void addBackupServerName(const std::string& name) { backups_.push_back(name); }

 private:
  std::weak_ptr<FixtureNode> parent_;
  std::vector<std::shared_ptr<FixtureNode>> children_;
  int fixIndex_ = 0;
  std::vector<std::string> backups_;
};

}  // namespace zelo
