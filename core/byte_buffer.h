#pragma once
// The bytes of a file held in memory to be changed in place and written out again. A big buffer
// comes straight from the system (platform::AllocateBig): the program never zero-fills it before
// a read overwrites it, and it is backed by huge pages where the system offers them. A small one,
// or one made from a string, is a std::string.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/thread_pool.h"

namespace velmora {

// Big blocks of memory straight from the system (platform::AllocateBig), for big buffers and
// parsed documents, given back to it when done.
class BigBlocks {
 public:
  struct Block {
    char* data = nullptr;
    std::size_t size = 0;
  };
  // A new block of at least size bytes. The first warm bytes have their pages faulted in on
  // several threads first (on threads' share): for a block about to be
  // written on one thread, which would otherwise meet each fresh page in turn. Throws
  // std::bad_alloc.
  static Block Take(std::size_t size, std::size_t warm = 0, ThreadShare threads = ThreadShare());
  static void GiveBack(Block block);
};

class ByteBuffer {
 public:
  // From this size on a buffer is a big one.
  static constexpr std::size_t kBigSize = std::size_t{1} << 20;

  ByteBuffer() = default;
  // Takes a string's bytes over; implicit, so that bytes in a string can go wherever a buffer does.
  ByteBuffer(std::string bytes) : text_(std::move(bytes)) {}
  // size bytes whose content is unspecified until written; a big one is warmed as BigBlocks::Take
  // does, on at most threads. Throws std::bad_alloc.
  static ByteBuffer Uninitialized(std::size_t size, bool warm = false,
                                  ThreadShare threads = ThreadShare());
  // The same in spare's memory, whose pages are in use already, when it is a big buffer that
  // holds size bytes; spare is given up either way.
  static ByteBuffer UninitializedIn(ByteBuffer spare, std::size_t size);

  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  char* data() { return big_ != nullptr ? big_ : &text_[0]; }
  const char* data() const { return big_ != nullptr ? big_ : text_.data(); }
  std::size_t size() const { return big_ != nullptr ? size_ : text_.size(); }
  char& operator[](std::size_t at) { return data()[at]; }
  std::string_view view() const { return {data(), size()}; }
  operator std::string_view() const { return view(); }

  // Keeps the first size bytes (at most size()).
  void Truncate(std::size_t size);
  // The bytes as a string, leaving the buffer empty: a string is handed over, a big buffer copied.
  std::string TakeString();
  // The block of a big buffer, handed over with the buffer left empty; none for a small one,
  // which is just emptied.
  BigBlocks::Block TakeBlock();

 private:
  void Release();

  std::string text_;
  char* big_ = nullptr;
  std::size_t size_ = 0;      // bytes in use of big_
  std::size_t capacity_ = 0;  // bytes of the block at big_
};

}  // namespace velmora
