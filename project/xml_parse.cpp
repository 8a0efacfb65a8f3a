// Reading a text into an XmlDocument: libxml2's SAX2 parser, whose events build our own tree.

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <exception>
#include <utility>

#include "project/xml_document.h"
#include "project/xml_libxml.h"
#include "project/xml_tree.h"

namespace velmora {
namespace {

using xml_detail::Attribute;
using xml_detail::Extra;
using xml_detail::Kind;
using xml_detail::kNone;
using xml_detail::NamespaceDecl;
using xml_detail::Node;
using xml_detail::ParseErrors;
using xml_detail::Slice;
using xml_detail::Tree;

// From libxml2 2.12 on, the parser weighs every piece of character data for being ignorable
// whitespace, and looks an element's declaration up by its local name and prefix; before, only
// the pieces starting with white space (and all those it had to copy), by the name as its tree
// holds it.
#if LIBXML_VERSION >= 21200
constexpr bool kEveryPieceWeighed = true;
#else
constexpr bool kEveryPieceWeighed = false;
#endif

using xml_detail::IsBlankByte;

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsBlankByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsRefNameByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// The names libxml2 hands over are its dictionary's, each one string for the whole parse: their
// ids are found again by the strings' addresses (a prefix's and a local name's), without reading
// their letters.
class NameCache {
 public:
  uint32_t Find(const void* prefix, const void* local) const {
    for (std::size_t i = Hash(prefix, local) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == kNone) return kNone;
      if (slot.local == local && slot.prefix == prefix) return slot.id;
    }
  }
  void Add(const void* prefix, const void* local, uint32_t id) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    Place(prefix, local, id);
    ++used_;
  }

 private:
  struct Slot {
    const void* prefix = nullptr;
    const void* local = nullptr;
    uint32_t id = kNone;
  };
  static std::size_t Hash(const void* prefix, const void* local) {
    uint64_t x = reinterpret_cast<uintptr_t>(local) * 0x9E3779B97F4A7C15ull ^
                 reinterpret_cast<uintptr_t>(prefix) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  void Place(const void* prefix, const void* local, uint32_t id) {
    std::size_t i = Hash(prefix, local) & mask_;
    while (slots_[i].id != kNone) i = (i + 1) & mask_;
    slots_[i] = Slot{prefix, local, id};
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id != kNone) Place(slot.prefix, slot.local, slot.id);
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(64);
  std::size_t mask_ = 63;
  std::size_t used_ = 0;
};

// Builds the tree from the parser's events, and keeps the whitespace libxml2's own tree builder
// keeps (with XML_PARSE_NOBLANKS it drops a piece of whitespace by looking at the tree it has
// built so far, which the parser does not hand to other handlers).
class Builder {
 public:
  Builder(xmlParserCtxtPtr parser, Tree& tree, uint32_t max_items, std::string_view text)
      : parser_(parser), tree_(tree), text_(text), items_left_(max_items), max_items_(max_items) {
    open_.reserve(64);
  }

  ParseErrors errors;
  std::exception_ptr failure;  // what our own handler threw; the parse was stopped for it
  bool decoded_ahead = false;  // the text was decoded before the parser was given it

  std::string_view text() const { return text_; }
  // Whether an event is about the document itself: libxml2 up to 2.11 parses an entity's content
  // on a parser of its own, later ones on the document's parser, as one more input.
  bool IsOwnEvent(void* user) const { return user == parser_ && parser_->inputNr <= 1; }

  void StartElement(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
    Settle();
    Node element;
    element.kind = Kind::Element;
    element.name = InternQualified(prefix, localname);
    // Attributes the DTD adds come last; they are not the element's own and are not written.
    nb_attributes -= nb_defaulted;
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
    // An element keeps white space as its parent does, unless that holds text; xml:space sets it.
    int space = -1;
    if (!open_.empty() && open_.back().space != -2) space = open_.back().space;
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar* const* a = attributes + 5 * i;
      Attribute attribute;
      attribute.name = InternQualified(a[1], a[0]);
      const auto size = static_cast<std::size_t>(a[4] - a[3]);
      const std::string_view value(reinterpret_cast<const char*>(a[3]), size);
      attribute.value = tree_.arena.Store(value);
      // A value taken straight from the text ends at its quote; one the parser rewrote is a
      // string of its own, ended by a NUL.
      attribute.has_references = *a[4] == 0;
      if (attribute.has_references) NoteEntitiesOfValue(a[3], a[4]);
      if (View(a[1]) == "xml" && View(a[0]) == "space") {
        if (value == "default") space = 0;
        if (value == "preserve") space = 1;
      }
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
    frame.space = space;
    frame.declared_as = (prefix != nullptr && uri == nullptr) ? nullptr : localname;
    frame.prefix = uri == nullptr ? nullptr : prefix;
  }

