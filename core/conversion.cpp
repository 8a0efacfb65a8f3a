/*
 * Collects what one file's conversion shows and records its reads. Read and Map both go through
 * BeforeRead, which notes the file's stamp and asks the gate. Once the gate refuses, given_up_
 * stays set and later calls yield nothing.
 */
#include "core/conversion.h"

#include <utility>

namespace velmora {

void Conversion::Note(std::string text) {
  shown.push_back({Shown::Kind::Note, std::move(text), {}});
}

void Conversion::Error(std::string text, std::string caption) {
  shown.push_back({Shown::Kind::Error, std::move(text), std::move(caption)});
}

uint64_t Conversion::HeldBytes() const {
  uint64_t held = sizeof(Conversion);
  // Counts capacities rather than lengths, since spare room in a string is held as well.
  for (const Shown& box : shown)
    held += sizeof(Shown) + box.text.capacity() + box.caption.capacity();
  if (output) held += output->HeldBytes();
  held += explanation.otherUnknownIds.capacity() * sizeof(UnknownIdCount);
  return held;
}

bool InputReader::BeforeRead() {
  if (given_up_) return false;
  // The stamp is taken ahead of the bytes, so a change to the file during the read can still be
  // noticed by comparing stamps later.
  reads_.push_back({path_, files_.StampOf(path_)});
  if (gate_ != nullptr && !gate_->BeforeRead(reads_.back().stamp)) given_up_ = true;
  return !given_up_;
}

ByteBuffer InputReader::Read() {
  if (!BeforeRead()) return ByteBuffer();
  ByteBuffer bytes = files_.ReadBuffer(path_, threads_);
  if (gate_ != nullptr && !gate_->AfterRead(bytes.view())) {
    given_up_ = true;
    return ByteBuffer();
  }
  return bytes;
}

std::shared_ptr<const platform::MappedFile> InputReader::Map() {
  if (!may_map_) return nullptr;
  if (!BeforeRead()) return nullptr;
  std::shared_ptr<const platform::MappedFile> mapped = files_.MapFile(path_);
  // Not mapped: the converter reads the file instead, and that read is the one noted.
  if (mapped == nullptr) reads_.pop_back();
  return mapped;
}

}  // namespace velmora
