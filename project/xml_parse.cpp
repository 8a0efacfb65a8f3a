// Reading a text into an XmlDocument: libxml2's SAX2 parser, whose events build our own tree.

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <exception>
#include <unordered_map>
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

using xml_detail::IsBlankByte;

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsBlankByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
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

// Where the character references of a text end (the offset just past each ';'), found as the
// text is handed to the parser, and forgotten once the parser has gone past them. A text that
// holds none (every repaired project text: its ampersands are gone) costs one look for '&' a
// piece.
class CharacterReferences {
 public:
  explicit CharacterReferences(std::string_view text) : text_(text) {}

  // The parser is handed the bytes from offset at, size of them.
  void Handed(std::size_t at, std::size_t size) {
    const char* const base = text_.data();
    const char* pos = base + at;
    const char* const end = pos + size;
    while (pos < end) {
      const void* found = std::memchr(pos, '&', static_cast<std::size_t>(end - pos));
      if (found == nullptr) break;
      const std::size_t amp = static_cast<std::size_t>(static_cast<const char*>(found) - base);
      pos = static_cast<const char*>(found) + 1;
      const std::size_t past = ReferenceEnd(amp);
      if (past != 0) ends_.push_back(past);
    }
  }

  // Whether a character reference ends at offset at; the references before it are forgotten.
  bool EndsAt(std::size_t at) {
    while (!ends_.empty() && ends_.front() < at) ends_.pop_front();
    return !ends_.empty() && ends_.front() == at;
  }
  bool empty() const { return ends_.empty(); }
  std::size_t size() const { return ends_.size(); }

 private:
  // The offset past the ';' of "&#digits;" or "&#xhex;" starting at amp, or 0.
  std::size_t ReferenceEnd(std::size_t amp) const {
    std::size_t i = amp + 1;
    if (i >= text_.size() || text_[i] != '#') return 0;
    ++i;
    const bool hex = i < text_.size() && text_[i] == 'x';
    if (hex) ++i;
    const std::size_t digits = i;
    while (i < text_.size() && IsDigit(text_[i], hex)) ++i;
    if (i == digits || i >= text_.size() || text_[i] != ';') return 0;
    return i + 1;
  }

  static bool IsDigit(char c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }

  std::string_view text_;
  std::deque<std::size_t> ends_;
};

// Builds the tree from the parser's events. A text, the character data between two pieces of
// markup however the parser hands it over, that holds only blanks (space, tab, CR, LF) is not
// kept, unless it holds a character reference (markup its author wrote) or stands inside an
// element that xml:space="preserve" (inherited, up to an xml:space="default") keeps blanks in;
// CDATA sections and every other text are kept as they stand.
class Builder {
 public:
  Builder(xmlParserCtxtPtr parser, Tree& tree, uint32_t max_items, std::string_view text,
          CharacterReferences* references)
      : parser_(parser),
        tree_(tree),
        references_(references),
        text_(text),
        items_left_(max_items),
        max_items_(max_items) {
    open_.reserve(64);
  }

  ParseErrors errors;
  std::exception_ptr failure;  // what our own handler threw; the parse was stopped for it

  std::string_view text() const { return text_; }

  // Whether an event is about the document itself, not an entity's content (see below).
  bool IsOwnEvent(void* user) const { return user == parser_ && expanding_.empty(); }

  // The declaration has been read: from now on the parser reads the encoding it names.
  void DeclarationRead() { declaration_read_ = true; }

  // The encoding the parser that reports an event reads in now (an entity's own parser, up to
  // libxml2 2.11, reads UTF-8).
  std::string ReadingEncoding(void* user) const {
    return user == parser_ ? xml_detail::ReadingEncoding(text_, declaration_read_) : std::string();
  }

  // The DOCTYPE's declarations are being read.
  bool in_subset = false;

