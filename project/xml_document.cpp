#include "project/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "core/cp1252.h"
#include "core/text.h"
#include "project/xml_cp1252.h"

namespace velmora {
namespace xml_detail {

constexpr uint32_t kNone = 0xFFFFFFFFu;

enum class Kind : uint8_t { Document, Element, Text, Cdata, Comment, Pi, EntityRef, Dtd };

// One node in 32 bytes. Children are a singly linked list; while the document is parsed the open
// elements keep their last child aside.
struct Node {
  const char* text = nullptr;  // Text, Cdata, Comment, Pi: the content, in UTF-8
  uint32_t size = 0;
  uint32_t name = 0;       // Element: its name as written; Pi: its target; EntityRef: the entity
  uint32_t extra = kNone;  // Element: its namespace declarations and attributes, if any
  uint32_t first = kNone;
  uint32_t next = kNone;
  Kind kind = Kind::Text;
  // Pi: whether it has a data part at all; EntityRef: whether the entity is declared (libxml2's
  // tree then shows the entity's content as the reference's children).
  bool flag = true;
};

struct Slice {
  const char* data = nullptr;
  uint32_t size = 0;
  std::string_view view() const { return {data, size}; }
};

struct NamespaceDecl {
  uint32_t prefix = kNone;  // kNone for the default namespace
  Slice uri;
};

struct Attribute {
  uint32_t name = 0;
  Slice value;
  // The parser hands over a value that held a reference with the references spelled out:
  // "&#38;" for an ampersand, "&name;" for a declared entity, which stays a reference.
  bool has_references = false;
};

struct Extra {
  uint32_t first_namespace = 0, namespaces = 0;
  uint32_t first_attribute = 0, attributes = 0;
};

// Items kept in fixed blocks: growing never moves what is stored, and never needs the old and
// the new copy at once.
template <typename T, unsigned kShift = 14>
class Blocks {
 public:
  uint32_t Add(const T& item) {
    if (size_ == UINT32_MAX) throw std::length_error("too many nodes");
    if ((size_ & kMask) == 0) blocks_.emplace_back(new T[kMask + 1]);
    blocks_.back()[size_ & kMask] = item;
    return size_++;
  }
  T& operator[](uint32_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](uint32_t i) const { return blocks_[i >> kShift][i & kMask]; }
  uint32_t size() const { return size_; }

 private:
  static constexpr uint32_t kMask = (1u << kShift) - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  uint32_t size_ = 0;
};

// Every text of a document, stored once, in big blocks freed all at once.
class Arena {
 public:
  // A copy of bytes, followed by a NUL.
  Slice Store(std::string_view bytes) {
    if (bytes.size() >= UINT32_MAX) throw std::length_error("text too long");
    const std::size_t need = bytes.size() + 1;
    if (need > left_) {
      const std::size_t block = need > kBlock / 4 ? need : kBlock;
      blocks_.emplace_back(new char[block]);
      pos_ = blocks_.back().get();
      left_ = block;
    }
    char* at = pos_;
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    at[bytes.size()] = '\0';
    pos_ += need;
    left_ -= need;
    return {at, static_cast<uint32_t>(bytes.size())};
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* pos_ = nullptr;
  std::size_t left_ = 0;
};

struct FreeDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

struct Tree {
  Tree() { nodes.Add(Node{nullptr, 0, 0, kNone, kNone, kNone, Kind::Document, true}); }

  uint32_t Intern(std::string_view name) {
    const auto found = name_ids.find(name);
    if (found != name_ids.end()) return found->second;
    const Slice stored = arena.Store(name);
    const auto id = static_cast<uint32_t>(names.size());
    names.push_back(stored);
    name_ids.emplace(stored.view(), id);
    return id;
  }
  std::string_view Name(uint32_t id) const { return names[id].view(); }

  // Appends child to parent's children, whose last child is last (kNone when none).
  void Link(uint32_t parent, uint32_t last, uint32_t child) {
    if (last == kNone) {
      nodes[parent].first = child;
    } else {
      nodes[last].next = child;
    }
  }

  Blocks<Node> nodes;  // nodes[0] is the document
  std::vector<Extra> extras;
  std::vector<NamespaceDecl> namespaces;
  std::vector<Attribute> attributes;
  std::vector<Slice> names;
  std::unordered_map<std::string_view, uint32_t> name_ids;
  Arena arena;

  uint32_t root = kNone;
  std::string version = "1.0";
  std::string encoding;  // as the declaration names it; empty when it names none
  bool has_encoding = false;
  int standalone = -1;
  // Only a document with a DOCTYPE keeps libxml2's document: it holds the declarations, which
  // libxml2 writes out itself.
  std::unique_ptr<xmlDoc, FreeDoc> dtd_holder;
};

}  // namespace xml_detail

namespace {

using xml_detail::Attribute;
using xml_detail::Extra;
using xml_detail::Kind;
using xml_detail::kNone;
using xml_detail::NamespaceDecl;
using xml_detail::Node;
using xml_detail::Slice;
using xml_detail::Tree;

// No network, no DTD loading, no entity substitution, no validation; whitespace-only text is
// dropped (the parser leaves some of it, see Builder::Settle); errors are collected, not printed.
constexpr int kParseOptions =
    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr std::size_t kSourceExcerpt = 40;

// Nothing outside the text is ever read, whatever the document asks for.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    RegisterCp1252Encoding();
    xmlSetExternalEntityLoader(&RefuseExternalEntity);
  });
}

void IgnoreGenericError(void*, const char*, ...) {}

