#pragma once
// The document layer as it was first written: libxml2 builds its own tree and writes it. It stays
// only as the reference the shipped layer (project/xml_document) is held against, in the tests
// and in a fuzz target: on every text both must refuse alike, with the same message, or write the
// same bytes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "project/xml_document.h"

struct _xmlNode;
struct _xmlDoc;

namespace velmora::reference {

class TreeNode {
 public:
  TreeNode() = default;
  explicit operator bool() const { return node_ != nullptr; }

  bool HasChildNodes() const;
  TreeNode FindChild(std::string_view name) const;
  std::string Text() const;
  void SetText(std::string_view text);

 private:
  friend class TreeDocument;
  explicit TreeNode(_xmlNode* node) : node_(node) {}
  void RequireTextContent() const;
  _xmlNode* node_ = nullptr;
};

// Throws XmlParseError for a text that does not parse and XmlStoppedError when the parse stopped
// for another reason, like the shipped layer.
class TreeDocument {
 public:
  static TreeDocument Parse(std::string_view text);

  TreeDocument(TreeDocument&&) noexcept = default;
  TreeDocument& operator=(TreeDocument&&) noexcept = default;
  ~TreeDocument() = default;

  std::vector<TreeNode> RootChildNodes() const;
  TreeNode RootChildElement(std::string_view name);

  void Serialize(const std::function<void(std::string_view)>& sink) const;
  std::string Serialize() const;

 private:
  struct FreeDoc {
    void operator()(_xmlDoc* doc) const;
  };
  explicit TreeDocument(_xmlDoc* doc) : doc_(doc) {}
  std::unique_ptr<_xmlDoc, FreeDoc> doc_;
};

}  // namespace velmora::reference
