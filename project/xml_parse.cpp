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
#include <memory>
#include <string>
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
// piece. A reference cut between two pieces is followed from one into the next.
class CharacterReferences {
 public:
  // The parser is handed piece, the text's bytes from offset at.
  void Handed(std::size_t at, std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
      if (stage_ == Stage::None) {
        const void* found = std::memchr(piece.data() + i, '&', piece.size() - i);
        if (found == nullptr) return;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data()) + 1;
        stage_ = Stage::Amp;
        continue;
      }
      const char c = piece[i];
      switch (stage_) {
        case Stage::Amp: stage_ = c == '#' ? Stage::Hash : Stage::None; break;
        case Stage::Hash:
          hex_ = c == 'x';
          stage_ = Stage::Digits;
          digits_ = 0;
          if (hex_) break;
          [[fallthrough]];
        case Stage::Digits:
          if (IsDigit(c, hex_)) {
            ++digits_;
          } else {
            if (c == ';' && digits_ != 0) ends_.push_back(at + i + 1);
            stage_ = Stage::None;
            continue;  // the byte may start another reference
          }
          break;
        case Stage::None: break;
      }
      ++i;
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
  // What of "&#digits;" or "&#xhex;" has been met: nothing, "&", "&#", the digits.
  enum class Stage { None, Amp, Hash, Digits };

  static bool IsDigit(char c, bool hex) {
    if (c >= '0' && c <= '9') return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }

  Stage stage_ = Stage::None;
  bool hex_ = false;
  std::size_t digits_ = 0;
  std::deque<std::size_t> ends_;
};

// The text handed to the parser as it asks for it, from a source that hands it over in pieces:
// no more is held than the piece being handed over and the text's start up to its declaration's
// end (which says the encoding). What the parser is handed is looked at on the way: its
// character references, its lines and a byte that does not decode (see FirstUndecodableByte):
// the parser is handed the text up to that byte only.
class TextFeed {
 public:
  explicit TextFeed(XmlTextSource& source) : source_(source) {}

  // The parser's read callback.
  int Read(char* buffer, int size) {
    try {
      while (ready_at_ == ready_.size() && !ended_) Refill();
      const std::size_t n = std::min(static_cast<std::size_t>(size), ready_.size() - ready_at_);
      if (n != 0) std::memcpy(buffer, ready_.data() + ready_at_, n);
      references.Handed(handed_, std::string_view(ready_.data() + ready_at_, n));
      ready_at_ += n;
      handed_ += n;
      return static_cast<int>(n);
    } catch (...) {  // libxml2's callback: nothing may unwind through C; raised after the parse
      failure = std::current_exception();
      ended_ = true;
      return -1;
    }
  }

  // The text's start, up to its declaration's end when it opens with one.
  std::string_view start() const { return head_; }
  // The byte that does not decode, where the parser was handed the text up to; or none.
  const xml_detail::UndecodableByte* undecodable() const {
    return stopped_ ? &undecodable_ : nullptr;
  }
  xml_detail::LineOf lines() {
    return [this](int n, std::size_t most) { return source_.Line(n, most); };
  }

  CharacterReferences references;
  std::exception_ptr failure;  // what reading the source threw

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 16;

  // Whether the text's start says its encoding: it holds the declaration's end, or it opens
  // with no declaration.
  bool StartKnown() const {
    std::string_view text = head_;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    constexpr std::string_view kOpen = "<?xml";
    if (text.size() < kOpen.size() + 1) return text != kOpen.substr(0, text.size());
    if (text.substr(0, kOpen.size()) != kOpen ||
        !xml_detail::IsBlankByte(static_cast<unsigned char>(text[kOpen.size()]))) {
      return true;
    }
    return text.find("?>") != std::string_view::npos;
  }

  void Refill() {
    std::string piece(kPiece, '\0');
    piece.resize(source_.Read(&piece[0], piece.size()));
    if (piece.empty()) {
      End();
      return;
    }
    if (!scan_) {
      head_ += piece;
      if (!StartKnown()) return;
      scan_ = std::make_unique<xml_detail::UndecodableScan>(head_);
      piece = head_;
    }
    // Bytes a decoder still waits on are handed over with the next piece.
    std::string checked = std::move(waiting_);
    checked += piece;
    const std::size_t found = scan_->Scan(piece);
    if (found != std::string_view::npos) {
      Stop(checked, found);
      return;
    }
    const std::size_t waiting = scan_->Waiting();
    waiting_.assign(checked, checked.size() - waiting, waiting);
    checked.resize(checked.size() - waiting);
    Ready(std::move(checked));
  }