// Keeps libxml2's messages that bypass the parser's handler (the encoders' ones) off stderr
// while a document is parsed or written; an out-of-memory report among them is kept. libxml2
// keeps these handlers per thread.
class QuietErrors {
 public:
  explicit QuietErrors(bool* out_of_memory = nullptr)
      : func_(xmlGenericError),
        context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
    xmlSetStructuredErrorFunc(out_of_memory, &Note);
  }
  ~QuietErrors() {
    xmlSetGenericErrorFunc(context_, func_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  static void Note(void* out_of_memory, xmlErrorPtr error) {
    if (out_of_memory != nullptr && error != nullptr && error->code == XML_ERR_NO_MEMORY) {
      *static_cast<bool*>(out_of_memory) = true;
    }
  }
  xmlGenericErrorFunc func_;
  void* context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

struct ParseErrors {
  // The first fatal error explains the failure; the first lesser one is kept for a failure that
  // has none.
  bool have_fatal = false;
  bool have_other = false;
  std::string fatal_reason, other_reason;
  int fatal_line = 0, other_line = 0;
  // The encoding the parser read the text in when the error came (empty: UTF-8).
  std::string fatal_encoding, other_encoding;
  bool out_of_memory = false;
};

// The encoding the parser converts its input from at the moment; empty while it reads UTF-8.
std::string InputEncoding(xmlParserCtxtPtr parser) {
  const xmlParserInputPtr input = parser->input;
  if (input == nullptr || input->buf == nullptr || input->buf->encoder == nullptr ||
      input->buf->encoder->name == nullptr) {
    return {};
  }
  return input->buf->encoder->name;
}

// The first count characters of a UTF-8 text (all of it when it is shorter); false when a byte
// among them is not valid UTF-8.
bool Utf8Prefix(std::string_view text, std::size_t count, std::string_view* prefix) {
  uint32_t cp = 0;
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const std::size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  *prefix = text.substr(0, i);
  return true;
}

// text in encoding as UTF-8; false when it does not convert whole.
bool ConvertToUtf8(std::string_view text, const std::string& encoding, std::string* utf8) {
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) return false;
  xmlBufferPtr in = xmlBufferCreateSize(text.size() + 1);
  xmlBufferPtr out = xmlBufferCreateSize(4 * text.size() + 16);
  bool whole = false;
  if (in != nullptr && out != nullptr &&
      xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(text.data()),
                   static_cast<int>(text.size())) == 0) {
    whole = xmlCharEncInFunc(handler, out, in) >= 0 && xmlBufferLength(in) == 0;
    if (whole) {
      utf8->assign(reinterpret_cast<const char*>(xmlBufferContent(out)),
                   static_cast<std::size_t>(xmlBufferLength(out)));
    }
  }
  if (in != nullptr) xmlBufferFree(in);
  if (out != nullptr) xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return whole;
}

// The start of a line in encoding, at least its first count characters where it has them, as
// UTF-8; false when it does not decode, or encoding is not one to decode it in. Only the start is
// converted, however long the line: no encoding takes more than four bytes a character, and a start
// cut inside a character is tried again a byte shorter.
bool DecodeStartToUtf8(std::string_view line, const std::string& encoding, std::size_t count,
                       std::string* utf8) {
  if (encoding.empty() || SameText(encoding, "UTF-8")) {
    std::string_view prefix;
    if (!Utf8Prefix(line, count, &prefix)) return false;
    utf8->assign(prefix);
    return true;
  }
  // A line is taken as its characters only in an encoding that keeps ASCII as it is: in one
  // that does not (EBCDIC, UCS-2, UTF-7), the line where the parser stopped is most often still
  // the declaration, in ASCII, or was split inside a character.
  std::string probe;
  for (char c = ' '; c <= '~'; ++c) probe += c;
  std::string probed;
  if (!ConvertToUtf8(probe, encoding, &probed) || probed != probe) return false;
  const std::size_t most = 4 * count + 4;
  if (line.size() <= most) return ConvertToUtf8(line, encoding, utf8);
  for (std::size_t cut = 0; cut < 4; ++cut) {
    if (ConvertToUtf8(line.substr(0, most - cut), encoding, utf8)) return true;
  }
  return false;
}