  // --- An entity's content --------------------------------------------------------------------
  // libxml2 from 2.12 on parses the content of an internal entity referred to in the text on the
  // document's own parser, each time, between looking the entity up and reporting the reference;
  // those events are not the document's. An entity looked up for an attribute value is reported
  // by no reference: its lookup is forgotten when the element starts (such a value may hold no
  // markup, so no element of an entity's content starts while it is looked up).
  void EntityLookedUp(const xmlChar* name, const xmlEntity* entity) {
    if (in_subset || entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY) return;
    entity_work_ += static_cast<uint64_t>(entity->length < 0 ? 0 : entity->length) + 20;
    if (entity_work_ > kMaxEntityWork) RefuseEntities();
    if (!xml_detail::ParsesEntitiesInPlace()) return;
    const bool markup = entity->content != nullptr &&
                        std::strchr(reinterpret_cast<const char*>(entity->content), '<') != nullptr;
    expanding_.push_back({View(name), markup});
  }
  // A reference to name is reported: its content, if it was parsed, is over. Whether the
  // reference itself is the document's.
  bool EntityReported(const xmlChar* name) {
    const std::string_view reported = View(name);
    for (std::size_t k = expanding_.size(); k-- > 0;) {
      if (expanding_[k].name != reported) continue;
      expanding_.resize(k);
      return expanding_.empty();
    }
    return expanding_.empty();
  }
  void ElementStarts() {
    while (!expanding_.empty() && !expanding_.back().markup) expanding_.pop_back();
  }

