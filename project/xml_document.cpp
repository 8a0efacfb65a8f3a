/*
 * Gives access to a parsed project as a tree of nodes kept in one indexed store, where a handle is
 * just the tree's pointer and a node's index. Handles read and change the shared tree directly, so
 * they hold only while the document's tree lives. Names and text are stored as UTF-8; text is
 * converted from and to Windows-1252 on the way in and out. An element's text sits either in the
 * element itself, with no child, or in a single child node, and the methods treat both forms
 * alike.
 */
#include "project/xml_document.h"

#include <libxml/tree.h>

#include "core/cp1252.h"
#include "project/xml_tree.h"

namespace velmora {

using xml_detail::Kind;
using xml_detail::kNone;
using xml_detail::Node;
using xml_detail::Slice;

void xml_detail::FreeDoc::operator()(_xmlDoc* doc) const {
  xmlFreeDoc(doc);
}

// A reference to a declared entity counts as having children (the entity's content), as in
// libxml2's tree, and has no text.
bool XmlNode::HasChildNodes() const {
  const Node& node = tree_->nodes[index_];
  return node.first != kNone || (node.kind == Kind::Element && node.text != nullptr) ||
         (node.kind == Kind::EntityRef && node.flag);
}

// Looks at direct children only and yields the first match, or an empty handle. The name is
// compared with the stored UTF-8 bytes unconverted, unlike what Name() returns.
XmlNode XmlNode::FindChild(std::string_view name) const {
  for (uint32_t child = tree_->nodes[index_].first; child != kNone;
       child = tree_->nodes[child].next) {
    const Node& node = tree_->nodes[child];
    if (node.kind == Kind::Element && tree_->Name(node.name) == name) return XmlNode(tree_, child);
  }
  return XmlNode();
}

void XmlNode::RequireTextContent() const {
  const Node& node = tree_->nodes[index_];
  const bool declared_reference = node.kind == Kind::EntityRef && node.flag;
  // No children passes: the text is then held in the element itself or there is none.
  if (node.first == kNone && !declared_reference) return;
  if (!declared_reference) {
    const Node& child = tree_->nodes[node.first];
    if (child.next == kNone && (child.kind == Kind::Text || child.kind == Kind::Cdata)) return;
  }
  throw XmlContentError("Element \"" + Utf8ToCp1252(tree_->Name(node.name)) +
                        "\" does not hold a single text node.");
}

std::string XmlNode::Text() const {
  RequireTextContent();
  const Node& node = tree_->nodes[index_];
  if (node.first == kNone && node.kind != Kind::Element) return {};
  const Node& holder = node.first == kNone ? node : tree_->nodes[node.first];
  return Utf8ToCp1252(std::string_view(holder.text == nullptr ? "" : holder.text, holder.size));
}

void XmlNode::SetText(std::string_view text) {
  // Checked before anything is stored, so a throw leaves the tree as it was.
  RequireTextContent();
  const Slice stored = tree_->arena.Store(Cp1252ToUtf8(text));
  Node child;
  child.kind = Kind::Text;
  child.Hold(stored);
  Node node = tree_->nodes[index_];
  // The old text's bytes stay in the arena until the end.
  if (node.first != kNone) {
    child.next = tree_->nodes[node.first].next;
    // Overwrites the child at its own index, so handles to it now see the new text; a CDATA child
    // becomes plain text.
    tree_->nodes.Set(node.first, child);
  } else if (node.kind == Kind::Element && index_ != tree_->root) {
    node.Hold(stored);
    tree_->nodes.Set(index_, node);
  } else {
    // The root gets a real child node, since the walks over its children start at its first link
    // and would miss text held inside it.
    tree_->nodes.SetFirst(index_, tree_->nodes.Add(child));
  }
}

bool XmlNode::IsElement(std::string_view name) const {
  const Node& node = tree_->nodes[index_];
  return node.kind == Kind::Element && tree_->Name(node.name) == name;
}

std::string XmlNode::Name() const {
  const Node& node = tree_->nodes[index_];
  return node.kind == Kind::Element ? Utf8ToCp1252(tree_->Name(node.name)) : std::string();
}

XmlNode XmlNode::NextSibling() const {
  const uint32_t next = tree_->nodes[index_].next;
  return next == kNone ? XmlNode() : XmlNode(tree_, next);
}

XmlDocument::XmlDocument(std::unique_ptr<xml_detail::Tree> tree) : tree_(std::move(tree)) {}
// Moving hands over the pointer and the tree stays where it is, so handles taken earlier remain
// usable.
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

std::vector<XmlNode> XmlDocument::RootChildNodes() const {
  std::vector<XmlNode> nodes;
  for (uint32_t child = tree_->nodes[tree_->root].first; child != kNone;
       child = tree_->nodes[child].next) {
    nodes.push_back(XmlNode(tree_.get(), child));
  }
  return nodes;
}

std::vector<XmlNode> XmlDocument::RootChildSteps(std::size_t step) const {
  std::vector<XmlNode> starts;
  std::size_t k = 0;
  for (uint32_t child = tree_->nodes[tree_->root].first; child != kNone;
       child = tree_->nodes[child].next, ++k) {
    // With step 2 and five children this takes those at 0, 2 and 4; step must not be 0.
    if (k % step == 0) starts.push_back(XmlNode(tree_.get(), child));
  }
  return starts;
}

XmlNode XmlDocument::RootChildElement(std::string_view name) {
  if (XmlNode found = XmlNode(tree_.get(), tree_->root).FindChild(name)) return found;
  Node element;
  element.kind = Kind::Element;
  element.name = tree_->Intern(name);
  const uint32_t index = tree_->nodes.Add(element);
  uint32_t last = kNone;
  for (uint32_t child = tree_->nodes[tree_->root].first; child != kNone;
       child = tree_->nodes[child].next) {
    last = child;
  }
  // With no children, last is still kNone here.
  tree_->Link(tree_->root, last, index);
  return XmlNode(tree_.get(), index);
}

}  // namespace velmora