// Line n (from 1) of text, split where the parser counts lines.
std::string_view SourceLine(std::string_view text, int n) {
  if (n < 1) return {};
  std::size_t pos = 0;
  for (int line = 1; line < n; ++line) {
    const std::size_t brk = text.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) return {};
    pos = brk + 1;
    if (text[brk] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  const std::size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

// The reason on one line, in the program's own code page.
std::string OneLineReason(std::string_view reason) {
  std::string line = Utf8ToCp1252(reason);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

std::string ParseErrorMessage(const ParseErrors& errors, std::string_view text) {
  std::string reason = "The text could not be parsed.";
  int line = 0;
  std::string encoding;
  if (errors.have_fatal) {
    reason = OneLineReason(errors.fatal_reason);
    line = errors.fatal_line;
    encoding = errors.fatal_encoding;
  } else if (errors.have_other) {
    reason = OneLineReason(errors.other_reason);
    line = errors.other_line;
    encoding = errors.other_encoding;
  }
  return reason + "\nLine: " + std::to_string(line) + "\n" +
         ParseErrorSource(SourceLine(text, line), encoding);
}

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// Builds the tree from the parser's events. The parser decides which whitespace it may drop by
// looking at the element it is in (its name and whether its first and last children are text),
// so the open element is shown to it through a stand-in node that tells just that.
class Builder {
 public:
  Builder(xmlParserCtxtPtr parser, Tree& tree, uint32_t max_items)
      : parser_(parser), tree_(tree), items_left_(max_items), max_items_(max_items) {
    text_stand_in_.type = XML_TEXT_NODE;
    other_stand_in_.type = XML_ELEMENT_NODE;
    open_.reserve(64);
  }

  ParseErrors errors;
  std::exception_ptr failure;  // what our own handler threw; the parse was stopped for it

  bool IsOwnParser(void* user) const { return user == parser_; }

  void StartElement(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
    Settle();
    Node element;
    element.kind = Kind::Element;
    element.name = InternQualified(prefix, localname);
    if (nb_defaulted != 0 && (parser_->loadsubset & XML_COMPLETE_ATTRS) == 0) {
      nb_attributes -= nb_defaulted;
    }
    Extra extra;
    extra.first_namespace = static_cast<uint32_t>(tree_.namespaces.size());
    extra.first_attribute = static_cast<uint32_t>(tree_.attributes.size());
    for (int i = 0; i < nb_namespaces; ++i) {
      const xmlChar* ns_prefix = namespaces[2 * i];
      const xmlChar* ns_uri = namespaces[2 * i + 1];
      // The xml prefix is never declared in the output, nor a namespace without a name.
      if (ns_uri == nullptr || View(ns_prefix) == "xml") continue;
      NamespaceDecl decl;
      decl.prefix = ns_prefix == nullptr ? kNone : InternName(View(ns_prefix));
      decl.uri = tree_.arena.Store(View(ns_uri));
      Count();
      tree_.namespaces.push_back(decl);
      ++extra.namespaces;
    }
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar* const* a = attributes + 5 * i;
      Attribute attribute;
      attribute.name = InternQualified(a[1], a[0]);
      const auto size = static_cast<std::size_t>(a[4] - a[3]);
      attribute.value =
          tree_.arena.Store(std::string_view(reinterpret_cast<const char*>(a[3]), size));
      // A value taken straight from the text ends at its quote; one the parser rewrote is a
      // string of its own, ended by a NUL.
      attribute.has_references = *a[4] == 0;
      if (attribute.has_references) NoteEntitiesOfValue(a[3], a[4]);
      Count();
      tree_.attributes.push_back(attribute);
      ++extra.attributes;
    }
    if (extra.namespaces != 0 || extra.attributes != 0) {
      element.extra = static_cast<uint32_t>(tree_.extras.size());
      tree_.extras.push_back(extra);
    }
    const uint32_t index = Append(element);
    if (open_.empty() && tree_.root == kNone) tree_.root = index;

    open_.emplace_back();
    Frame& frame = open_.back();
    frame.element = index;
    frame.stand_in.type = XML_ELEMENT_NODE;
    // The name the parser looks up in the DTD: the local name, or the whole name when its prefix
    // is not declared.
    frame.stand_in.name = (prefix != nullptr && uri == nullptr)
                              ? reinterpret_cast<const xmlChar*>(tree_.names[element.name].data)
                              : localname;
    parser_->node = &frame.stand_in;
  }

  void EndElement() {
    Settle();
    if (open_.empty()) return;
    open_.pop_back();
    parser_->node = open_.empty() ? nullptr : &open_.back().stand_in;
  }

  void Characters(const xmlChar* ch, int len) {
    if (open_.empty()) return;
    if (!pending_ || pending_kind_ != Kind::Text) {
      Settle();
      StartPending(Kind::Text, kNone);
    }
    pending_text_.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
  }

  void Cdata(const xmlChar* value, int len) {
    if (open_.empty()) return;
    if (!pending_ || pending_kind_ != Kind::Cdata) {
      Settle();
      // Sections with nothing but dropped whitespace between them become one, as in libxml2's
      // own tree.
      const Frame& frame = open_.back();
      if (frame.last != kNone && tree_.nodes[frame.last].kind == Kind::Cdata) {
        const Node& last = tree_.nodes[frame.last];
        pending_text_.assign(last.text, last.size);
        pending_ = true;
        pending_kind_ = Kind::Cdata;
        pending_node_ = frame.last;
      } else {
        StartPending(Kind::Cdata, kNone);
      }
    }
    pending_text_.append(reinterpret_cast<const char*>(value), static_cast<std::size_t>(len));
  }

  void Comment(const xmlChar* value) {
    Settle();
    Node node;
    node.kind = Kind::Comment;
    const Slice text = tree_.arena.Store(View(value));
    node.text = text.data;
    node.size = text.size;
    Append(node);
  }

  void ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
    Settle();
    Node node;
    node.kind = Kind::Pi;
    node.name = InternName(View(target));
    node.flag = data != nullptr;
    const Slice text = tree_.arena.Store(View(data));
    node.text = text.data;
    node.size = text.size;
    Append(node);
  }

  void Reference(const xmlChar* name) {
    Settle();
    Node node;
    node.kind = Kind::EntityRef;
    node.name = InternName(View(name));
    node.flag = xmlGetDocEntity(parser_->myDoc, name) != nullptr;
    Append(node);
  }

  void DocumentType() {
    Node node;
    node.kind = Kind::Dtd;
    Append(node);
  }

 private:
  struct Frame {
    uint32_t element = kNone;
    uint32_t last = kNone;  // the last child
    uint32_t before_last = kNone;
    xmlNode stand_in{};
  };

  // libxml2's tree builder reads such a value into nodes, and on the way gives each entity it
  // refers to its content as nodes, the first time; the parser then no longer parses that
  // content again where the entity is referred to in text. The same is done here, for the
  // parser to go on exactly as it does for libxml2's tree.
  void NoteEntitiesOfValue(const xmlChar* value, const xmlChar* end) {
    const xmlNodePtr nodes =
        xmlStringLenGetNodeList(parser_->myDoc, value, static_cast<int>(end - value));
    if (nodes != nullptr) xmlFreeNodeList(nodes);
  }

  // One more node, attribute or namespace declaration within the document's budget.
  void Count() {
    if (items_left_ == 0) {
      throw XmlStoppedError("The project text is damaged: it holds more than " +
                            std::to_string(max_items_) +
                            " elements, texts and attributes, more than a map may have.");
    }
    --items_left_;
  }

  uint32_t InternQualified(const xmlChar* prefix, const xmlChar* local) {
    if (prefix == nullptr) return InternName(View(local));
    qualified_.assign(View(prefix));
    qualified_ += ':';
    qualified_.append(View(local));
    return InternName(qualified_);
  }

  // A name of the document, within the number of different names one may hold: the parser's own
  // table of names slows down with each one past some ten thousand.
  uint32_t InternName(std::string_view name) {
    const uint32_t id = tree_.Intern(name);
    if (tree_.names.size() > kMaxDocumentNames) {
      throw XmlStoppedError("The project text is damaged: it holds more than " +
                            std::to_string(kMaxDocumentNames) +
                            " different names, more than a map may have.");
    }
    return id;
  }

  // Adds a node as the last child of the open element (of the document outside the root).
  uint32_t Append(const Node& node) {
    Count();
    const uint32_t index = tree_.nodes.Add(node);
    if (open_.empty()) {
      tree_.Link(0, doc_last_, index);
      doc_last_ = index;
      return index;
    }
    Frame& frame = open_.back();
    tree_.Link(frame.element, frame.last, index);
    frame.before_last = frame.last;
    frame.last = index;
    ShowChildren(frame);
    return index;
  }

  void StartPending(Kind kind, uint32_t node_index) {
    pending_ = true;
    pending_kind_ = kind;
    pending_text_.clear();
    if (node_index == kNone) {
      Node node;
      node.kind = kind;
      node_index = Append(node);
    }
    pending_node_ = node_index;
  }

  // A text is whole once the next event in its element comes. Whitespace-only text is dropped
  // then; the rest is stored.
  void Settle() {
    if (!pending_) return;
    pending_ = false;
    if (pending_kind_ == Kind::Text && IsBlank(pending_text_)) {
      Frame& frame = open_.back();
      frame.last = frame.before_last;
      frame.before_last = kNone;  // never needed: two texts are never next to each other
      ++items_left_;
      if (frame.last == kNone) {
        tree_.nodes[frame.element].first = kNone;
      } else {
        tree_.nodes[frame.last].next = kNone;
      }
      ShowChildren(frame);
    } else {
      Node& node = tree_.nodes[pending_node_];
      const Slice text = tree_.arena.Store(pending_text_);
      node.text = text.data;
      node.size = text.size;
    }
    if (pending_text_.capacity() > (std::size_t{1} << 20)) std::string().swap(pending_text_);
  }

  void ShowChildren(Frame& frame) {
    const uint32_t first = tree_.nodes[frame.element].first;
    frame.stand_in.children = first == kNone ? nullptr : StandIn(first);
    frame.stand_in.last = frame.last == kNone ? nullptr : StandIn(frame.last);
  }
  xmlNode* StandIn(uint32_t index) {
    return tree_.nodes[index].kind == Kind::Text ? &text_stand_in_ : &other_stand_in_;
  }

  xmlParserCtxtPtr parser_;
  Tree& tree_;
  std::vector<Frame> open_;
  uint32_t doc_last_ = kNone;
  bool pending_ = false;
  Kind pending_kind_ = Kind::Text;
  uint32_t pending_node_ = kNone;
  std::string pending_text_;
  std::string qualified_;
  xmlNode text_stand_in_{};
  xmlNode other_stand_in_{};
  uint32_t items_left_;
  uint32_t max_items_;
};

Builder* BuilderOf(void* user) {
  return static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(user)->_private);
}

