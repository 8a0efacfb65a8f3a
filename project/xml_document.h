#pragma once
// Our own small XML document: exactly what the project conversion needs. libxml2 reads the text
// (it checks it, decodes the encoding the declaration names, UTF-8 when it names none, and gives
// the parse error); its events build a compact tree of our own, one arena per document, which we
// write out again ourselves. Parsing keeps no whitespace-only text, validates nothing and never
// loads anything from outside the text. Element texts are handed over in Windows-1252. A
// document is used by one thread at a time; documents on different threads share nothing.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/byte_buffer.h"

namespace velmora {

// Sets libxml2 up for the whole program. Parsing does it when needed; a program that parses on
// several threads calls it first, before they start.
void PrepareXmlParser();

// A text that does not parse. what() is the message to show: the parser's reason, the line
// number and the first 40 characters of that line, on three lines.
// line() and column() say where the parser stopped (from 1; 0 when it does not say).
class XmlParseError : public std::runtime_error {
 public:
  explicit XmlParseError(const std::string& what, int line = 0, int column = 0)
      : std::runtime_error(what), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// A line of a text that does not parse, as its error message shows it: at most its first 40
// characters, in Windows-1252, decoded from encoding (the one the parser read the text in; UTF-8
// when empty). A line that does not decode, or one in an encoding that does not keep ASCII as it
// is (EBCDIC, UCS-2, UTF-7), is shown as its first 40 bytes.
std::string ParseErrorSource(std::string_view line, const std::string& encoding);

// The text could not be read to its end for a reason of the machine's, not of the text: memory
// ran short or the parser stopped. Never a refusal: the file must not be taken as read.
class XmlStoppedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An element's text was read or set while the element holds something other than nothing or a
// single text (or CDATA) node.
class XmlContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace xml_detail {
struct Tree;
struct NodeAccess;
}  // namespace xml_detail

// A node of an XmlDocument; valid while the document lives. A default one is null.
class XmlNode {
 public:
  XmlNode() = default;
  explicit operator bool() const { return tree_ != nullptr; }

  bool HasChildNodes() const;
  // The first child element whose name equals name exactly (prefix included), or a null node.
  XmlNode FindChild(std::string_view name) const;
  // The element's text in Windows-1252 (characters the code page lacks become "?"). Throws
  // XmlContentError unless the element holds no child or exactly one text or CDATA node.
  std::string Text() const;
  // Replaces that content by one text node holding text (Windows-1252). Throws like Text.
  void SetText(std::string_view text);
  // The node after this one in its parent, or a null node.
  XmlNode NextSibling() const;
  // Whether it is an element named name exactly (prefix included).
  bool IsElement(std::string_view name) const;
  // An element's name (prefix included), in Windows-1252; empty for any other node.
  std::string Name() const;