  void EndElement() {
    // An element whose one child is the text it ends with takes that text in; the text gets no
    // node of its own.
    if (pending_ && !pending_blank_) {
      const Frame& frame = open_.back();
      Node& element = tree_.nodes[frame.element];
      if (frame.element != tree_.root && element.first == kNone) {
        pending_ = false;
        Count();
        element.text = pending_text_.data;
        element.size = pending_text_.size;
        open_.pop_back();
        return;
      }
    }
    Settle();
    if (!open_.empty()) open_.pop_back();
  }

  void Characters(const xmlChar* ch, int len) {
    if (open_.empty()) return;
    const std::string_view piece(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    Frame& frame = open_.back();
    const bool blank = IsBlank(piece);
    if (Weighed(ch, len)) {
      if (frame.space != 1 && frame.space != -2 && blank && Ignorable(frame)) return;
      if (frame.space == -1) frame.space = -2;
    }
    if (!pending_) StartPending();
    pending_blank_ = pending_blank_ && blank;
    tree_.arena.Append(pending_text_, piece);
  }

  // Each section is a node of its own, also next to another one.
  void Cdata(const xmlChar* value, int len) {
    if (open_.empty()) return;
    Settle();
    Node node;
    node.kind = Kind::Cdata;
    const Slice text = tree_.arena.Store(
        std::string_view(reinterpret_cast<const char*>(value), static_cast<std::size_t>(len)));
    node.text = text.data;
    node.size = text.size;
    Append(node);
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

  void Notation(const xmlChar* name) {
    const std::string_view text = View(name);
    for (const std::string& known : tree_.notations) {
      if (known == text) return;  // libxml2 keeps the first declaration
    }
    tree_.notations.emplace_back(text);
  }

  void DocumentType() {
    Node node;
    node.kind = Kind::Dtd;
    Append(node);
  }

 private:
  struct Frame {
    uint32_t element = kNone;
    uint32_t last = kNone;  // the last child (a text not yet whole is none yet)
    // As libxml2 keeps it: -1 white space may be dropped, 0 xml:space="default", 1 "preserve",
    // -2 the element holds text, so no white space in it is dropped.
    int space = -1;
    // The element's name as the DTD is asked for it: the local name and the prefix of a declared
    // namespace; the whole name (null here) when the prefix is not declared.
    const xmlChar* declared_as = nullptr;
    const xmlChar* prefix = nullptr;
  };

  // Whether the parser weighed this piece of text for being ignorable white space, as it does
  // with the character data it reads (not with what a reference stands for), in the releases
  // before 2.12 only the pieces starting with white space and those it copied out of its input.
  bool Weighed(const xmlChar* ch, int len) const {
    const xmlParserInputPtr input = parser_->input;
    const bool in_input = input != nullptr && ch >= input->base && ch < input->end;
    if (!in_input && len <= 4 && JustAfterReference()) return false;
    return kEveryPieceWeighed || !in_input || IsBlankByte(ch[0]);
  }

  // Whether the parser has just read a character reference or one of the five predefined
  // entities: character data never holds an '&'.
  bool JustAfterReference() const {
    const xmlParserInputPtr input = parser_->input;
    const xmlChar* cur = input->cur;
    if (cur == nullptr || cur <= input->base || cur[-1] != ';') return false;
    for (const xmlChar* p = cur - 2; p >= input->base && cur - p <= 64; --p) {
      if (*p == '&') return true;
      if (!IsRefNameByte(*p)) return false;
    }
    return false;
  }

  // libxml2's rule for a piece of white space in an element that may drop it: dropped where the
  // DTD declares element content, kept where it declares mixed content; otherwise dropped only
  // before markup (or a CR) in an element that holds no text at its ends, and never as the only
  // content of an element that ends right after it.
  bool Ignorable(const Frame& frame) const {
    if (parser_->myDoc != nullptr && parser_->myDoc->intSubset != nullptr) {
      const int declared = DeclaredContent(frame);
      if (declared >= 0) return declared == 1;
    }
    if (pending_) return false;  // white space after text
    const xmlChar* cur = parser_->input->cur;
    if (*cur != '<' && *cur != '\r') return false;
    const Node& element = tree_.nodes[frame.element];
    if (element.first == kNone && cur[0] == '<' && cur[1] == '/') return false;
    if (frame.last == kNone) return true;
    if (tree_.nodes[frame.last].kind == Kind::Text) return false;
    return tree_.nodes[element.first].kind != Kind::Text;
  }

  // 1 when the DTD declares the element to hold elements only, 0 when it declares other content
  // that keeps white space, -1 when it says nothing.
  int DeclaredContent(const Frame& frame) const {
    xmlDtdPtr dtd = parser_->myDoc->intSubset;
    const bool whole_name = frame.declared_as == nullptr;
    const xmlChar* name =
        whole_name
            ? reinterpret_cast<const xmlChar*>(tree_.names[tree_.nodes[frame.element].name].data)
            : frame.declared_as;
    if (kEveryPieceWeighed) {
      const xmlElementPtr decl =
          xmlGetDtdQElementDesc(dtd, name, whole_name ? nullptr : frame.prefix);
      if (decl == nullptr) return -1;
      if (decl->etype == XML_ELEMENT_TYPE_ELEMENT) return 1;
      if (decl->etype == XML_ELEMENT_TYPE_ANY || decl->etype == XML_ELEMENT_TYPE_MIXED) return 0;
      return -1;
    }
    // The name split at its colon again, if it has one; EMPTY keeps white space too.
    const xmlElementPtr decl = xmlGetDtdElementDesc(dtd, name);
    if (decl == nullptr || decl->etype == XML_ELEMENT_TYPE_UNDEFINED) return -1;
    return decl->etype == XML_ELEMENT_TYPE_ELEMENT ? 1 : 0;
  }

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
      Refuse("The project text is damaged: it holds more than " + std::to_string(max_items_) +
             " elements, texts and attributes, more than a map may have.");
    }
    --items_left_;
  }