// Runs one of our handlers; what it throws stops the parse and is thrown again once the parser
// has returned.
template <typename F>
void Guarded(void* user, F&& f) {
  Builder* builder = BuilderOf(user);
  if (builder->failure) return;
  try {
    f(*builder);
  } catch (...) {
    builder->failure = std::current_exception();
    xmlStopParser(static_cast<xmlParserCtxtPtr>(user));
  }
}

void CollectError(void* user, xmlErrorPtr error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(user);
  if (parser == nullptr || parser->_private == nullptr || error == nullptr) return;
  ParseErrors& errors = static_cast<Builder*>(parser->_private)->errors;
  if (error->code == XML_ERR_NO_MEMORY) errors.out_of_memory = true;
  const char* message = error->message != nullptr ? error->message : "Unknown error";
  if (error->level == XML_ERR_FATAL && !errors.have_fatal) {
    errors.have_fatal = true;
    errors.fatal_reason = message;
    errors.fatal_line = error->line;
    errors.fatal_encoding = InputEncoding(parser);
  } else if (error->level == XML_ERR_ERROR && !errors.have_other) {
    errors.have_other = true;
    errors.other_reason = message;
    errors.other_line = error->line;
    errors.other_encoding = InputEncoding(parser);
  }
}

// The content of an entity is parsed on a parser of its own, the first time it is referred to;
// libxml2 keeps what that builds with the entity's declaration, and never in the document. Those
// events go to libxml2's own tree builder, whitespace treated as in the document.
void DropBlankLastChild(void* user) {
  const xmlNodePtr parent = static_cast<xmlParserCtxtPtr>(user)->node;
  if (parent == nullptr) return;
  const xmlNodePtr last = parent->last;
  if (last == nullptr || last->type != XML_TEXT_NODE) return;
  for (const xmlChar* c = last->content; c != nullptr && *c != 0; ++c) {
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return;
  }
  xmlUnlinkNode(last);
  xmlFreeNode(last);
  // libxml2 appends the next text in place at the length it last noted, the dropped node's.
  static_cast<xmlParserCtxtPtr>(user)->nodelen = 0;
  static_cast<xmlParserCtxtPtr>(user)->nodemem = 0;
}

void OnStartElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    DropBlankLastChild(user);
    xmlSAX2StartElementNs(user, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                          nb_defaulted, attributes);
    return;
  }
  Guarded(user, [&](Builder& b) {
    b.StartElement(localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                   attributes);
  });
}

void OnEndElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    DropBlankLastChild(user);
    xmlSAX2EndElementNs(user, localname, prefix, uri);
    return;
  }
  Guarded(user, [](Builder& b) { b.EndElement(); });
}

void OnCharacters(void* user, const xmlChar* ch, int len) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    xmlSAX2Characters(user, ch, len);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Characters(ch, len); });
}

void OnCdata(void* user, const xmlChar* value, int len) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    DropBlankLastChild(user);
    xmlSAX2CDataBlock(user, value, len);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Cdata(value, len); });
}

void OnComment(void* user, const xmlChar* value) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    DropBlankLastChild(user);
    xmlSAX2Comment(user, value);
    return;
  }
  // A comment inside the DOCTYPE belongs to the declarations.
  if (static_cast<xmlParserCtxtPtr>(user)->inSubset != 0) {
    xmlSAX2Comment(user, value);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Comment(value); });
}

void OnProcessingInstruction(void* user, const xmlChar* target, const xmlChar* data) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    DropBlankLastChild(user);
    xmlSAX2ProcessingInstruction(user, target, data);
    return;
  }
  if (static_cast<xmlParserCtxtPtr>(user)->inSubset != 0) {
    xmlSAX2ProcessingInstruction(user, target, data);
    return;
  }
  Guarded(user, [&](Builder& b) { b.ProcessingInstruction(target, data); });
}

void OnReference(void* user, const xmlChar* name) {
  if (!BuilderOf(user)->IsOwnParser(user)) {
    DropBlankLastChild(user);
    xmlSAX2Reference(user, name);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Reference(name); });
}

void OnInternalSubset(void* user, const xmlChar* name, const xmlChar* external_id,
                      const xmlChar* system_id) {
  xmlSAX2InternalSubset(user, name, external_id, system_id);
  if (!BuilderOf(user)->IsOwnParser(user)) return;
  Guarded(user, [](Builder& b) { b.DocumentType(); });
}

// libxml2's own handlers for the document's frame and its declarations; ours for the content.
void UseOurHandlers(xmlSAXHandler* sax) {
  sax->startElementNs = &OnStartElement;
  sax->endElementNs = &OnEndElement;
  sax->characters = &OnCharacters;
  sax->cdataBlock = &OnCdata;
  sax->comment = &OnComment;
  sax->processingInstruction = &OnProcessingInstruction;
  sax->reference = &OnReference;
  sax->internalSubset = &OnInternalSubset;
  sax->serror = &CollectError;
}

struct FreeParser {
  void operator()(xmlParserCtxtPtr parser) const {
    if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
  }
};

// Encodings whose code units are 16 or 32 bits wide; such documents are written as UTF-8.
bool IsWideEncoding(std::string_view name) {
  // "UNICODE-1-1-UTF-7" is UTF-7, not UCS-2.
  for (const char* narrow : {"UTF-7", "UTF7", "UTF-8", "UTF8"}) {
    if (FindText(name, narrow) != std::string_view::npos) return false;
  }
  static const char* const kWide[] = {
      "UTF-16", "UTF16", "UTF-32",  "UTF32",           "UCS-2",          "UCS2",
      "UCS-4",  "UCS4",  "UNICODE", "ISO-10646-UCS-2", "ISO-10646-UCS-4"};
  for (const char* wide : kWide) {
    const std::string_view w(wide);
    if (name.size() >= w.size() && SameText(name.substr(0, w.size()), w)) return true;
  }
  return SameText(name, "CSUNICODE") || SameText(name, "CSUCS4");
}

// --- Writing ---------------------------------------------------------------------------------

struct SinkContext {
  const std::function<void(std::string_view)>* sink;
  std::exception_ptr failure;
  bool discard = false;  // writing was given up: nothing more reaches the sink
};

int WriteToSink(void* context, const char* bytes, int length) {
  auto* sink = static_cast<SinkContext*>(context);
  if (sink->discard || sink->failure) return length;
  try {
    (*sink->sink)(std::string_view(bytes, static_cast<std::size_t>(length)));
    return length;
  } catch (...) {
    sink->failure = std::current_exception();
    return -1;
  }
}

