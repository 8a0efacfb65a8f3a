#include "core/byte_buffer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/thread_pool.h"

namespace velmora {
namespace {

struct KeptBlocks {
  std::mutex mutex;
  std::vector<BigBlocks::Block> blocks;
  std::size_t bytes = 0;
  std::size_t limit = 0;
};

// Never destroyed: a thread may still give a block back while the program ends.
KeptBlocks& Store() {
  static KeptBlocks* const kept = new KeptBlocks;
  return *kept;
}

// Faults in the pages of fresh memory a piece per thread: the system zero-fills each page on its
// first touch, which on one thread costs about as much as writing the whole block several times.
void Warm(char* data, std::size_t size, unsigned threads) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kPage = 4096;
  ParallelFor((size + kPiece - 1) / kPiece,
              [data, size](std::size_t piece) {
                const std::size_t end = std::min(size, (piece + 1) * kPiece);
                for (std::size_t at = piece * kPiece; at < end; at += kPage) {
                  static_cast<volatile char*>(data)[at] = 0;
                }
              },
              threads);
}

}  // namespace

BigBlocks::Block BigBlocks::Take(std::size_t size, std::size_t warm, unsigned threads) {
  KeptBlocks& kept = Store();
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    std::size_t best = kept.blocks.size();
    for (std::size_t k = 0; k < kept.blocks.size(); ++k) {
      if (kept.blocks[k].size >= size &&
          (best == kept.blocks.size() || kept.blocks[k].size < kept.blocks[best].size)) {
        best = k;
      }
    }
    if (best < kept.blocks.size()) {
      const Block block = kept.blocks[best];
      kept.blocks.erase(kept.blocks.begin() + static_cast<std::ptrdiff_t>(best));
      kept.bytes -= block.size;
      return block;
    }
  }
  Block block{static_cast<char*>(platform::AllocateBig(size)), platform::BigLength(size)};
  if (block.data == nullptr) throw std::bad_alloc();
  if (warm != 0) Warm(block.data, std::min(warm, size), threads);
  return block;
}

void BigBlocks::GiveBack(Block block) {
  if (block.data == nullptr) return;
  KeptBlocks& kept = Store();
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (block.size <= kept.limit - kept.bytes) {
      kept.blocks.push_back(block);
      kept.bytes += block.size;
      return;
    }
  }
  platform::FreeBig(block.data, block.size);
}

std::size_t BigBlocks::KeepUpTo(std::size_t limit) {
  KeptBlocks& kept = Store();
  std::vector<Block> freed;
  std::size_t before;
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    before = kept.limit;
    kept.limit = limit;
    // The biggest go first.
    while (kept.bytes > limit) {
      std::size_t biggest = 0;
      for (std::size_t k = 1; k < kept.blocks.size(); ++k) {
        if (kept.blocks[k].size > kept.blocks[biggest].size) biggest = k;
      }
      freed.push_back(kept.blocks[biggest]);
      kept.bytes -= kept.blocks[biggest].size;
      kept.blocks.erase(kept.blocks.begin() + static_cast<std::ptrdiff_t>(biggest));
    }
  }
  for (const Block& block : freed) platform::FreeBig(block.data, block.size);
  return before;
}

std::size_t BigBlocks::Kept() {
  KeptBlocks& kept = Store();
  const std::lock_guard<std::mutex> lock(kept.mutex);
  return kept.bytes;
}

ByteBuffer ByteBuffer::Uninitialized(std::size_t size, bool warm, unsigned threads) {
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