  // A text beyond a bound is refused as one that does not parse, at the line the parser is in.
  [[noreturn]] void Refuse(const std::string& reason) const {
    throw XmlParseError(xml_detail::NoteForm(reason, parser_->input->line, text_,
                                             xml_detail::ReadingEncoding(parser_, text_)),
                        parser_->input->line, parser_->input->col);
  }

  // The id of an element's or attribute's name, as the parser hands it over.
  uint32_t InternQualified(const xmlChar* prefix, const xmlChar* local) {
    const uint32_t known = names_.Find(prefix, local);
    if (known != kNone) return known;
    uint32_t id;
    if (prefix == nullptr) {
      id = InternName(View(local));
    } else {
      qualified_.assign(View(prefix));
      qualified_ += ':';
      qualified_.append(View(local));
      id = InternName(qualified_);
    }
    names_.Add(prefix, local, id);
    return id;
  }

  // A name of the document, within the number of different names one may hold: the parser's own
  // table of names slows down with each one past some ten thousand.
  uint32_t InternName(std::string_view name) {
    const uint32_t id = tree_.Intern(name);
    if (tree_.names.size() > kMaxDocumentNames) {
      Refuse("The project text is damaged: it holds more than " +
             std::to_string(kMaxDocumentNames) + " different names, more than a map may have.");
    }
    return id;
  }

  // Adds a node as the last child of the open element (of the document outside the root); a
  // text is counted once it is kept.
  uint32_t Append(const Node& node, bool counted = true) {
    if (counted) Count();
    const uint32_t index = tree_.nodes.Add(node);
    if (open_.empty()) {
      tree_.Link(0, doc_last_, index);
      doc_last_ = index;
      return index;
    }
    Frame& frame = open_.back();
    tree_.Link(frame.element, frame.last, index);
    frame.last = index;
    return index;
  }

  void StartPending() {
    pending_ = true;
    pending_blank_ = true;
    pending_text_ = Slice();
  }