// The document is written in UTF-8 into a buffer that goes on, full, either straight to the sink
// or through libxml2's encoder for the declared encoding (which writes "&#N;" for a character
// the encoding lacks).
class Output {
 public:
  Output(const std::function<void(std::string_view)>& sink, const std::string& encoding)
      : sink_{&sink, nullptr, false}, encoding_(encoding) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr) {
      throw std::runtime_error("Cannot write a document in the encoding " + encoding + ".");
    }
    // libxml2's UTF-8 encoder copies its input.
    if (handler->name != nullptr && std::strcmp(handler->name, "UTF-8") == 0) {
      xmlCharEncCloseFunc(handler);
    } else {
      encoder_ = xmlOutputBufferCreateIO(&WriteToSink, nullptr, &sink_, handler);
      if (encoder_ == nullptr) {
        xmlCharEncCloseFunc(handler);
        throw std::bad_alloc();
      }
    }
    buffer_.reserve(kChunk + 64);
  }
  ~Output() {
    if (encoder_ == nullptr) return;
    sink_.discard = true;
    xmlOutputBufferClose(encoder_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kChunk) Flush();
    if (bytes.size() > kChunk) {
      Send(bytes);
    } else {
      buffer_.append(bytes);
    }
  }
  void Put(char c) {
    if (buffer_.size() >= kChunk) Flush();
    buffer_ += c;
  }

  void Finish() {
    Flush();
    if (encoder_ == nullptr) return;
    const int result = xmlOutputBufferClose(encoder_);
    encoder_ = nullptr;
    if (sink_.failure) std::rethrow_exception(sink_.failure);
    if (result < 0) Fail();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  void Flush() {
    if (buffer_.empty()) return;
    Send(buffer_);
    buffer_.clear();
  }
  void Send(std::string_view bytes) {
    if (encoder_ == nullptr) {
      (*sink_.sink)(bytes);
      return;
    }
    while (!bytes.empty()) {
      const std::size_t piece = bytes.size() < kChunk ? bytes.size() : kChunk;
      const int written = xmlOutputBufferWrite(encoder_, static_cast<int>(piece), bytes.data());
      if (sink_.failure) std::rethrow_exception(sink_.failure);
      if (written < 0) Fail();
      bytes.remove_prefix(piece);
    }
  }
  [[noreturn]] void Fail() const {
    throw std::runtime_error("Cannot write the document in the encoding " + encoding_ + ".");
  }

  SinkContext sink_;
  std::string encoding_;
  xmlOutputBufferPtr encoder_ = nullptr;
  std::string buffer_;
};

// A quoted value as libxml2 writes one: in double quotes, in single quotes when it holds a double
// quote, and with &quot; when it holds both.
void PutQuoted(Output& out, std::string_view value) {
  if (value.find('"') == std::string_view::npos) {
    out.Put('"');
    out.Put(value);
    out.Put('"');
  } else if (value.find('\'') == std::string_view::npos) {
    out.Put('\'');
    out.Put(value);
    out.Put('\'');
  } else {
    out.Put('"');
    std::size_t from = 0;
    for (std::size_t q; (q = value.find('"', from)) != std::string_view::npos; from = q + 1) {
      out.Put(value.substr(from, q - from));
      out.Put("&quot;");
    }
    out.Put(value.substr(from));
    out.Put('"');
  }
}

// Text content: the three markup characters and CR as references.
void PutEscapedText(Output& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* ref = nullptr;
    switch (text[i]) {
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '&': ref = "&amp;"; break;
      case '\r': ref = "&#13;"; break;
      default: continue;
    }
    out.Put(text.substr(from, i - from));
    out.Put(ref);
    from = i + 1;
  }
  out.Put(text.substr(from));
}

// Attribute text: also the double quote and the white space that a parser would normalise.
void PutEscapedAttributeText(Output& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* ref = nullptr;
    switch (text[i]) {
      case '\n': ref = "&#10;"; break;
      case '\r': ref = "&#13;"; break;
      case '\t': ref = "&#9;"; break;
      case '"': ref = "&quot;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '&': ref = "&amp;"; break;
      default: continue;
    }
    out.Put(text.substr(from, i - from));
    out.Put(ref);
    from = i + 1;
  }
  out.Put(text.substr(from));
}

// A value the parser rewrote: character references become text, entity references stay.
void PutAttributeWithReferences(Output& out, std::string_view value) {
  std::string text;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t semi = value[i] == '&' ? value.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      text += value[i++];
      continue;
    }
    const std::string_view ref = value.substr(i + 1, semi - i - 1);
    if (!ref.empty() && ref[0] == '#') {
      const bool hex = ref.size() > 1 && ref[1] == 'x';
      uint32_t c = 0;
      for (std::size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
        const char d = ref[k];
        const uint32_t digit = d >= '0' && d <= '9'   ? static_cast<uint32_t>(d - '0')
                               : d >= 'a' && d <= 'f' ? static_cast<uint32_t>(d - 'a' + 10)
                                                      : static_cast<uint32_t>(d - 'A' + 10);
        c = c * (hex ? 16 : 10) + digit;
        if (c > 0x10FFFF) break;
      }
      if (c != 0 && c <= 0x10FFFF) AppendUtf8(text, c);
    } else {
      PutEscapedAttributeText(out, text);
      text.clear();
      out.Put('&');
      out.Put(ref);
      out.Put(';');
    }
    i = semi + 1;
  }
  PutEscapedAttributeText(out, text);
}

void PutCdata(Output& out, std::string_view content) {
  if (content.empty()) {
    out.Put("<![CDATA[]]>");
    return;
  }
  // A "]]>" inside is split between two sections, as libxml2 does.
  std::size_t start = 0;
  for (std::size_t end = 0; end < content.size(); ++end) {
    if (content.compare(end, 3, "]]>") == 0) {
      end += 2;
      out.Put("<![CDATA[");
      out.Put(content.substr(start, end - start));
      out.Put("]]>");
      start = end;
    }
  }
  if (start != content.size()) {
    out.Put("<![CDATA[");
    out.Put(content.substr(start));
    out.Put("]]>");
  }
}

// The DOCTYPE with its declarations, as libxml2 writes it (in UTF-8).
std::string DocumentTypeText(xmlDoc* holder) {
  if (holder == nullptr || holder->intSubset == nullptr) return {};
  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
  if (buffer == nullptr) throw std::bad_alloc();
  xmlNodeDumpOutput(buffer, holder, reinterpret_cast<xmlNodePtr>(holder->intSubset), 0, 0, "UTF-8");
  std::string text;
  const xmlChar* content = xmlOutputBufferGetContent(buffer);
  if (content != nullptr) {
    text.assign(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer));
  }
  const bool failed = buffer->error != 0;
  xmlOutputBufferClose(buffer);
  if (failed) throw std::bad_alloc();
  return text;
}

class Writer {
 public:
  Writer(const Tree& tree, Output& out) : tree_(tree), out_(out) {}