  void StartElement(const xmlChar* localname, const xmlChar* prefix, int nb_namespaces,
                    const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                    const xmlChar** attributes) {
    Settle();
    if (open_.size() >= kMaxElementDepth) {
      Refuse("The project text is damaged: its elements are nested more than " +
             std::to_string(kMaxElementDepth) + " deep, more than a map may have.");
    }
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
    bool preserve = !open_.empty() && open_.back().preserve;
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar* const* a = attributes + 5 * i;
      if (View(a[1]) == "xml" && View(a[0]) == "space") {
        const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                     static_cast<std::size_t>(a[4] - a[3]));
        if (value == "preserve") preserve = true;
        if (value == "default") preserve = false;
      }
      Attribute attribute;
      attribute.name = InternQualified(a[1], a[0]);
      const auto size = static_cast<std::size_t>(a[4] - a[3]);
      const std::string_view value(reinterpret_cast<const char*>(a[3]), size);
      attribute.value = tree_.arena.Store(value);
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
    open_.back().element = index;
    open_.back().preserve = preserve;
    // The references the parser has gone past are forgotten now and then, not only at a blank.
    if (references_->size() > kReferencesKept) references_->EndsAt(Consumed());
  }

  void EndElement() {
    // An element whose one child is the text it ends with takes that text in; the text gets no
    // node of its own.
    if (pending_ && !Dropped()) {
      const Frame& frame = open_.back();
      Node element = tree_.nodes[frame.element];
      if (frame.element != tree_.root && element.first == kNone) {
        pending_ = false;
        Count();
        element.Hold(pending_text_);
        tree_.nodes.Set(frame.element, element);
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
    if (!pending_) StartPending();
    pending_blank_ = pending_blank_ && IsBlank(piece);
    // Whether a blank piece is a character reference's (or follows one in the same text): the
    // parser then stands just past a reference's ';'.
    if (pending_blank_ && !pending_reference_ && !references_->empty()) {
      pending_reference_ = references_->EndsAt(Consumed());
    }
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
    node.Hold(text);
    Append(node);
  }

  void Comment(const xmlChar* value) {
    Settle();
    Node node;
    node.kind = Kind::Comment;
    const Slice text = tree_.arena.Store(View(value));
    node.Hold(text);
    Append(node);
  }

  void ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
    Settle();
    Node node;
    node.kind = Kind::Pi;
    node.name = InternName(View(target));
    node.flag = data != nullptr;
    const Slice text = tree_.arena.Store(View(data));
    node.Hold(text);
    Append(node);
  }

  void Reference(const xmlChar* name) {
    Settle();
    Node node;
    node.kind = Kind::EntityRef;
    node.name = InternName(View(name));
    const xmlEntityPtr entity = xmlGetDocEntity(xml_detail::DocumentOf(parser_), name);
    node.flag = entity != nullptr;
    // The reference stands for the whole of the entity's text, however much of it the parser
    // read again (libxml2 2.9 reads an entity's content once for all its references).
    if (entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY) {
      entity_work_ += ExpandedSize(entity, 0);
      if (entity_work_ > kMaxEntityWork) RefuseEntities();
    }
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
    bool preserve = false;  // xml:space="preserve" holds here
  };

  // More references than this waiting are forgotten at the next element once passed.
  static constexpr std::size_t kReferencesKept = 1024;

  // The offset in the text the parser stands at (libxml2 counts it in the text's own bytes).
  std::size_t Consumed() const {
    const long consumed = xml_detail::BytesConsumed(parser_);
    return consumed < 0 ? 0 : static_cast<std::size_t>(consumed);
  }

  // Whether the pending text is one that is not kept.
  bool Dropped() const {
    return pending_blank_ && !pending_reference_ && !(!open_.empty() && open_.back().preserve);
  }

  // libxml2's tree builder reads such a value into nodes, and on the way gives each entity it
  // refers to its content as nodes, the first time; the parser then no longer parses that
  // content again where the entity is referred to in text. The same is done here, for the
  // parser to go on exactly as it does for libxml2's tree. A value without "&" refers to no
  // entity: its nodes would be one copy of it, which a long value need not cost.
  void NoteEntitiesOfValue(const xmlChar* value, const xmlChar* end) {
    if (std::memchr(value, '&', static_cast<std::size_t>(end - value)) == nullptr) return;
    const xmlNodePtr nodes = xmlStringLenGetNodeList(xml_detail::DocumentOf(parser_), value,
                                                     static_cast<int>(end - value));
    if (nodes != nullptr) xmlFreeNodeList(nodes);
  }

  [[noreturn]] void RefuseEntities() const {
    Refuse("The project text is damaged: its entities are referred to more than a map may be.");
  }

  // The bytes an internal entity's text comes to with every reference in it replaced (from 20 a
  // reference, as each look-up costs), up to just past the bound; a loop comes to past it.
  uint64_t ExpandedSize(const xmlEntity* entity, int depth) {
    constexpr uint64_t kPast = kMaxEntityWork + 1;
    const auto known = expanded_.find(entity);
    if (known != expanded_.end()) return known->second;
    if (depth > 64) return kPast;
    expanded_[entity] = kPast;
    const std::string_view content = View(entity->content);
    uint64_t size = 0;
    for (std::size_t at = 0; at < content.size() && size <= kMaxEntityWork;) {
      const std::size_t ref = content.find('&', at);
      if (ref == std::string_view::npos) {
        size += content.size() - at;
        break;
      }
      size += ref - at;
      const std::size_t end = content.find(';', ref);
      if (end == std::string_view::npos) {
        size += content.size() - ref;
        break;
      }
      size += 20;
      at = end + 1;
      if (content[ref + 1] == '#') continue;
      const std::string name(content.substr(ref + 1, end - ref - 1));
      const xmlEntityPtr inner = xmlGetDocEntity(xml_detail::DocumentOf(parser_),
                                                 reinterpret_cast<const xmlChar*>(name.c_str()));
      if (inner != nullptr && inner->etype == XML_INTERNAL_GENERAL_ENTITY) {
        size += ExpandedSize(inner, depth + 1);
      }
    }
    if (size > kPast) size = kPast;
    expanded_[entity] = size;
    return size;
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
    const int line = xmlSAX2GetLineNumber(parser_);
    throw XmlParseError(xml_detail::NoteForm(reason, line, text_, ReadingEncoding(parser_)), line,
                        xmlSAX2GetColumnNumber(parser_));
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
    pending_reference_ = false;
    pending_text_ = Slice();
  }

  // A text is whole once the next event in its element comes. Whitespace-only text is dropped
  // then; the rest becomes the element's last child.
  void Settle() {
    if (!pending_) return;
    pending_ = false;
    if (Dropped()) {
      tree_.arena.Release(pending_text_);
      return;
    }
    Count();
    Node node;
    node.kind = Kind::Text;
    node.Hold(pending_text_);
    Append(node, false);
  }

  struct Expansion {
    std::string_view name;  // in the parser's dictionary, as long as the parse
    bool markup = false;    // its text holds markup
  };

  xmlParserCtxtPtr parser_;
  Tree& tree_;
  CharacterReferences* references_;
  std::vector<Expansion> expanding_;
  uint64_t entity_work_ = 0;
  std::unordered_map<const xmlEntity*, uint64_t> expanded_;
  bool declaration_read_ = false;
  std::string_view text_;
  std::vector<Frame> open_;
  uint32_t doc_last_ = kNone;
  bool pending_ = false;
  bool pending_blank_ = true;
  bool pending_reference_ = false;  // the pending text holds a character reference
  Slice pending_text_;              // in the arena, grown in place as the parser hands it over
  std::string qualified_;
  NameCache names_;
  uint32_t items_left_;
  uint32_t max_items_;
};

