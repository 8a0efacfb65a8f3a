#include "core/byte_buffer.h"

#include <new>
#include <utility>

#include "core/platform.h"

namespace velmora {

ByteBuffer ByteBuffer::Uninitialized(std::size_t size) {
  ByteBuffer buffer;
  if (size < kBigSize) {
    buffer.text_.resize(size);
    return buffer;
  }
  buffer.big_ = static_cast<char*>(platform::AllocateBig(size));
  if (buffer.big_ == nullptr) throw std::bad_alloc();
  buffer.size_ = buffer.capacity_ = size;
  return buffer;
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
  if (big_ != nullptr) platform::FreeBig(big_, capacity_);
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
