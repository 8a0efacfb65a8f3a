#pragma once
// The inside of an XmlDocument, shared by its reader (xml_parse), its writer (xml_write) and its
// nodes (xml_document): one arena of nodes and texts per document, nothing of libxml2's but the
// DOCTYPE's declarations.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/byte_buffer.h"
#include "platform/memory.h"
#include "project/xml_document.h"

struct _xmlDoc;

namespace velmora::xml_detail {

constexpr uint32_t kNone = 0xFFFFFFFFu;

enum class Kind : uint8_t { Document, Element, Text, Cdata, Comment, Pi, EntityRef, Dtd };

// A node as it is read and written (NodeStore keeps it in 16 bytes). Children are a singly
// linked list; while the document is parsed the open elements keep their last child aside. An
// element (but the root) whose one child is a text holds that text itself, with no child: maps
// are mostly such elements, a few million of them in a big one.
struct Node {
  // Text, Cdata, Comment, Pi: the content, in UTF-8; Element: the text it holds, or null. Set by
  // its handle in the Arena (text_handle); text is what that comes to, once the node is read.
  const char* text = nullptr;
  uint32_t text_handle = kNone;
  uint32_t size = 0;
  uint32_t name = 0;       // Element: its name as written; Pi: its target; EntityRef: the entity
  uint32_t extra = kNone;  // Element: its namespace declarations and attributes, if any
  uint32_t first = kNone;
  uint32_t next = kNone;
  Kind kind = Kind::Text;
  // Pi: whether it has a data part at all; EntityRef: whether the entity is declared (libxml2's
  // tree then shows the entity's content as the reference's children).
  bool flag = true;

  void Hold(const struct Slice& text);
};

struct Slice {
  const char* data = nullptr;
  uint32_t size = 0;
  uint32_t handle = kNone;  // what a node keeps of it (see Arena)
  std::string_view view() const { return {data, size}; }
};

inline void Node::Hold(const Slice& stored) {
  text = stored.data;
  text_handle = stored.handle;
  size = stored.size;
}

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

// The memory of a document's nodes and texts, given back all at once with the document. The
// first few MiB come from the heap, as small documents need; a big document's rest is carved
// from big blocks (BigBlocks), which in a batch are often ones that the file's text or an
// earlier file's document gave back, already in memory; first of all from a block handed over:
// the buffer the file's text came in, or the text decoded ahead once the parser has its copy.
class Chunks {
 public:
  Chunks() = default;
  Chunks(const Chunks&) = delete;
  Chunks& operator=(const Chunks&) = delete;
  ~Chunks() {
    for (const BigBlocks::Block& block : big_) BigBlocks::GiveBack(block);
  }

  // Carves from block first, a big block whose pages are in use already (a buffer the text
  // was in), and gives it back with the others. Throws std::bad_alloc, block given back then.
  void Adopt(BigBlocks::Block block) {
    if (block.data == nullptr) return;
    try {
      big_.push_back(block);
    } catch (const std::bad_alloc&) {
      BigBlocks::GiveBack(block);
      throw;
    }
    pos_ = block.data;
    left_ = block.size;
  }

  // A big block of at least size bytes for one text that grows (see Arena::Append), its usable
  // size in *capacity; it may be given back before the document ends. Throws std::bad_alloc.
  char* CarveOwn(std::size_t size, std::size_t* capacity) {
    if (big_.capacity() == big_.size()) big_.reserve(big_.size() * 2 + 8);
    const BigBlocks::Block block = BigBlocks::Take(size);
    big_.push_back(block);
    *capacity = block.size;
    return block.data;
  }

  // Gives back a block CarveOwn made, of which nothing is in use any more.
  void GiveBackOwn(const char* data) {
    for (std::size_t k = big_.size(); k-- > 0;) {
      if (big_[k].data != data) continue;
      const BigBlocks::Block block = big_[k];
      big_.erase(big_.begin() + static_cast<std::ptrdiff_t>(k));
      BigBlocks::GiveBack(block);
      return;
    }
  }

  // The threads a new big block's pages are faulted in on (0: one per CPU).
  void WarmOn(ThreadShare threads) { warm_threads_ = threads; }