Builder* BuilderOf(void* user) {
  return static_cast<Builder*>(xml_detail::PrivateOf(static_cast<xmlParserCtxtPtr>(user)));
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
  Builder* builder = parser == nullptr ? nullptr : BuilderOf(parser);
  if (builder == nullptr) return;
  builder->errors.Collect(error, builder->ReadingEncoding(user));
}

// Up to libxml2 2.11 an entity's content is parsed on a parser of its own, the first time the
// entity is referred to; what that builds is kept with the entity's declaration, never in the
// document. Those events go to libxml2's own tree builder. Later releases parse it on the
// document's parser (see Builder::EntityLookedUp); those events are passed over.
bool IsEntityEvent(void* user) {
  const Builder* builder = BuilderOf(user);
  return builder != nullptr && !builder->IsOwnEvent(user);
}

// On an entity's own parser, which builds a tree of libxml2's.
bool OnEntityParser(void* user) {
  return BuilderOf(user) != nullptr && !xml_detail::ParsesEntitiesInPlace() &&
         !BuilderOf(user)->IsOwnEvent(user);
}

// Looks an entity up for the parser, within the document's bound; past it, the parse is stopped
// and the entity is not found.
xmlEntityPtr OnGetEntity(void* user, const xmlChar* name) {
  const xmlEntityPtr entity = xmlSAX2GetEntity(user, name);
  Builder* builder = BuilderOf(user);
  if (builder == nullptr) return entity;
  Guarded(user, [&](Builder& b) { b.EntityLookedUp(name, entity); });
  return builder->failure ? nullptr : entity;
}

void OnStartElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes) {
  if (OnEntityParser(user)) {
    xmlSAX2StartElementNs(user, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                          nb_defaulted, attributes);
    return;
  }
  BuilderOf(user)->ElementStarts();
  if (IsEntityEvent(user)) return;
  Guarded(user, [&](Builder& b) {
    b.StartElement(localname, prefix, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                   attributes);
  });
}

void OnEndElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  if (OnEntityParser(user)) {
    xmlSAX2EndElementNs(user, localname, prefix, uri);
    return;
  }
  if (IsEntityEvent(user)) return;
  Guarded(user, [](Builder& b) { b.EndElement(); });
}

void OnCharacters(void* user, const xmlChar* ch, int len) {
  if (OnEntityParser(user)) {
    xmlSAX2Characters(user, ch, len);
    return;
  }
  if (IsEntityEvent(user)) return;
  Guarded(user, [&](Builder& b) { b.Characters(ch, len); });
}