  // A text is whole once the next event in its element comes. Whitespace-only text is dropped
  // then; the rest becomes the element's last child.
  void Settle() {
    if (!pending_) return;
    pending_ = false;
    if (pending_blank_) {
      tree_.arena.Release(pending_text_);
      return;
    }
    Count();
    Node node;
    node.kind = Kind::Text;
    node.text = pending_text_.data;
    node.size = pending_text_.size;
    Append(node, false);
  }

  xmlParserCtxtPtr parser_;
  Tree& tree_;
  std::string_view text_;
  std::vector<Frame> open_;
  uint32_t doc_last_ = kNone;
  bool pending_ = false;
  bool pending_blank_ = true;
  Slice pending_text_;  // in the arena, grown in place as the parser hands it over
  std::string qualified_;
  NameCache names_;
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
  } catch (...) {  // libxml2's callback: nothing may unwind through C; raised after the parse
    builder->failure = std::current_exception();
    xmlStopParser(static_cast<xmlParserCtxtPtr>(user));
  }
}

void CollectError(void* user, xml_detail::XmlErrorArg error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(user);
  if (parser == nullptr || parser->_private == nullptr) return;
  Builder* builder = static_cast<Builder*>(parser->_private);
  builder->errors.Collect(parser, error, builder->text());
}

// --- An entity's content --------------------------------------------------------------------
// libxml2 up to 2.11 parses it on a parser of its own, the first time the entity is referred to,
// and keeps what that builds with the entity's declaration, never in the document. Those events go
// to libxml2's own tree builder, whitespace treated as in the document. Later releases parse it
// on the document's parser, building nothing for a parser that builds no tree; those events are
// passed over.

bool IsBlankText(const xmlChar* content) {
  return content == nullptr || IsBlank(View(content));
}

void DropBlankLastChild(void* user) {
  const xmlNodePtr parent = static_cast<xmlParserCtxtPtr>(user)->node;
  if (parent == nullptr) return;
  const xmlNodePtr last = parent->last;
  if (last == nullptr || last->type != XML_TEXT_NODE || !IsBlankText(last->content)) return;
  xmlUnlinkNode(last);
  xmlFreeNode(last);
}

bool IsEntityParser(void* user) {
  return user != nullptr && BuilderOf(user) != nullptr && !BuilderOf(user)->IsOwnEvent(user);
}

// On an entity's own parser, where libxml2 builds a tree.
bool BuildsEntityTree(void* user) {
  return static_cast<xmlParserCtxtPtr>(user)->node != nullptr;
}

void OnStartElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
  if (IsEntityParser(user)) {
    if (!BuildsEntityTree(user)) return;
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
  if (IsEntityParser(user)) {
    if (!BuildsEntityTree(user)) return;
    DropBlankLastChild(user);
    xmlSAX2EndElementNs(user, localname, prefix, uri);
    return;
  }
  Guarded(user, [](Builder& b) { b.EndElement(); });
}

void OnCharacters(void* user, const xmlChar* ch, int len) {
  if (IsEntityParser(user)) {
    if (BuildsEntityTree(user)) xmlSAX2Characters(user, ch, len);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Characters(ch, len); });
}

void OnCdata(void* user, const xmlChar* value, int len) {
  if (IsEntityParser(user)) {
    if (!BuildsEntityTree(user)) return;
    DropBlankLastChild(user);
    // A section of its own, as in the document.
    const xmlNodePtr parent = static_cast<xmlParserCtxtPtr>(user)->node;
    const xmlNodePtr section = xmlNewCDataBlock(parent->doc, value, len);
    if (section != nullptr && xmlAddChild(parent, section) == nullptr) xmlFreeNode(section);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Cdata(value, len); });
}

void OnComment(void* user, const xmlChar* value) {
  // A comment inside the DOCTYPE belongs to the declarations.
  if (static_cast<xmlParserCtxtPtr>(user)->inSubset != 0) {
    xmlSAX2Comment(user, value);
    return;
  }
  if (IsEntityParser(user)) {
    if (!BuildsEntityTree(user)) return;
    DropBlankLastChild(user);
    xmlSAX2Comment(user, value);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Comment(value); });
}