  // What is carved up to now; Rewind gives back everything carved after it.
  struct Mark {
    std::size_t small = 0, heap_bytes = 0, big = 0;
    char* pos = nullptr;
    std::size_t left = 0;
  };
  Mark Here() const { return {small_.size(), heap_bytes_, big_.size(), pos_, left_}; }
  void Rewind(const Mark& mark) {
    small_.resize(mark.small);
    heap_bytes_ = mark.heap_bytes;
    while (big_.size() > mark.big) {
      BigBlocks::GiveBack(big_.back());
      big_.pop_back();
    }
    pos_ = mark.pos;
    left_ = mark.left;
  }

  // Gives the pages of what is left of the block being carved back to the system: a big block
  // handed over holds a whole text's pages, mostly more than the document takes.
  void ForgetRest() {
    if (left_ != 0) platform::ForgetPages(pos_, left_);
  }

  // size bytes, aligned for any item, valid while the document lives. Throws std::bad_alloc.
  void* Carve(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size <= left_) return Cut(size);
    if (size <= kHeapBytes - heap_bytes_) {
      small_.emplace_back(new char[size]);
      heap_bytes_ += size;
      return small_.back().get();
    }
    if (big_.capacity() == big_.size()) big_.reserve(big_.size() * 2 + 8);
    const std::size_t wanted = size > kBlock ? size : kBlock;
    const BigBlocks::Block block = BigBlocks::Take(wanted, wanted, warm_threads_);
    big_.push_back(block);
    pos_ = block.data;
    left_ = block.size;
    return Cut(size);
  }

 private:
  void* Cut(std::size_t size) {
    char* at = pos_;
    pos_ += size;
    left_ -= size;
    return at;
  }

  static constexpr std::size_t kAlign = 16;
  static constexpr std::size_t kHeapBytes = std::size_t{4} << 20;
  // Fresh memory in blocks this small is backed by ordinary pages (see platform::AllocateBig),
  // which cost a large document about half the system time that huge ones do on first touch.
  static constexpr std::size_t kBlock = std::size_t{3} << 20;

  ThreadShare warm_threads_;
  std::vector<std::unique_ptr<char[]>> small_;
  std::size_t heap_bytes_ = 0;
  std::vector<BigBlocks::Block> big_;
  char* pos_ = nullptr;
  std::size_t left_ = 0;
};

// Items kept in fixed blocks: growing never moves what is stored, and never needs the old and
// the new copy at once.
template <typename T, unsigned kShift = 14>
class Blocks {
  static_assert(std::is_trivially_destructible_v<T>, "blocks are given back without destructors");

 public:
  explicit Blocks(Chunks* chunks) : chunks_(chunks) {}
  uint32_t Add(const T& item) {
    if (size_ == UINT32_MAX) throw std::length_error("too many nodes");
    if ((size_ & kMask) == 0 && (size_ >> kShift) == blocks_.size()) {
      blocks_.push_back(static_cast<T*>(chunks_->Carve(sizeof(T) * (kMask + 1))));
    }
    new (&blocks_[size_ >> kShift][size_ & kMask]) T(item);
    return size_++;
  }
  T& operator[](uint32_t i) { return blocks_[i >> kShift][i & kMask]; }
  // Forgets the items from size on (their blocks' memory is the Chunks' to give back).
  void Truncate(uint32_t size) {
    size_ = size;
    blocks_.resize((size + kMask) >> kShift);
  }
  const T& operator[](uint32_t i) const { return blocks_[i >> kShift][i & kMask]; }
  uint32_t size() const { return size_; }

 private:
  static constexpr uint32_t kMask = (1u << kShift) - 1;
  Chunks* chunks_;
  std::vector<T*> blocks_;
  uint32_t size_ = 0;
};

// Every text of a document, stored once, in big blocks freed all at once.
class Arena {
 public:
  explicit Arena(Chunks* chunks) : chunks_(chunks) {}

  // slice (the last stored, or empty) with more after it, grown in place where there is room.
  // The parser may hand a long text over in pieces of a few bytes: a text past a quarter of a
  // block grows in a block of its own whose size doubles, the old one given back, so that its
  // memory and the bytes copied follow the text's length.
  void Append(Slice& slice, std::string_view more) {
    if (more.empty()) return;
    const std::size_t size = std::size_t{slice.size} + more.size();
    if (size >= UINT32_MAX) throw std::length_error("text too long");
    char* end = slice.data == nullptr ? nullptr : const_cast<char*>(slice.data) + slice.size;
    if (end != nullptr && slice.data == own_ && size < own_capacity_) {
      std::memcpy(end, more.data(), more.size());
      end[more.size()] = '\0';
      slice.size = static_cast<uint32_t>(size);
      return;
    }
    if (end != nullptr && end + 1 == pos_ && more.size() <= left_) {
      std::memcpy(pos_ - 1, more.data(), more.size());
      pos_ += more.size();
      left_ -= more.size();
      pos_[-1] = '\0';
      slice.size = static_cast<uint32_t>(size);
      return;
    }
    if (size + 1 > kBlock / 4) {
      Grow(slice, more);
      return;
    }
    uint32_t at_handle = kNone;
    char* at = Allocate(size + 1, &at_handle);
    if (slice.size != 0) std::memcpy(at, slice.data, slice.size);
    std::memcpy(at + slice.size, more.data(), more.size());
    at[size] = '\0';
    slice = {at, static_cast<uint32_t>(size), at_handle};
  }