void OnCdata(void* user, const xmlChar* value, int len) {
  if (OnEntityParser(user)) {
    xmlSAX2CDataBlock(user, value, len);
    return;
  }
  if (IsEntityEvent(user)) return;
  Guarded(user, [&](Builder& b) { b.Cdata(value, len); });
}

// A comment or processing instruction inside the DOCTYPE belongs to the declarations.
bool InSubset(void* user) {
  const Builder* builder = BuilderOf(user);
  return builder != nullptr && builder->in_subset && builder->IsOwnEvent(user);
}

void OnComment(void* user, const xmlChar* value) {
  if (InSubset(user) || OnEntityParser(user)) {
    xmlSAX2Comment(user, value);
    return;
  }
  if (IsEntityEvent(user)) return;
  Guarded(user, [&](Builder& b) { b.Comment(value); });
}

void OnProcessingInstruction(void* user, const xmlChar* target, const xmlChar* data) {
  if (InSubset(user) || OnEntityParser(user)) {
    xmlSAX2ProcessingInstruction(user, target, data);
    return;
  }
  if (IsEntityEvent(user)) return;
  Guarded(user, [&](Builder& b) { b.ProcessingInstruction(target, data); });
}

void OnReference(void* user, const xmlChar* name) {
  if (OnEntityParser(user)) {
    xmlSAX2Reference(user, name);
    return;
  }
  if (!BuilderOf(user)->EntityReported(name)) return;
  if (IsEntityEvent(user)) return;
  Guarded(user, [&](Builder& b) { b.Reference(name); });
}

void OnInternalSubset(void* user, const xmlChar* name, const xmlChar* external_id,
                      const xmlChar* system_id) {
  xmlSAX2InternalSubset(user, name, external_id, system_id);
  if (OnEntityParser(user) || IsEntityEvent(user)) return;
  BuilderOf(user)->in_subset = true;
  Guarded(user, [](Builder& b) { b.DocumentType(); });
}

// Called once the internal subset has been read, whether or not there is an external one.
void OnExternalSubset(void* user, const xmlChar* name, const xmlChar* external_id,
                      const xmlChar* system_id) {
  xmlSAX2ExternalSubset(user, name, external_id, system_id);
  if (OnEntityParser(user) || IsEntityEvent(user)) return;
  BuilderOf(user)->in_subset = false;
}

void OnNotationDecl(void* user, const xmlChar* name, const xmlChar* public_id,
                    const xmlChar* system_id) {
  xmlSAX2NotationDecl(user, name, public_id, system_id);
  if (!InSubset(user)) return;
  Guarded(user, [&](Builder& b) { b.Notation(name); });
}

void OnStartDocument(void* user) {
  xmlSAX2StartDocument(user);
  if (OnEntityParser(user) || IsEntityEvent(user)) return;
  BuilderOf(user)->DeclarationRead();
}

// libxml2's own handlers for the document's frame and its declarations; ours for the content.
xmlSAXHandler OurHandlers() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  xmlSAXVersion(&sax, 2);
  sax.startDocument = &OnStartDocument;
  sax.getEntity = &OnGetEntity;
  sax.startElementNs = &OnStartElement;
  sax.endElementNs = &OnEndElement;
  sax.characters = &OnCharacters;
  sax.ignorableWhitespace = &OnCharacters;
  sax.cdataBlock = &OnCdata;
  sax.comment = &OnComment;
  sax.processingInstruction = &OnProcessingInstruction;
  sax.reference = &OnReference;
  sax.internalSubset = &OnInternalSubset;
  sax.externalSubset = &OnExternalSubset;
  sax.notationDecl = &OnNotationDecl;
  sax.serror = &CollectError;
  return sax;
}

