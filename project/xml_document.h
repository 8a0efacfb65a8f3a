#pragma once
// Our own small XML document over libxml2: exactly what the project conversion needs. Parsing
// follows the text's XML declaration (UTF-8 when it names no encoding), keeps no whitespace-only
// text, validates nothing and never loads anything from outside the text. Element texts are
// handed over in Windows-1252.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace velmora {

// Sets libxml2 up for the whole program. Parsing does it when needed; a program that parses on
// several threads calls it first, before they start.
void PrepareXmlParser();

// A text that does not parse. what() is the message to show: the parser's reason, the line
// number and the first 40 characters of that line, on three lines.
class XmlParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An element's text was read or set while the element holds something other than nothing or a
// single text (or CDATA) node.
class XmlContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node of an XmlDocument; valid while the document lives. A default one is null.
class XmlNode {
 public:
  XmlNode() = default;
  explicit operator bool() const { return node_ != nullptr; }

  bool HasChildNodes() const;
  // The first child element whose name equals name exactly (prefix included), or a null node.
  XmlNode FindChild(std::string_view name) const;
  // The element's text in Windows-1252 (characters the code page lacks become "?"). Throws
  // XmlContentError unless the element holds no child or exactly one text or CDATA node.
  std::string Text() const;
  // Replaces that content by one text node holding text (Windows-1252). Throws like Text.
  void SetText(std::string_view text);

 private:
  friend class XmlDocument;
  explicit XmlNode(_xmlNode* node) : node_(node) {}
  void RequireTextContent() const;
  _xmlNode* node_ = nullptr;
};

class XmlDocument {
 public:
  // Parses text; throws XmlParseError when it does not parse.
  static XmlDocument Parse(std::string_view text);

  XmlDocument(XmlDocument&&) noexcept = default;
  XmlDocument& operator=(XmlDocument&&) noexcept = default;
  ~XmlDocument() = default;

  // The root element's child nodes in document order.
  std::vector<XmlNode> RootChildNodes() const;
  // The root's first child element named name; an empty one is added at the end of the root's
  // children when there is none.
  XmlNode RootChildElement(std::string_view name);

  // Writes the whole document, unformatted, in the encoding its declaration names: UTF-8 when it
  // names none, and UTF-8 (declared so) in place of a 16- or 32-bit encoding. The bytes reach
  // sink piece by piece.
  void Serialize(const std::function<void(std::string_view)>& sink) const;
  std::string Serialize() const;

 private:
  struct FreeDoc {
    void operator()(_xmlDoc* doc) const;
  };
  explicit XmlDocument(_xmlDoc* doc) : doc_(doc) {}
  std::unique_ptr<_xmlDoc, FreeDoc> doc_;
};

}  // namespace velmora