  // What is stored up to now; Rewind forgets what was stored after it (the Chunks give its memory
  // back).
  struct Mark {
    std::size_t blocks = 0, listed = 0;
    char* pos = nullptr;
    std::size_t left = 0;
  };
  Mark Here() const { return {blocks_.size(), listed_.size(), pos_, left_}; }
  void Rewind(const Mark& mark) {
    blocks_.resize(mark.blocks);
    listed_.resize(mark.listed);
    pos_ = mark.pos;
    left_ = mark.left;
    own_ = nullptr;
    own_capacity_ = 0;
  }

  // Gives back slice's bytes when it was the last stored.
  void Release(const Slice& slice) {
    if (slice.data != nullptr && slice.data == own_) {
      chunks_->GiveBackOwn(own_);
      own_ = nullptr;
      own_capacity_ = 0;
    } else if (slice.data != nullptr && slice.data + slice.size + 1 == pos_) {
      pos_ -= slice.size + 1;
      left_ += slice.size + 1;
    }
  }

  // A copy of bytes, followed by a NUL.
  Slice Store(std::string_view bytes) {
    if (bytes.size() >= UINT32_MAX) throw std::length_error("text too long");
    uint32_t handle = kNone;
    char* at = Allocate(bytes.size() + 1, &handle);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    at[bytes.size()] = '\0';
    return {at, static_cast<uint32_t>(bytes.size()), handle};
  }

  // The text a handle stands for. A handle is a block of 1 MiB (11 bits) and the offset in it
  // (20 bits); a text that is not in such a block is the top bit and its place in a list.
  const char* Text(uint32_t handle) const {
    if ((handle & kListed) != 0) return listed_[handle & ~kListed];
    return blocks_[handle >> 20] + (handle & (kBlock - 1));
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr uint32_t kListed = 0x80000000u;
  static constexpr std::size_t kHandleBlocks = 1u << 11;

  uint32_t Listed(const char* at) {
    if (listed_.size() >= kListed) throw std::length_error("too many texts");
    listed_.push_back(at);
    return static_cast<uint32_t>(listed_.size() - 1) | kListed;
  }

  char* Allocate(std::size_t need, uint32_t* handle) {
    if (need > left_) {
      // A big text gets a block of its own; the rest of the current one stays in use.
      if (need > kBlock / 4) {
        char* own = static_cast<char*>(chunks_->Carve(need));
        *handle = Listed(own);
        return own;
      }
      pos_ = static_cast<char*>(chunks_->Carve(kBlock));
      left_ = kBlock;
      blocks_.push_back(pos_);
    }
    char* at = pos_;
    pos_ += need;
    left_ -= need;
    const std::size_t block = blocks_.size() - 1;
    *handle =
        block < kHandleBlocks
            ? static_cast<uint32_t>(block << 20 | static_cast<std::size_t>(at - blocks_[block]))
            : Listed(at);
    return at;
  }

  // Moves slice, with more after it, into a block of its own twice its size. The block slice
  // was in is given back when it was one of its own: nothing else is ever stored there.
  void Grow(Slice& slice, std::string_view more) {
    const std::size_t size = std::size_t{slice.size} + more.size();
    std::size_t capacity = 0;
    char* at = chunks_->CarveOwn(2 * (size + 1), &capacity);
    if (slice.size != 0) std::memcpy(at, slice.data, slice.size);
    std::memcpy(at + slice.size, more.data(), more.size());
    at[size] = '\0';
    if (slice.data != nullptr && slice.data == own_) {
      chunks_->GiveBackOwn(own_);
    } else {
      Release(slice);
    }
    own_ = at;
    own_capacity_ = capacity;
    slice = {at, static_cast<uint32_t>(size), Listed(at)};
  }

  Chunks* chunks_;
  char* pos_ = nullptr;
  std::size_t left_ = 0;
  // The block of its own the last text that grew past a quarter of a block is in, and its size.
  const char* own_ = nullptr;
  std::size_t own_capacity_ = 0;
  std::vector<char*> blocks_;        // the blocks of 1 MiB, in the order carved
  std::vector<const char*> listed_;  // the texts that are not in one of them
};

// The nodes of a document, 16 bytes each: the next sibling; the name, kind and flags; the first
// child or the handle of the text; the text's size. Namespace declarations and attributes,
// which few elements have, are kept beside, by the node.
class NodeStore {
 public:
  NodeStore(Chunks* chunks, const Arena* arena) : packed_(chunks), arena_(arena) {}