void OnProcessingInstruction(void* user, const xmlChar* target, const xmlChar* data) {
  if (static_cast<xmlParserCtxtPtr>(user)->inSubset != 0) {
    xmlSAX2ProcessingInstruction(user, target, data);
    return;
  }
  if (IsEntityParser(user)) {
    if (!BuildsEntityTree(user)) return;
    DropBlankLastChild(user);
    xmlSAX2ProcessingInstruction(user, target, data);
    return;
  }
  Guarded(user, [&](Builder& b) { b.ProcessingInstruction(target, data); });
}

void OnReference(void* user, const xmlChar* name) {
  if (IsEntityParser(user)) {
    if (!BuildsEntityTree(user)) return;
    DropBlankLastChild(user);
    xmlSAX2Reference(user, name);
    return;
  }
  Guarded(user, [&](Builder& b) { b.Reference(name); });
}

void OnInternalSubset(void* user, const xmlChar* name, const xmlChar* external_id,
                      const xmlChar* system_id) {
  xmlSAX2InternalSubset(user, name, external_id, system_id);
  if (IsEntityParser(user)) return;
  Guarded(user, [](Builder& b) { b.DocumentType(); });
}

void OnNotationDecl(void* user, const xmlChar* name, const xmlChar* public_id,
                    const xmlChar* system_id) {
  xmlSAX2NotationDecl(user, name, public_id, system_id);
  if (IsEntityParser(user) || static_cast<xmlParserCtxtPtr>(user)->inSubset != 1) return;
  Guarded(user, [&](Builder& b) { b.Notation(name); });
}

// libxml2 up to 2.11 refuses to hold more than 10,000,000 bytes behind or ahead of where it
// reads ("Huge input lookup"), but checks that for a text in memory only once it has asked that
// input for more and found its end. Decoding a text itself, it asks just after the declaration;
// given the text decoded, only near its end. So the input is marked as ended at the same point,
// for the parser to stop wherever it stops on the text as written.
#if LIBXML_VERSION < 21200
int NothingMoreToRead(void*, char*, int) {
  return 0;
}
#endif

void OnStartDocument(void* user) {
  xmlSAX2StartDocument(user);
#if LIBXML_VERSION < 21200
  const Builder* builder = BuilderOf(user);
  if (builder == nullptr || IsEntityParser(user) || !builder->decoded_ahead) return;
  const xmlParserInputPtr input = static_cast<xmlParserCtxtPtr>(user)->input;
  if (input != nullptr && input->buf != nullptr) input->buf->readcallback = &NothingMoreToRead;
#endif
}

// libxml2's own handlers for the document's frame and its declarations; ours for the content.
void UseOurHandlers(xmlSAXHandler* sax) {
  sax->startDocument = &OnStartDocument;
  sax->startElementNs = &OnStartElement;
  sax->endElementNs = &OnEndElement;
  sax->characters = &OnCharacters;
  sax->cdataBlock = &OnCdata;
  sax->comment = &OnComment;
  sax->processingInstruction = &OnProcessingInstruction;
  sax->reference = &OnReference;
  sax->internalSubset = &OnInternalSubset;
  sax->notationDecl = &OnNotationDecl;
  sax->serror = &CollectError;
}

