/*
 * Holds file bytes either in a std::string or, from kBigSize up, in a block taken straight from
 * the system. A non-null big_ marks the second form, and size_ and capacity_ count only then. Each
 * block has one owner: moving, UninitializedIn and TakeBlock pass the pointer on and null the old
 * one, so Release gives a block back once.
 */
#include "core/byte_buffer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/thread_pool.h"

namespace velmora {
namespace {

// Faults in the pages of fresh memory a piece per thread: the system zero-fills each page on its
// first touch, which on one thread costs about as much as writing the whole block several times.
void Warm(char* data, std::size_t size, ThreadShare threads) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kPage = 4096;
  // Rounds up so a partial last piece is warmed too: 2.5 MiB makes three pieces, the last ending
  // at size.
  ParallelFor((size + kPiece - 1) / kPiece,
              [data, size](std::size_t piece) {
                const std::size_t end = std::min(size, (piece + 1) * kPiece);
                for (std::size_t at = piece * kPiece; at < end; at += kPage) {
                  // The volatile store keeps the compiler from dropping a write nobody reads. It
                  // overwrites a byte in each page, so this may run only before the block holds
                  // data.
                  static_cast<volatile char*>(data)[at] = 0;
                }
              },
              threads);
}

}  // namespace

BigBlocks::Block BigBlocks::Take(std::size_t size, std::size_t warm, ThreadShare threads) {
  // The block records BigLength(size), not size, because GiveBack hands that length to FreeBig.
  Block block{static_cast<char*>(platform::AllocateBig(size)), platform::BigLength(size)};
  if (block.data == nullptr) throw std::bad_alloc();
  if (warm != 0) Warm(block.data, std::min(warm, size), threads);
  return block;
}

void BigBlocks::GiveBack(Block block) {
  platform::FreeBig(block.data, block.size);
}

ByteBuffer ByteBuffer::Uninitialized(std::size_t size, bool warm, ThreadShare threads) {
  ByteBuffer buffer;
  if (size < kBigSize) {
    buffer.text_.resize(size);
    return buffer;
  }
  const BigBlocks::Block block = BigBlocks::Take(size, warm ? size : 0, threads);
  buffer.big_ = block.data;
  buffer.size_ = size;
  buffer.capacity_ = block.size;
  return buffer;
}

ByteBuffer ByteBuffer::UninitializedIn(ByteBuffer spare, std::size_t size) {
  if (spare.big_ == nullptr || size < kBigSize || size > spare.capacity_) {
    // A big spare that does not fit is given back before the new allocation, so the two blocks are
    // never held together.
    spare.Release();
    return Uninitialized(size);
  }
  ByteBuffer buffer;
  buffer.big_ = std::exchange(spare.big_, nullptr);
  buffer.size_ = size;
  buffer.capacity_ = std::exchange(spare.capacity_, 0);
  spare.size_ = 0;
  return buffer;
}

BigBlocks::Block ByteBuffer::TakeBlock() {
  const BigBlocks::Block block{big_, capacity_};
  big_ = nullptr;
  size_ = capacity_ = 0;
  text_.clear();
  text_.shrink_to_fit();
  return block;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : text_(std::move(other.text_)),
      big_(std::exchange(other.big_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this test, self-assignment would free the block it is about to take.
  if (this != &other) {
    Release();
    text_ = std::move(other.text_);
    big_ = std::exchange(other.big_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  Release();
}

void ByteBuffer::Release() {
  if (big_ != nullptr) BigBlocks::GiveBack({big_, capacity_});
  big_ = nullptr;
  size_ = capacity_ = 0;
}

void ByteBuffer::Truncate(std::size_t size) {
  if (big_ != nullptr) {
    // Only the count shrinks; capacity_ must keep the block's full length for Release.
    if (size < size_) size_ = size;
  } else if (size < text_.size()) {
    text_.resize(size);
  }
}

std::string ByteBuffer::TakeString() {
  std::string out = big_ != nullptr ? std::string(big_, size_) : std::move(text_);
  text_.clear();
  Release();
  return out;
}

}  // namespace velmora