  uint32_t Add(const Node& node) {
    const uint32_t index = packed_.Add(Pack(node));
    if (node.extra != kNone) extras_.emplace_back(index, node.extra);
    return index;
  }
  const Node operator[](uint32_t i) const {
    const Packed& p = packed_[i];
    Node node;
    node.kind = static_cast<Kind>((p.bits >> kKindShift) & 7u);
    node.flag = (p.bits & kFlag) != 0;
    node.name = p.bits & kNameMask;
    node.next = p.next;
    node.size = p.size;
    if (HoldsText(node.kind, p.bits)) {
      node.text_handle = p.link;
      node.text = p.link == kNone ? nullptr : arena_->Text(p.link);
    } else {
      node.first = p.link;
    }
    if ((p.bits & kHasExtra) != 0) node.extra = ExtraOf(i);
    return node;
  }
  void Set(uint32_t i, const Node& node) {
    packed_[i] = Pack(node);
    if (node.extra != kNone) {
      auto at = std::lower_bound(extras_.begin(), extras_.end(), std::make_pair(i, uint32_t{0}));
      if (at != extras_.end() && at->first == i) {
        at->second = node.extra;
      } else {
        extras_.insert(at, {i, node.extra});
      }
    }
  }
  void SetFirst(uint32_t i, uint32_t first) { packed_[i].link = first; }
  // Forgets the nodes from size on.
  void Truncate(uint32_t size) {
    packed_.Truncate(size);
    while (!extras_.empty() && extras_.back().first >= size) extras_.pop_back();
  }
  void SetNext(uint32_t i, uint32_t next) { packed_[i].next = next; }
  uint32_t size() const { return packed_.size(); }

 private:
  struct Packed {
    uint32_t next;
    uint32_t bits;
    uint32_t link;
    uint32_t size;
  };
  static constexpr uint32_t kNameMask = (1u << 24) - 1;
  static constexpr unsigned kKindShift = 24;
  static constexpr uint32_t kFlag = 1u << 27;
  static constexpr uint32_t kInlineText = 1u << 28;
  static constexpr uint32_t kHasExtra = 1u << 29;

  static bool HoldsText(Kind kind, uint32_t bits) {
    return kind == Kind::Text || kind == Kind::Cdata || kind == Kind::Comment || kind == Kind::Pi ||
           (kind == Kind::Element && (bits & kInlineText) != 0);
  }
  static Packed Pack(const Node& node) {
    if (node.name > kNameMask) throw std::length_error("too many names");
    uint32_t bits = node.name | static_cast<uint32_t>(node.kind) << kKindShift;
    if (node.flag) bits |= kFlag;
    if (node.kind == Kind::Element && node.text_handle != kNone) bits |= kInlineText;
    if (node.extra != kNone) bits |= kHasExtra;
    const bool text = HoldsText(node.kind, bits);
    return Packed{node.next, bits, text ? node.text_handle : node.first, node.size};
  }
  uint32_t ExtraOf(uint32_t i) const {
    const auto at =
        std::lower_bound(extras_.begin(), extras_.end(), std::make_pair(i, uint32_t{0}));
    return at != extras_.end() && at->first == i ? at->second : kNone;
  }