  void Document(const std::string& encoding) {
    out_.Put("<?xml version=");
    PutQuoted(out_, tree_.version);
    out_.Put(" encoding=");
    PutQuoted(out_, encoding);
    if (tree_.standalone == 0) out_.Put(" standalone=\"no\"");
    if (tree_.standalone == 1) out_.Put(" standalone=\"yes\"");
    out_.Put("?>\n");
    for (uint32_t child = tree_.nodes[0].first; child != kNone; child = tree_.nodes[child].next) {
      Subtree(child);
      out_.Put('\n');
    }
  }

 private:
  // Depth first without recursion: a deep document must not exhaust the stack.
  void Subtree(uint32_t top) {
    std::vector<uint32_t> open;
    uint32_t at = top;
    while (true) {
      const Node& node = tree_.nodes[at];
      if (node.kind == Kind::Element && node.first != kNone) {
        StartTag(node);
        out_.Put('>');
        open.push_back(at);
        at = node.first;
        continue;
      }
      Leaf(node);
      while (true) {
        if (at == top) return;
        if (tree_.nodes[at].next != kNone) {
          at = tree_.nodes[at].next;
          break;
        }
        at = open.back();
        open.pop_back();
        out_.Put("</");
        out_.Put(tree_.Name(tree_.nodes[at].name));
        out_.Put('>');
      }
    }
  }

  void StartTag(const Node& element) {
    out_.Put('<');
    out_.Put(tree_.Name(element.name));
    if (element.extra == kNone) return;
    const Extra& extra = tree_.extras[element.extra];
    for (uint32_t i = 0; i < extra.namespaces; ++i) {
      const NamespaceDecl& decl = tree_.namespaces[extra.first_namespace + i];
      out_.Put(" xmlns");
      if (decl.prefix != kNone) {
        out_.Put(':');
        out_.Put(tree_.Name(decl.prefix));
      }
      out_.Put('=');
      PutQuoted(out_, decl.uri.view());
    }
    for (uint32_t i = 0; i < extra.attributes; ++i) {
      const Attribute& attribute = tree_.attributes[extra.first_attribute + i];
      out_.Put(' ');
      out_.Put(tree_.Name(attribute.name));
      out_.Put("=\"");
      if (attribute.has_references) {
        PutAttributeWithReferences(out_, attribute.value.view());
      } else {
        PutEscapedAttributeText(out_, attribute.value.view());
      }
      out_.Put('"');
    }
  }

  void Leaf(const Node& node) {
    const std::string_view text(node.text == nullptr ? "" : node.text, node.size);
    switch (node.kind) {
      case Kind::Element:
        StartTag(node);
        out_.Put("/>");
        break;
      case Kind::Text: PutEscapedText(out_, text); break;
      case Kind::Cdata: PutCdata(out_, text); break;
      case Kind::Comment:
        out_.Put("<!--");
        out_.Put(text);
        out_.Put("-->");
        break;
      case Kind::Pi:
        out_.Put("<?");
        out_.Put(tree_.Name(node.name));
        if (node.flag) {
          out_.Put(' ');
          out_.Put(text);
        }
        out_.Put("?>");
        break;
      case Kind::EntityRef:
        out_.Put('&');
        out_.Put(tree_.Name(node.name));
        out_.Put(';');
        break;
      case Kind::Dtd: out_.Put(DocumentTypeText(tree_.dtd_holder.get())); break;
      case Kind::Document: break;
    }
  }

  const Tree& tree_;
  Output& out_;
};

std::string_view QualifiedName(const Tree& tree, const Node& node) {
  return tree.Name(node.name);
}

}  // namespace

void PrepareXmlParser() {
  InitLibxml();
}

std::string ParseErrorSource(std::string_view line, const std::string& encoding) {
  InitLibxml();
  std::string utf8;
  bool decoded = false;
  {
    QuietErrors quiet;
    decoded = DecodeStartToUtf8(line, encoding, kSourceExcerpt, &utf8);
  }
  if (!decoded) return std::string(line.substr(0, kSourceExcerpt));
  return Utf8ToCp1252(utf8).substr(0, kSourceExcerpt);
}

// A reference to a declared entity counts as having children (the entity's content), as in
// libxml2's tree, and has no text.
bool XmlNode::HasChildNodes() const {
  const Node& node = tree_->nodes[index_];
  return node.first != kNone || (node.kind == Kind::EntityRef && node.flag);
}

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
  if (node.first == kNone && !declared_reference) return;
  if (!declared_reference) {
    const Node& child = tree_->nodes[node.first];
    if (child.next == kNone && (child.kind == Kind::Text || child.kind == Kind::Cdata)) return;
  }
  throw XmlContentError("Element \"" + Utf8ToCp1252(QualifiedName(*tree_, node)) +
                        "\" does not hold a single text node.");
}

std::string XmlNode::Text() const {
  RequireTextContent();
  const Node& node = tree_->nodes[index_];
  if (node.first == kNone) return {};
  const Node& child = tree_->nodes[node.first];
  return Utf8ToCp1252(std::string_view(child.text == nullptr ? "" : child.text, child.size));
}

void XmlNode::SetText(std::string_view text) {
  RequireTextContent();
  const Slice stored = tree_->arena.Store(Cp1252ToUtf8(text));
  Node child;
  child.kind = Kind::Text;
  child.text = stored.data;
  child.size = stored.size;
  Node& node = tree_->nodes[index_];
  if (node.first != kNone) {
    tree_->nodes[node.first] = child;  // the old text's bytes stay in the arena until the end
  } else {
    node.first = tree_->nodes.Add(child);
  }
}

XmlDocument::XmlDocument(std::unique_ptr<xml_detail::Tree> tree) : tree_(std::move(tree)) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