struct FreeParser {
  void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

// What xmlCtxtReadMemory does, with handed_over run as soon as the parser holds its own copy of
// input (libxml2 before 2.12 copies it whole first). Later releases may read input itself all
// along, and handed_over is not run.
template <typename F>
xmlDocPtr ReadMemory(xmlParserCtxtPtr parser, std::string_view input, int options,
                     F&& handed_over) {
#if LIBXML_VERSION < 21200
  xmlCtxtReset(parser);
  const xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateMem(
      input.data(), static_cast<int>(input.size()), XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) return nullptr;
  const xmlParserInputPtr stream = xmlNewIOInputStream(parser, buffer, XML_CHAR_ENCODING_NONE);
  if (stream == nullptr) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  inputPush(parser, stream);
  // The buffer keeps input's address as its context, never to read it again.
  handed_over();
  xmlCtxtUseOptions(parser, options);
  xmlParseDocument(parser);
  xmlDocPtr document = parser->myDoc;
  parser->myDoc = nullptr;
  if (parser->wellFormed == 0 && parser->recovery == 0 && document != nullptr) {
    xmlFreeDoc(document);
    document = nullptr;
  }
  return document;
#else
  static_cast<void>(handed_over);
  return xmlCtxtReadMemory(parser, input.data(), static_cast<int>(input.size()), nullptr, nullptr,
                           options);
#endif
}

// Parses text, or the text decoded ahead when there is one (libxml2 is then told to ignore the
// encoding the text declares); the decoded text's memory goes to the tree once the parser has
// copied it, and so does spare's, a buffer given up, at once.
std::unique_ptr<Tree> Read(std::string_view text, uint32_t max_items,
                           xml_detail::DecodedText* decoded, ByteBuffer* spare, unsigned threads) {
  const std::string_view input = decoded != nullptr ? decoded->utf8.view() : text;
  const std::string* const declared = decoded != nullptr ? &decoded->declared : nullptr;
  auto tree = std::make_unique<Tree>();
  tree->chunks.WarmOn(threads);
  if (spare != nullptr) tree->chunks.Adopt(spare->TakeBlock());
  const std::unique_ptr<xmlParserCtxt, FreeParser> parser(xmlNewParserCtxt());
  if (!parser) throw std::bad_alloc();
  Builder builder(parser.get(), *tree, max_items, text);
  parser->_private = &builder;
  builder.decoded_ahead = declared != nullptr;
  UseOurHandlers(parser->sax);

  bool out_of_memory = false;
  xmlDocPtr frame = nullptr;
  {
    xml_detail::QuietErrors quiet(&out_of_memory);
    const xml_detail::WarmParse warm(input.size(), threads);
    const int options =
        xml_detail::kParseOptions | (declared != nullptr ? XML_PARSE_IGNORE_ENC : 0);
    frame = ReadMemory(parser.get(), input, options, [&] {
      if (decoded != nullptr) tree->chunks.Adopt(decoded->utf8.TakeBlock());
    });
  }
  std::unique_ptr<xmlDoc, xml_detail::FreeDoc> holder(frame);

  // Memory running short must never pass for a bad text, nor a cut document for a whole one.
  if (builder.failure) std::rethrow_exception(builder.failure);
  if (out_of_memory || builder.errors.out_of_memory || parser->errNo == XML_ERR_NO_MEMORY) {
    throw XmlStoppedError("Not enough memory to read the project text.");
  }
  if (!parser->wellFormed) throw xml_detail::ParseErrorOf(builder.errors, text);
  if (parser->disableSAX != 0 || frame == nullptr) {
    throw XmlStoppedError("The project text could not be read to its end.");
  }
  if (tree->root == kNone) throw xml_detail::ParseErrorOf(builder.errors, text);

  if (frame->version != nullptr) tree->version = reinterpret_cast<const char*>(frame->version);
  if (declared != nullptr) {
    tree->has_encoding = true;
    tree->encoding = *declared;
  } else if (frame->encoding != nullptr) {
    tree->has_encoding = true;
    tree->encoding = reinterpret_cast<const char*>(frame->encoding);
  }
  tree->standalone = frame->standalone;
  // Only a document with a DOCTYPE keeps libxml2's document: it holds the declarations, which
  // libxml2 writes out itself.
  if (frame->intSubset != nullptr) tree->dtd_holder.reset(holder.release());
  return tree;
}

}  // namespace

XmlDocument XmlDocument::Parse(std::string_view text, uint32_t max_items, ByteBuffer spare,
                               unsigned threads) {
  xml_detail::InitLibxml();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlParseError("The project text is too large to parse (" + std::to_string(text.size()) +
                        " bytes).");
  }
  CheckTagSizes(text);
  // A text in the maps' usual encodings is decoded on every core first. Should that text not
  // read to its end, it is read again as it stands, so that whatever stops it is found and told
  // exactly as libxml2 finds it there.
  xml_detail::DecodedText decoded;
  bool ahead = false;
  try {
    ahead = xml_detail::DecodeAhead(text, &decoded, &spare, threads);
  } catch (const std::bad_alloc&) {
    // No room for the decoded copy: libxml2 decodes the text as it reads, as it always did.
  }
  if (ahead) {
    try {
      return XmlDocument(Read(text, max_items, &decoded, nullptr, threads));
    } catch (...) {  // whatever stopped the decoded text, the text as it stands meets it again
    }
    decoded = xml_detail::DecodedText();
  }
  // A text not decoded ahead leaves spare to the document.
  return XmlDocument(Read(text, max_items, nullptr, &spare, threads));
}

}  // namespace velmora