  Blocks<Packed> packed_;
  const Arena* arena_;
  std::vector<std::pair<uint32_t, uint32_t>> extras_;  // by node
};

// What a document read root child by root child is written through (xml_write): the root has
// started (the declaration and the nodes before it are read), one of its children is whole, it
// ends, and the document ends (its nodes after the root are read).
struct Tree;
// The root's children are read into ChildTree (the document's own tree, or one of the children's
// alone whose root stands for the document's), asked again after each child; the document's own
// is rewound to where the children begin after each. Stop returns once no other thread reads the
// trees.
struct Stream {
  virtual ~Stream() = default;
  virtual void RootStarts(Tree& tree) = 0;
  virtual Tree& ChildTree() = 0;
  virtual void RootChild(uint32_t child) = 0;
  virtual void RootEnds() = 0;
  virtual void Stop() = 0;
};

// The encoding a document is written in: the one its declaration names (UTF-8 when it names
// none), UTF-8 in place of a 16- or 32-bit one.
std::string WrittenEncoding(bool has_encoding, const std::string& encoding);

// The Stream that writes a document read root child by root child to sink, as Serialize would
// write the document visitor leaves; and its end, once the document is read: the nodes after the
// root and the encoder's last bytes. What writing met, which the reading goes on past.
std::unique_ptr<Stream> StreamTo(XmlRootVisitor& visitor,
                                 const std::function<void(std::string_view)>& sink,
                                 XmlThreads* threads);
std::exception_ptr FinishStream(Stream& stream, Tree& tree);

// libxml2's document, kept only for a DOCTYPE: it holds the declarations.
struct FreeDoc {
  void operator()(_xmlDoc* doc) const;
};

struct Tree {
  Tree() : arena(&chunks), nodes(&chunks, &arena) {
    Node document;
    document.kind = Kind::Document;
    nodes.Add(document);
  }

  uint32_t Intern(std::string_view name) {
    if (names_of != nullptr) return names_of->Intern(name);
    const auto found = name_ids.find(name);
    if (found != name_ids.end()) return found->second;
    // Names outlive what a rewind forgets.
    name_text.emplace_back(name);
    const Slice stored{name_text.back().data(), static_cast<uint32_t>(name.size())};
    const auto id = static_cast<uint32_t>(names.size());
    names.push_back(stored);
    name_ids.emplace(stored.view(), id);
    return id;
  }
  std::string_view Name(uint32_t id) const {
    return names_of != nullptr ? names_of->Name(id) : names[id].view();
  }
  std::size_t NameCount() const {
    return names_of != nullptr ? names_of->NameCount() : names.size();
  }

  // Appends child to parent's children, whose last child is last (kNone when none).
  void Link(uint32_t parent, uint32_t last, uint32_t child) {
    if (last == kNone) {
      nodes.SetFirst(parent, child);
    } else {
      nodes.SetNext(last, child);
    }
  }

  Chunks chunks;  // first: the others' memory, given back after them
  Arena arena;
  NodeStore nodes;  // nodes[0] is the document
  std::vector<Extra> extras;
  std::vector<NamespaceDecl> namespaces;
  std::vector<Attribute> attributes;
  std::vector<Slice> names;
  std::deque<std::string> name_text;
  std::unordered_map<std::string_view, uint32_t> name_ids;
  // A tree of some of a document's root children, read beside the document's own: the names are
  // the document's. Another thread may read a name while a new one is added, once names has room
  // for every name a document may hold.
  Tree* names_of = nullptr;

  // Everything stored up to now; Rewind forgets every node, text and attribute stored after it.
  struct Mark {
    Chunks::Mark chunks;
    Arena::Mark arena;
    uint32_t nodes = 0;
    std::size_t extras = 0, namespaces = 0, attributes = 0;
  };
  Mark Here() const {
    return {chunks.Here(), arena.Here(),      nodes.size(),
            extras.size(), namespaces.size(), attributes.size()};
  }
  void Rewind(const Mark& mark) {
    nodes.Truncate(mark.nodes);
    extras.resize(mark.extras);
    namespaces.resize(mark.namespaces);
    attributes.resize(mark.attributes);
    arena.Rewind(mark.arena);
    chunks.Rewind(mark.chunks);
  }

  uint32_t root = kNone;
  // While a document is read root child by root child: libxml2's document as it is being built
  // (it holds the DOCTYPE's declarations), and what its children go to.
  _xmlDoc* frame = nullptr;
  struct Stream* stream = nullptr;
  XmlChildPlace place;  // of the root child being read, when read root child by root child
  std::string version = "1.0";
  std::string encoding;  // as the declaration names it; empty when it names none
  bool has_encoding = false;
  // Read root child by root child: the frame said otherwise at the end than as the root started.
  bool frame_changed = false;
  int standalone = -1;
  std::unique_ptr<_xmlDoc, FreeDoc> dtd_holder;
  // The names of the DOCTYPE's notations in the order declared (libxml2 keeps them unordered).
  std::vector<std::string> notations;
};

}  // namespace velmora::xml_detail