  // The source has no more.
  void End() {
    if (!scan_) {
      scan_ = std::make_unique<xml_detail::UndecodableScan>(head_);
      std::string checked = head_;
      const std::size_t found = scan_->Scan(checked);
      if (found != std::string_view::npos) {
        Stop(checked, found);
        return;
      }
      waiting_ = checked.substr(checked.size() - scan_->Waiting());
      checked.resize(checked.size() - scan_->Waiting());
      Ready(std::move(checked));
    }
    const std::size_t cut = scan_->End();
    if (cut != std::string_view::npos) {
      Stop(waiting_, cut);
    } else {
      Ready(std::move(waiting_));
    }
    ended_ = true;
  }

  // The bytes checked (from offset checked_ of the text) come before the byte at offset found,
  // which does not decode: the parser gets the text up to it, and nothing after.
  void Stop(const std::string& checked, std::size_t found) {
    const std::size_t before = found - checked_;
    std::string bytes = checked.substr(before, 4);
    while (bytes.size() < 4) {
      char more[4];
      const std::size_t n = source_.Read(more, 4 - bytes.size());
      if (n == 0) break;
      bytes.append(more, n);
    }
    // The scan has stopped by now, but the lines before the byte tell where it stands.
    Ready(checked.substr(0, before), true);
    undecodable_.at = found;
    undecodable_.line = line_ + (after_cr_ && bytes[0] != '\n' ? 1 : 0);
    undecodable_.column_bytes = found - line_start_;
    undecodable_.bytes = bytes;
    stopped_ = true;
    ended_ = true;
  }

  // Bytes to hand over, whose lines are counted as the parser counts them (see LineAt) where a
  // byte may not decode.
  void Ready(std::string bytes) { Ready(std::move(bytes), scan_->Active()); }
  void Ready(std::string bytes, bool count_lines) {
    if (count_lines) CountLines(bytes);
    checked_ += bytes.size();
    if (ready_at_ == ready_.size()) {
      ready_ = std::move(bytes);
      ready_at_ = 0;
    } else {
      ready_.erase(0, ready_at_);
      ready_at_ = 0;
      ready_ += bytes;
    }
  }

  void CountLines(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    if (after_cr_ && !bytes.empty() && bytes[0] != '\n') ++line_;  // a lone CR
    if (!bytes.empty()) after_cr_ = false;
    for (const char* lf = begin;
         (lf = static_cast<const char*>(std::memchr(lf, '\n', static_cast<std::size_t>(end - lf))));
         ++lf) {
      ++line_;
      line_start_ = checked_ + static_cast<std::size_t>(lf - begin) + 1;
    }
    for (const char* cr = begin;
         (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(end - cr))));
         ++cr) {
      const std::size_t after = checked_ + static_cast<std::size_t>(cr - begin) + 1;
      if (after > line_start_) line_start_ = after;
      if (cr + 1 == end) {
        after_cr_ = true;
      } else if (cr[1] != '\n') {
        ++line_;
      }
    }
  }

  XmlTextSource& source_;
  std::string head_;
  std::unique_ptr<xml_detail::UndecodableScan> scan_;  // once the start is known
  std::string waiting_;                                // bytes a decoder waits on
  std::string ready_;                                  // checked, not yet handed over
  std::size_t ready_at_ = 0;
  std::size_t handed_ = 0;   // bytes handed to the parser
  std::size_t checked_ = 0;  // bytes checked (handed or ready)
  int line_ = 1;             // of the next byte checked
  std::size_t line_start_ = 0;
  bool after_cr_ = false;  // the last byte checked is a CR
  bool ended_ = false;
  bool stopped_ = false;
  xml_detail::UndecodableByte undecodable_;
};

