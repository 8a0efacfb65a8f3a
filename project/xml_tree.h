#pragma once
// The inside of an XmlDocument, shared by its reader (xml_parse), its writer (xml_write) and its
// nodes (xml_document): one arena of nodes and texts per document, nothing of libxml2's but the
// DOCTYPE's declarations.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/byte_buffer.h"

struct _xmlDoc;

namespace velmora::xml_detail {

constexpr uint32_t kNone = 0xFFFFFFFFu;

enum class Kind : uint8_t { Document, Element, Text, Cdata, Comment, Pi, EntityRef, Dtd };

// One node in 32 bytes. Children are a singly linked list; while the document is parsed the open
// elements keep their last child aside. An element (but the root) whose one child is a text holds
// that text itself, with no child: maps are mostly such elements, and each node costs memory the
// system hands out afresh.
struct Node {
  // Text, Cdata, Comment, Pi: the content, in UTF-8; Element: the text it holds, or null
  const char* text = nullptr;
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
  void WarmOn(unsigned threads) { warm_threads_ = threads; }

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

  unsigned warm_threads_ = 0;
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
    char* at = Allocate(size + 1);
    if (slice.size != 0) std::memcpy(at, slice.data, slice.size);
    std::memcpy(at + slice.size, more.data(), more.size());
    at[size] = '\0';
    slice = {at, static_cast<uint32_t>(size)};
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
    char* at = Allocate(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    at[bytes.size()] = '\0';
    return {at, static_cast<uint32_t>(bytes.size())};
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  char* Allocate(std::size_t need) {
    if (need > left_) {
      // A big text gets a block of its own; the rest of the current one stays in use.
      if (need > kBlock / 4) return static_cast<char*>(chunks_->Carve(need));
      pos_ = static_cast<char*>(chunks_->Carve(kBlock));
      left_ = kBlock;
    }
    char* at = pos_;
    pos_ += need;
    left_ -= need;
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
    slice = {at, static_cast<uint32_t>(size)};
  }

  Chunks* chunks_;
  char* pos_ = nullptr;
  std::size_t left_ = 0;
  // The block of its own the last text that grew past a quarter of a block is in, and its size.
  const char* own_ = nullptr;
  std::size_t own_capacity_ = 0;
};

// libxml2's document, kept only for a DOCTYPE: it holds the declarations.
struct FreeDoc {
  void operator()(_xmlDoc* doc) const;
};

struct Tree {
  Tree() : nodes(&chunks), arena(&chunks) {
    nodes.Add(Node{nullptr, 0, 0, kNone, kNone, kNone, Kind::Document, true});
  }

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

  Chunks chunks;       // first: the others' memory, given back after them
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
  std::unique_ptr<_xmlDoc, FreeDoc> dtd_holder;
  // The names of the DOCTYPE's notations in the order declared (libxml2 keeps them unordered).
  std::vector<std::string> notations;
};

}  // namespace velmora::xml_detail