 private:
  friend class XmlDocument;
  friend struct xml_detail::NodeAccess;
  XmlNode(xml_detail::Tree* tree, uint32_t index) : tree_(tree), index_(index) {}
  void RequireTextContent() const;
  xml_detail::Tree* tree_ = nullptr;
  uint32_t index_ = 0;
};

// The bounds below refuse a text as damaged, with a message in the form of a parse error (the
// reason, the line the parser was in, the start of that line): the file is refused and the batch
// goes on, as for a text that does not parse.

// The most nodes, attributes and namespace declarations one document may hold: about 1 GiB of
// tree. The largest maps seen hold some 2 million.
constexpr uint32_t kMaxDocumentItems = uint32_t{1} << 25;

// The most different names (of elements, attributes, namespace prefixes, entities and
// processing instructions) one document may hold. Maps use a few dozen. libxml2 2.9's time grows
// with the square of their number past some hundred thousand: 2^18 names take it about a second,
// 2^19 five, a million twenty.
constexpr std::size_t kMaxDocumentNames = std::size_t{1} << 18;

// The most levels of elements one document may nest, the root's included. Maps nest four.
constexpr std::size_t kMaxElementDepth = 1024;

// How much the references to a document's internal entities may cost: each time the parser looks
// an entity up (for a reference in the text or in an attribute value, or one in the content of
// another entity as it reads that), the length of its text and 20 bytes. Maps declare no
// entities; a billion laughs would take the parser minutes and gigabytes.
constexpr uint64_t kMaxEntityWork = uint64_t{1} << 20;

// How much attribute checking a document may cost the parser, which compares each attribute of a
// tag with every one before it: the squares of the tags' numbers of attributes and namespace
// declarations may add up to at most this (one tag of 65536, or 42 of 10000; about a second of
// parsing). Maps hold hardly any attributes.
constexpr uint64_t kMaxAttributeWork = uint64_t{1} << 32;

// Throws XmlParseError when the tags of text hold more attributes and namespace declarations
// than kMaxAttributeWork allows, counted by their '=' outside quotes (comments, CDATA sections
// and processing instructions are passed over). Parse checks this before the parser sees the text.
void CheckTagSizes(std::string_view text);

// A text handed to the parser piece by piece (XmlDocument::Stream), never held whole.
class XmlTextSource {
 public:
  virtual ~XmlTextSource() = default;
  // The text's next bytes, at most size of them, into to; 0 at its end.
  virtual std::size_t Read(char* to, std::size_t size) = 0;
  // The first most bytes of line n (from 1) of the text, all of it when shorter, lines split at
  // LF, CR LF and a lone CR; empty past the text's last line. Asked only for a message, for a
  // line already read.
  virtual std::string Line(int64_t n, std::size_t most) = 0;
};

// Where a child of the root stands: which of the root's child elements it is (from 1; 0 for a
// node that is no element), the root's name (Windows-1252), and the line (from 1) that its first
// child element named as XmlRootVisitor::Located says ends its start tag on (0: it has none).
struct XmlChildPlace {
  int64_t element = 0;
  std::string root;
  int64_t located_line = 0;
};

// What reads a document root child by root child as it is parsed (XmlDocument::Stream).
class XmlRootVisitor {
 public:
  virtual ~XmlRootVisitor() = default;
  // A child node of the root, whole, before it is written: its texts may be read and set. The
  // node is forgotten once written. What the visitor throws stops the parse.
  virtual void Child(XmlNode child, const XmlChildPlace& place) = 0;
  // The name of the root children's child elements whose lines place tells (empty: none).
  virtual std::string Located() const { return {}; }
  // Once the root's last child has been met: the name of an element to add as the root's last
  // child (empty: none), which is then handed to Added, empty, before it is written.
  virtual std::string AddedAtEnd() = 0;
  virtual void Added(XmlNode element) = 0;
};

// What may run a part of a document's reading on a thread of its own beside the caller's.
class XmlThreads {
 public:
  virtual ~XmlThreads() = default;
  // Starts job on a thread of its own into *thread when one is to be had; false otherwise.
  virtual bool Start(std::thread* thread, std::function<void()> job) = 0;
};

class XmlDocument {
 public:
  // Parses text as Parse does, and writes the document as Serialize would write it, root child by
  // root child as the parser hands them over: each is handed to visitor, written to sink and
  // forgotten, so the memory held follows the biggest child, not the document. Throws what Parse
  // throws; the bytes sink was given are then not a document. What writing met (an encoding the
  // document cannot be written in, what sink threw) does not stop the parse: it is returned, and
  // sink gets nothing more.
  static std::exception_ptr Stream(std::string_view text, XmlRootVisitor& visitor,
                                   const std::function<void(std::string_view)>& sink,
                                   uint32_t max_items = kMaxDocumentItems);
  // The same for a text read from source as the parser asks for it, held only in pieces. Its tag
  // sizes are not checked (CheckTagSizes): the caller checks them first when the text may hold
  // more '=' than kMaxAttributeWork allows in one tag.
  // The root's children are written on a thread of their own when threads gives one.
  static std::exception_ptr Stream(XmlTextSource& source, XmlRootVisitor& visitor,
                                   const std::function<void(std::string_view)>& sink,
                                   uint32_t max_items = kMaxDocumentItems,
                                   XmlThreads* threads = nullptr);

  // Parses text; throws XmlParseError when it does not parse or holds more than max_items, more
  // names or attributes than allowed above, XmlStoppedError when it could not be read to its end
  // or memory ran short (std::bad_alloc when our own tree's did). spare is a big buffer given up
  // (one the text was made from), whose memory, already in use, is taken where it serves. The
  // work on several threads keeps to threads' share.
  static XmlDocument Parse(std::string_view text, uint32_t max_items = kMaxDocumentItems,
                           ByteBuffer spare = ByteBuffer(), ThreadShare threads = ThreadShare());

  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  // The root element's child nodes in document order.
  std::vector<XmlNode> RootChildNodes() const;
  // Every step-th of them from the first: where ranges of step children begin, for a big root
  // without a list of all its children.
  std::vector<XmlNode> RootChildSteps(std::size_t step) const;
  // The root's first child element named name; an empty one is added at the end of the root's
  // children when there is none.
  XmlNode RootChildElement(std::string_view name);

  // Writes the whole document, unformatted, in the encoding its declaration names: UTF-8 when it
  // names none, and UTF-8 (declared so) in place of a 16- or 32-bit encoding. The bytes reach
  // sink piece by piece. A big root's children are written on threads' share.
  void Serialize(const std::function<void(std::string_view)>& sink,
                 ThreadShare threads = ThreadShare()) const;
  std::string Serialize() const;

 private:
  explicit XmlDocument(std::unique_ptr<xml_detail::Tree> tree);
  std::unique_ptr<xml_detail::Tree> tree_;
};

}  // namespace velmora