void CheckTagSizes(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  // Maps hold hardly any '=': the squares of the tags' numbers add up to no more than the square
  // of the whole text's, so below that nothing is read tag by tag.
  constexpr uint64_t kEqualsAlwaysAllowed = uint64_t{1} << 16;  // its square is kMaxAttributeWork
  uint64_t equals = 0;
  for (const char* at = p; (at = static_cast<const char*>(std::memchr(at, '=', n - (at - p))));
       ++at) {
    if (++equals > kEqualsAlwaysAllowed) break;
  }
  if (equals <= kEqualsAlwaysAllowed) return;
  // Skips to just past the end mark of what begins at i, or to the end of the text.
  auto past = [&](std::size_t i, std::string_view end) {
    const std::size_t found = text.find(end, i);
    return found == std::string_view::npos ? n : found + end.size();
  };
  uint64_t work = 0;
  std::size_t i = 0;
  while (i < n) {
    const void* const open = std::memchr(p + i, '<', n - i);
    if (open == nullptr) return;
    i = static_cast<std::size_t>(static_cast<const char*>(open) - p) + 1;
    if (text.substr(i, 3) == "!--") {
      i = past(i + 3, "-->");
    } else if (text.substr(i, 8) == "![CDATA[") {
      i = past(i + 8, "]]>");
    } else if (i < n && p[i] == '?') {
      i = past(i + 1, "?>");
    } else {
      // A tag: each '=' outside quotes before its '>' is an attribute or a namespace declaration.
      uint64_t count = 0;
      for (; i < n && p[i] != '>'; ++i) {
        if (p[i] == '"' || p[i] == '\'') {
          const void* const close = std::memchr(p + i + 1, p[i], n - i - 1);
          if (close == nullptr) break;
          i = static_cast<std::size_t>(static_cast<const char*>(close) - p);
        } else if (p[i] == '=') {
          ++count;
        }
      }
      work += count * count;
      if (work > kMaxAttributeWork) {
        throw XmlStoppedError(
            "The project text is damaged: its tags hold more attributes than a map may have.");
      }
    }
  }
}

XmlDocument XmlDocument::Parse(std::string_view text, uint32_t max_items) {
  InitLibxml();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlParseError("The project text is too large to parse (" + std::to_string(text.size()) +
                        " bytes).");
  }
  CheckTagSizes(text);
  auto tree = std::make_unique<Tree>();
  const std::unique_ptr<xmlParserCtxt, FreeParser> parser(xmlNewParserCtxt());
  if (!parser) throw std::bad_alloc();
  Builder builder(parser.get(), *tree, max_items);
  parser->_private = &builder;
  UseOurHandlers(parser->sax);

  bool out_of_memory = false;
  {
    QuietErrors quiet(&out_of_memory);
    xmlCtxtReset(parser.get());
    // The parser reads a copy of the text, as libxml2's own readers do.
    xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem(
        text.data(), static_cast<int>(text.size()), XML_CHAR_ENCODING_NONE);
    if (input == nullptr) throw std::bad_alloc();
    xmlParserInputPtr stream = xmlNewIOInputStream(parser.get(), input, XML_CHAR_ENCODING_NONE);
    if (stream == nullptr) {
      xmlFreeParserInputBuffer(input);
      throw std::bad_alloc();
    }
    inputPush(parser.get(), stream);
    xmlCtxtUseOptions(parser.get(), kParseOptions);
    xmlParseDocument(parser.get());
  }
  parser->node = nullptr;

  // Memory running short must never pass for a bad text, nor a cut document for a whole one.
  if (builder.failure) std::rethrow_exception(builder.failure);
  if (out_of_memory || builder.errors.out_of_memory || parser->errNo == XML_ERR_NO_MEMORY) {
    throw XmlStoppedError("Not enough memory to read the project text.");
  }
  if (!parser->wellFormed) throw XmlParseError(ParseErrorMessage(builder.errors, text));
  if (parser->disableSAX != 0 || parser->myDoc == nullptr) {
    throw XmlStoppedError("The project text could not be read to its end.");
  }
  if (tree->root == kNone) throw XmlParseError(ParseErrorMessage(builder.errors, text));

  xmlDoc* frame = parser->myDoc;
  if (frame->version != nullptr) tree->version = reinterpret_cast<const char*>(frame->version);
  if (frame->encoding != nullptr) {
    tree->has_encoding = true;
    tree->encoding = reinterpret_cast<const char*>(frame->encoding);
  }
  tree->standalone = frame->standalone;
  if (frame->intSubset != nullptr) {
    tree->dtd_holder.reset(frame);
    parser->myDoc = nullptr;
  }
  return XmlDocument(std::move(tree));
}

std::vector<XmlNode> XmlDocument::RootChildNodes() const {
  std::vector<XmlNode> nodes;
  for (uint32_t child = tree_->nodes[tree_->root].first; child != kNone;
       child = tree_->nodes[child].next) {
    nodes.push_back(XmlNode(tree_.get(), child));
  }
  return nodes;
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
  tree_->Link(tree_->root, last, index);
  return XmlNode(tree_.get(), index);
}

void XmlDocument::Serialize(const std::function<void(std::string_view)>& sink) const {
  InitLibxml();
  const std::string encoding =
      !tree_->has_encoding || IsWideEncoding(tree_->encoding) ? "UTF-8" : tree_->encoding;
  QuietErrors quiet;
  Output out(sink, encoding);
  Writer(*tree_, out).Document(encoding);
  out.Finish();
}

std::string XmlDocument::Serialize() const {
  std::string out;
  Serialize([&out](std::string_view bytes) { out.append(bytes); });
  return out;
}

}  // namespace velmora