struct FreeParser {
  void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

// The text handed to the parser as it asks for it: it reads a few KiB at a time and keeps no
// more than it has not parsed yet, never a copy of the whole.
struct TextSource {
  const char* begin;
  const char* at;
  std::size_t left;
  CharacterReferences* references;
};

int ReadText(void* context, char* buffer, int size) {
  auto* source = static_cast<TextSource*>(context);
  const std::size_t n =
      source->left < static_cast<std::size_t>(size) ? source->left : static_cast<std::size_t>(size);
  if (n != 0) std::memcpy(buffer, source->at, n);
  source->references->Handed(static_cast<std::size_t>(source->at - source->begin), n);
  source->at += n;
  source->left -= n;
  return static_cast<int>(n);
}

int CloseText(void*) {
  return 0;
}

// Parses text into a tree, carved first from spare's memory (a buffer given up, whose pages are
// in use already), its blocks faulted in on at most threads.
std::unique_ptr<Tree> Read(std::string_view text, uint32_t max_items, ByteBuffer* spare,
                           ThreadShare threads) {
  auto tree = std::make_unique<Tree>();
  tree->chunks.WarmOn(threads);
  tree->chunks.Adopt(spare->TakeBlock());
  xmlSAXHandler sax = OurHandlers();
  const std::size_t undecodable = xml_detail::FirstUndecodableByte(text);
  CharacterReferences references(text);
  TextSource source{text.data(), text.data(), std::min(text.size(), undecodable), &references};
  const std::unique_ptr<xmlParserCtxt, FreeParser> parser(
      xmlCreateIOParserCtxt(&sax, nullptr, &ReadText, &CloseText, &source, XML_CHAR_ENCODING_NONE));
  if (!parser) throw std::bad_alloc();
  Builder builder(parser.get(), *tree, max_items, text, &references);
  xml_detail::SetPrivate(parser.get(), &builder);
  xmlCtxtUseOptions(parser.get(), xml_detail::ParseOptions());

  bool out_of_memory = false;
  {
    xml_detail::QuietErrors quiet(&out_of_memory);
    xmlParseDocument(parser.get());
  }
  std::unique_ptr<xmlDoc, xml_detail::FreeDoc> holder(xml_detail::DocumentOf(parser.get()));
  const xmlDocPtr frame = holder.get();

  // Memory running short must never pass for a bad text, nor a cut document for a whole one.
  if (builder.failure) std::rethrow_exception(builder.failure);
  const xmlError* last = xmlCtxtGetLastError(parser.get());
  if (out_of_memory || builder.errors.out_of_memory ||
      (last != nullptr && last->code == XML_ERR_NO_MEMORY)) {
    throw XmlStoppedError("Not enough memory to read the project text.");
  }
  if (undecodable != std::string_view::npos &&
      !xml_detail::FaultBefore(builder.errors, text, undecodable)) {
    throw xml_detail::EncodingErrorAt(text, undecodable);
  }
  if (!xml_detail::IsWellFormed(parser.get())) throw xml_detail::ParseErrorOf(builder.errors, text);
  if (xml_detail::IsStopped(parser.get()) || frame == nullptr) {
    throw XmlStoppedError("The project text could not be read to its end.");
  }
  if (tree->root == kNone) throw xml_detail::ParseErrorOf(builder.errors, text);
  tree->chunks.ForgetRest();

  if (frame->version != nullptr) tree->version = reinterpret_cast<const char*>(frame->version);
  if (frame->encoding != nullptr) {
    tree->has_encoding = true;
    tree->encoding = reinterpret_cast<const char*>(frame->encoding);
  }
  tree->standalone = frame->standalone;
  // Only a document with a DOCTYPE keeps libxml2's document: it holds the declarations, which
  // libxml2 writes out itself.
  if (frame->intSubset == nullptr) holder.reset();
  tree->dtd_holder = std::move(holder);
  return tree;
}

}  // namespace

XmlDocument XmlDocument::Parse(std::string_view text, uint32_t max_items, ByteBuffer spare,
                               ThreadShare threads) {
  xml_detail::InitLibxml();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlParseError("The project text is too large to parse (" + std::to_string(text.size()) +
                        " bytes).");
  }
  CheckTagSizes(text);
  return XmlDocument(Read(text, max_items, &spare, threads));
}

}  // namespace velmora