// A text held whole, as a source.
class ViewSource : public XmlTextSource {
 public:
  explicit ViewSource(std::string_view text) : text_(text) {}
  std::size_t Read(char* to, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    if (n != 0) std::memcpy(to, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::string Line(int64_t n, std::size_t most) override {
    if (n > INT_MAX) return {};
    return std::string(xml_detail::SourceLine(text_, static_cast<int>(n)).substr(0, most));
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Builds the tree from the parser's events. A text, the character data between two pieces of
// markup however the parser hands it over, that holds only blanks (space, tab, CR, LF) is not
// kept, unless it holds a character reference (markup its author wrote) or stands inside an
// element that xml:space="preserve" (inherited, up to an xml:space="default") keeps blanks in;
// CDATA sections and every other text are kept as they stand.
class Builder {
 public:
  Builder(xmlParserCtxtPtr parser, Tree& tree, uint32_t max_items, TextFeed& feed,
          std::string located)
      : parser_(parser),
        frame_(tree),
        tree_(&tree),
        references_(&feed.references),
        feed_(feed),
        located_(std::move(located)),
        items_left_(max_items),
        max_items_(max_items) {
    open_.reserve(64);
  }

  ParseErrors errors;
  std::exception_ptr failure;  // what our own handler threw; the parse was stopped for it

  // Whether an event is about the document itself, not an entity's content (see below).
  bool IsOwnEvent(void* user) const { return user == parser_ && expanding_.empty(); }

  // The declaration has been read: from now on the parser reads the encoding it names.
  void DeclarationRead() { declaration_read_ = true; }

  // The encoding the parser that reports an event reads in now (an entity's own parser, up to
  // libxml2 2.11, reads UTF-8).
  std::string ReadingEncoding(void* user) const {
    return user == parser_ ? xml_detail::ReadingEncoding(feed_.start(), declaration_read_)
                           : std::string();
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
    extra.first_namespace = static_cast<uint32_t>(tree_->namespaces.size());
    extra.first_attribute = static_cast<uint32_t>(tree_->attributes.size());
    for (int i = 0; i < nb_namespaces; ++i) {
      const xmlChar* ns_prefix = namespaces[2 * i];
      const xmlChar* ns_uri = namespaces[2 * i + 1];
      // The xml prefix is never declared in the output, nor a namespace without a name.
      if (ns_uri == nullptr || View(ns_prefix) == "xml") continue;
      NamespaceDecl decl;
      decl.prefix = ns_prefix == nullptr ? kNone : InternName(View(ns_prefix));
      decl.uri = tree_->arena.Store(View(ns_uri));
      Count();
      tree_->namespaces.push_back(decl);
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
      attribute.value = tree_->arena.Store(value);
      // A value taken straight from the text ends at its quote; one the parser rewrote is a
      // string of its own, ended by a NUL.
      attribute.has_references = *a[4] == 0;
      if (attribute.has_references) NoteEntitiesOfValue(a[3], a[4]);
      Count();
      tree_->attributes.push_back(attribute);
      ++extra.attributes;
    }
    if (extra.namespaces != 0 || extra.attributes != 0) {
      element.extra = static_cast<uint32_t>(tree_->extras.size());
      tree_->extras.push_back(extra);
    }
    NotePlace(element);
    const uint32_t index = Append(element);
    const bool root = open_.empty() && tree_->root == kNone;
    if (root) tree_->root = index;

    open_.emplace_back();
    open_.back().element = index;
    open_.back().preserve = preserve;
    if (root && frame_.stream != nullptr) {
      ReadFrame();
      frame_.stream->RootStarts(frame_);
      mark_ = frame_.Here();
      ReadChildrenInto(frame_.stream->ChildTree());
    }
    // The references the parser has gone past are forgotten now and then, not only at a blank.
    if (references_->size() > kReferencesKept) references_->EndsAt(Consumed());
  }

  void EndElement() {
    // An element whose one child is the text it ends with takes that text in; the text gets no
    // node of its own.
    if (pending_ && !Dropped()) {
      const Frame& frame = open_.back();
      Node element = tree_->nodes[frame.element];
      if (frame.element != tree_->root && element.first == kNone) {
        pending_ = false;
        Count();
        element.Hold(pending_text_);
        tree_->nodes.Set(frame.element, element);
        open_.pop_back();
        ChildDone(frame.element);
        return;
      }
    }
    Settle();
    if (open_.empty()) return;
    const uint32_t element = open_.back().element;
    open_.pop_back();
    if (frame_.stream != nullptr && element == tree_->root && open_.empty()) {
      tree_ = &frame_;
      frame_.stream->RootEnds();
    } else {
      ChildDone(element);
    }
  }

  // What the document's frame says once it is read (the declaration's version, encoding and
  // standalone); a document read root child by root child takes them as its root starts.
  void ReadFrame() {
    const xmlDocPtr frame = xml_detail::DocumentOf(parser_);
    frame_.frame = frame;
    if (frame == nullptr) return;
    if (frame->version != nullptr) frame_.version = reinterpret_cast<const char*>(frame->version);
    // libxml2 names the encoding in the frame only as the document ends: the one the text's
    // declaration names, or the one its first bytes show.
    frame_.encoding = xml_detail::ReadingEncoding(feed_.start(), true);
    frame_.has_encoding = !frame_.encoding.empty();
    frame_.standalone = frame->standalone;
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
    tree_->arena.Append(pending_text_, piece);
  }

  // Each section is a node of its own, also next to another one.
  void Cdata(const xmlChar* value, int len) {
    if (open_.empty()) return;
    Settle();
    Node node;
    node.kind = Kind::Cdata;
    const Slice text = tree_->arena.Store(
        std::string_view(reinterpret_cast<const char*>(value), static_cast<std::size_t>(len)));
    node.Hold(text);
    Append(node);
  }

  void Comment(const xmlChar* value) {
    Settle();
    Node node;
    node.kind = Kind::Comment;
    const Slice text = tree_->arena.Store(View(value));
    node.Hold(text);
    Append(node);
  }

  void ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
    Settle();
    Node node;
    node.kind = Kind::Pi;
    node.name = InternName(View(target));
    node.flag = data != nullptr;
    const Slice text = tree_->arena.Store(View(data));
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
    for (const std::string& known : frame_.notations) {
      if (known == text) return;  // libxml2 keeps the first declaration
    }
    frame_.notations.emplace_back(text);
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

  // Which of the root's child elements an element read root child by root child is, and the
  // line of its child's start tag that the visitor asks for.
  void NotePlace(const Node& element) {
    if (frame_.stream == nullptr || open_.empty() || open_[0].element != tree_->root) return;
    XmlChildPlace& place = frame_.place;
    if (open_.size() == 1) {
      ++place.element;
      place.located_line = 0;
    } else if (open_.size() == 2 && place.located_line == 0 && !located_.empty() &&
               tree_->Name(element.name) == located_) {
      place.located_line = xmlSAX2GetLineNumber(parser_);
    }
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
    throw XmlParseError(xml_detail::NoteForm(reason, line, feed_.lines(), ReadingEncoding(parser_)),
                        line, xmlSAX2GetColumnNumber(parser_));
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
    const uint32_t id = tree_->Intern(name);
    if (tree_->NameCount() > kMaxDocumentNames) {
      Refuse("The project text is damaged: it holds more than " +
             std::to_string(kMaxDocumentNames) + " different names, more than a map may have.");
    }
    return id;
  }

  // Adds a node as the last child of the open element (of the document outside the root); a
  // text is counted once it is kept.
  uint32_t Append(const Node& node, bool counted = true) {
    if (counted) Count();
    const uint32_t index = tree_->nodes.Add(node);
    if (open_.empty()) {
      tree_->Link(0, doc_last_, index);
      doc_last_ = index;
      return index;
    }
    Frame& frame = open_.back();
    tree_->Link(frame.element, frame.last, index);
    frame.last = index;
    if (node.kind != Kind::Element) ChildDone(index);
    return index;
  }

  // A node is whole: when it is a child of the root of a document read root child by root child,
  // it is handed on and forgotten.
  void ChildDone(uint32_t index) {
    if (frame_.stream == nullptr || open_.size() != 1 || open_[0].element != tree_->root) return;
    frame_.stream->RootChild(index);
    if (tree_ == &frame_) tree_->Rewind(mark_);
    ReadChildrenInto(frame_.stream->ChildTree());
  }

  // The root's next children are read into tree, whose root stands for the document's.
  void ReadChildrenInto(Tree& tree) {
    tree_ = &tree;
    tree_->nodes.SetFirst(tree_->root, kNone);
    open_[0].element = tree_->root;
    open_[0].last = kNone;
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
      tree_->arena.Release(pending_text_);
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
  Tree& frame_;      // the document's
  Tree* tree_;       // what is being read: the document's, or a tree of the root's children
  Tree::Mark mark_;  // where the root's children begin, read root child by root child
  CharacterReferences* references_;
  std::vector<Expansion> expanding_;
  uint64_t entity_work_ = 0;
  std::unordered_map<const xmlEntity*, uint64_t> expanded_;
  bool declaration_read_ = false;
  TextFeed& feed_;
  std::string located_;  // see XmlRootVisitor::Located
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

int ReadText(void* context, char* buffer, int size) {
  return static_cast<TextFeed*>(context)->Read(buffer, size);
}

int CloseText(void*) {
  return 0;
}

// Parses text into a tree, carved first from spare's memory (a buffer given up, whose pages are
// in use already), its blocks faulted in on at most threads.
std::unique_ptr<Tree> Read(XmlTextSource& text, uint32_t max_items, ByteBuffer* spare,
                           ThreadShare threads, xml_detail::Stream* stream = nullptr,
                           std::string located = std::string()) {
  auto tree = std::make_unique<Tree>();
  tree->stream = stream;
  // However the parse ends, no other thread reads the trees once the document's goes.
  struct StopStream {
    xml_detail::Stream* stream;
    ~StopStream() {
      if (stream != nullptr) stream->Stop();
    }
  } stop_stream{stream};
  tree->chunks.WarmOn(threads);
  tree->chunks.Adopt(spare->TakeBlock());
  xmlSAXHandler sax = OurHandlers();
  TextFeed feed(text);
  const std::unique_ptr<xmlParserCtxt, FreeParser> parser(
      xmlCreateIOParserCtxt(&sax, nullptr, &ReadText, &CloseText, &feed, XML_CHAR_ENCODING_NONE));
  if (!parser) throw std::bad_alloc();
  Builder builder(parser.get(), *tree, max_items, feed, std::move(located));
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
  if (feed.failure) std::rethrow_exception(feed.failure);
  const xmlError* last = xmlCtxtGetLastError(parser.get());
  if (out_of_memory || builder.errors.out_of_memory ||
      (last != nullptr && last->code == XML_ERR_NO_MEMORY)) {
    throw XmlStoppedError("Not enough memory to read the project text.");
  }
  const std::string text_encoding = xml_detail::ReadingEncoding(feed.start(), true);
  if (feed.undecodable() != nullptr &&
      !xml_detail::FaultBefore(builder.errors, *feed.undecodable(), feed.lines(), text_encoding)) {
    throw xml_detail::EncodingErrorAt(*feed.undecodable(), feed.lines(), text_encoding);
  }
  if (!xml_detail::IsWellFormed(parser.get())) {
    throw xml_detail::ParseErrorOf(builder.errors, feed.lines());
  }
  if (xml_detail::IsStopped(parser.get()) || frame == nullptr) {
    throw XmlStoppedError("The project text could not be read to its end.");
  }
  if (tree->root == kNone) throw xml_detail::ParseErrorOf(builder.errors, feed.lines());
  tree->chunks.ForgetRest();

  // A document written as it was read took its frame as its root started; the frame must have
  // stayed as it was then.
  const std::string version = tree->version, encoding = tree->encoding;
  const bool has_encoding = tree->has_encoding;
  const int standalone = tree->standalone;
  if (frame->version != nullptr) tree->version = reinterpret_cast<const char*>(frame->version);
  tree->has_encoding = frame->encoding != nullptr;
  tree->encoding = frame->encoding != nullptr ? reinterpret_cast<const char*>(frame->encoding) : "";
  tree->standalone = frame->standalone;
  tree->frame_changed =
      stream != nullptr && (version != tree->version || standalone != tree->standalone ||
                            xml_detail::WrittenEncoding(has_encoding, encoding) !=
                                xml_detail::WrittenEncoding(tree->has_encoding, tree->encoding));
  // Only a document with a DOCTYPE keeps libxml2's document: it holds the declarations, which
  // libxml2 writes out itself.
  if (frame->intSubset == nullptr) holder.reset();
  tree->dtd_holder = std::move(holder);
  return tree;
}

// What a text handed over whole must pass before it is parsed: a length the parser can take and
// tags it may read.
void CheckWholeText(std::string_view text) {
  xml_detail::InitLibxml();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlParseError("The project text is too large to parse (" + std::to_string(text.size()) +
                        " bytes).");
  }
  CheckTagSizes(text);
}

}  // namespace

std::exception_ptr XmlDocument::Stream(std::string_view text, XmlRootVisitor& visitor,
                                       const std::function<void(std::string_view)>& sink,
                                       uint32_t max_items) {
  CheckWholeText(text);
  ViewSource source(text);
  return Stream(source, visitor, sink, max_items);
}

std::exception_ptr XmlDocument::Stream(XmlTextSource& source, XmlRootVisitor& visitor,
                                       const std::function<void(std::string_view)>& sink,
                                       uint32_t max_items, XmlThreads* threads) {
  xml_detail::InitLibxml();
  const std::unique_ptr<xml_detail::Stream> stream = xml_detail::StreamTo(visitor, sink, threads);
  ByteBuffer spare;
  std::unique_ptr<Tree> tree =
      Read(source, max_items, &spare, ThreadShare(1), stream.get(), visitor.Located());
  return xml_detail::FinishStream(*stream, *tree);
}

XmlDocument XmlDocument::Parse(std::string_view text, uint32_t max_items, ByteBuffer spare,
                               ThreadShare threads) {
  CheckWholeText(text);
  ViewSource source(text);
  return XmlDocument(Read(source, max_items, &spare, threads));
}

}  // namespace velmora
