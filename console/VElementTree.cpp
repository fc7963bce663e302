/*
 * Parses XML into a tree of nodes that own their text, and answers queries about compound devices
 * from it. A tree loads its bytes, lets pugixml parse them, and FindRoot has VElementNode::Build
 * copy the result recursively. The device queries first call LoadCompoundDevices, which keeps the
 * root of the support-folder file in a shared static, then walk that root's children by index.
 */
#include "console/VElementTree.h"

#include <fstream>
#include <iterator>

#include "core/MacRomanFromUtf8.h"
#include "core/StringPaths.h"

namespace {

constexpr const char* kCompoundDevicesFile = "Compound Devices.xml";

// Null or unconvertible text gives an empty string.
VStr255 roman(const char* utf8) {
  VStr255 s;
  if (auto r = Utf8ToMacRoman(utf8 ? utf8 : "")) s.Assign(r->data(), static_cast<int>(r->size()));
  return s;
}

bool same(const VStr255& a, std::string_view b) {
  return CompareTextNoCase(a.Chars(), reinterpret_cast<const uint8_t*>(b.data()), a.Length(),
                           int(b.size())) == 0;
}

bool sameText(const VStr255& a, const VStr255& b) {
  return CompareTextNoCase(a.Chars(), b.Chars(), a.Length(), b.Length()) == 0;
}

// Whether the start tag at `offset` (its name) ends with "/>".
bool writtenEmpty(std::string_view source, ptrdiff_t offset) {
  if (offset < 0 || size_t(offset) >= source.size()) return false;
  char quote = 0;
  // A '>' inside a quoted attribute value does not end the tag, so quotes are tracked: in <a
  // b="x>y"/> only the last '>' counts.
  for (size_t i = size_t(offset); i < source.size(); ++i) {
    const char c = source[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i > 0 && source[i - 1] == '/';
    }
  }
  return false;
}

RefPtr<VElementNode>& compoundRoot() {
  static RefPtr<VElementNode> root;
  return root;
}

}  // namespace

// Text becomes a child node whose name is the text itself, so <Name>Par</Name> is a node "Name"
// with a child named "Par". Comments and processing instructions are left out.
RefPtr<VElementNode> VElementNode::Build(const pugi::xml_node& node, std::string_view source) {
  auto n = RefPtr<VElementNode>(new VElementNode);
  if (node.type() == pugi::node_element) {
    n->name_ = roman(node.name());
    if (!writtenEmpty(source, node.offset_debug()))
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        n->AddAttribute(roman(a.name()), roman(a.value()));
  } else {
    n->name_ = VStr255(node);
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element || c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      n->children_.push_back(Build(c, source));
  return n;
}

// Gives a null pointer past the end, so callers that dereference the result must stay below
// ChildCount.
RefPtr<VElementNode> VElementNode::Child(size_t i) const {
  return i < children_.size() ? children_[i] : RefPtr<VElementNode>();
}

VStr255 VElementNode::ChildName(size_t i) const {
  return i < children_.size() ? children_[i]->Name() : VStr255();
}

// The first match wins, since AddAttribute appends without looking for duplicates.
VStr255 VElementNode::Attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes_)
    if (same(key, name)) return value;
  return VStr255();
}

void VElementNode::AddAttribute(const VStr255& name, const VStr255& value) {
  attributes_.emplace_back(name, value);
}

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened leaves Ok() false
// and the root null.
VElementTree::VElementTree(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  parse();
}

VElementTree::VElementTree(const void* bytes, size_t length) {
  if (bytes && length)
    data_.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
  parse();
}

void VElementTree::parse() {
  // pugixml's defaults skip white-space-only text and load nothing external.
  if (!doc_.load_buffer(data_.data(), data_.size(), pugi::parse_default)) return;
  FindRoot();
}

// Needs data_ unchanged since parsing, because Build looks up node offsets in it; load_buffer
// works on its own copy and so leaves it alone. If there are several top-level elements, the last
// one becomes the root.
void VElementTree::FindRoot() {
  const std::string_view source(data_.data(), data_.size());
  for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element || std::string_view(n.name()) == "xml") continue;
    root_ = VElementNode::Build(n, source);
    ok_ = true;
  }
}

// Names come in file order with duplicates kept. Text nodes have no attributes, so they drop out
// here, as does a device written in the empty form.
std::vector<VStr255> CompoundDeviceNames(const VElementNode& root) {
  std::vector<VStr255> names;
  for (size_t i = 0; i < root.ChildCount(); ++i) {
    VStr255 name = root.Child(i)->Attribute("Name");
    if (name.Length()) names.push_back(name);
  }
  return names;
}

// Profiles are collected from every device whose name matches in any letter case. Field values are
// read from each field's first child, and field order does not matter. A profile without a name is
// left out, and an empty device name matches nothing.
std::vector<CompoundDeviceProfile> CompoundDeviceProfiles(const VElementNode& root, const VStr255& name) {
  std::vector<CompoundDeviceProfile> profiles;
  for (size_t d = 0; d < root.ChildCount(); ++d) {
    RefPtr<VElementNode> device = root.Child(d);
    const VStr255 deviceName = device->Attribute("Name");
    if (!deviceName.Length() || !sameText(deviceName, name)) continue;
    for (size_t p = 0; p < device->ChildCount(); ++p) {
      RefPtr<VElementNode> element = device->Child(p);
      if (!same(element->Name(), "Profile")) continue;
      CompoundDeviceProfile profile;
      // Both address sets stay empty here; the file supplies only the name and offsets.
      profile.addresses.Clear();
      profile.secondAddresses.Clear();
      for (size_t f = 0; f < element->ChildCount(); ++f) {
        RefPtr<VElementNode> field = element->Child(f);
        const VStr255 text = field->ChildName(0);
        if (same(field->Name(), "Name"))
          profile.profileName = text;
        else if (same(field->Name(), "ChannelOffset"))
          profile.channelOffset = text.ParseInt();
        else if (same(field->Name(), "OffsetX"))
          profile.offsetX = text.ParseInt();
        else if (same(field->Name(), "OffsetY"))
          profile.offsetY = text.ParseInt();
      }
      if (profile.profileName.Length()) profiles.push_back(profile);
    }
  }
  return profiles;
}

// After one success the root is kept for the life of the process, so later edits to the file are
// not seen. A file that fails to parse is tried again on the next call.
bool LoadCompoundDevices() {
  if (compoundRoot()) return true;
  auto path = zelo::PathFromFolderID(zelo::kFolderSupport, std::string(kCompoundDevicesFile), false, false);
  if (!path) return false;
  VElementTree tree{std::filesystem::path(*path)};
  // The nodes hold their own copies of the text, so the root can outlive this local tree and its
  // document.
  if (tree.Ok()) compoundRoot() = tree.Root();
  return bool(compoundRoot());
}

// An empty result can mean either that no file was loaded or that it names no devices.
std::vector<VStr255> GetCompoundDeviceNames() {
  return LoadCompoundDevices() ? CompoundDeviceNames(*compoundRoot()) : std::vector<VStr255>{};
}

bool HasCompoundDevice(const VStr255& name) {
  if (!LoadCompoundDevices()) return false;
  for (const VStr255& n : CompoundDeviceNames(*compoundRoot()))
    if (sameText(n, name)) return true;
  return false;
}

std::vector<CompoundDeviceProfile> GetCompoundDeviceProfiles(const VStr255& name) {
  return LoadCompoundDevices() ? CompoundDeviceProfiles(*compoundRoot(), name)
                               : std::vector<CompoundDeviceProfile>{};
}
