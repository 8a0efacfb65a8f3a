/*
 * Carries content from composing to writing as owned bytes, a producer of pieces, or a stored
 * exception that Produce and Gather rethrow.
 */
#include "core/output.h"

#include <utility>

namespace velmora {

Output::Output(ByteBuffer bytes) : bytes_(std::move(bytes)) {}

Output::Output(platform::PieceSource produce, uint64_t held, uint64_t size)
    : produce_(std::move(produce)), held_(held), size_(size) {}

Output Output::Failed(std::exception_ptr failure) {
  Output output;
  output.failure_ = std::move(failure);
  return output;
}

void Output::ThrowIfFailed() const {
  if (failure_) std::rethrow_exception(failure_);
}

bool Output::Produce(const platform::PieceWrite& write) const {
  ThrowIfFailed();
  if (produce_) return produce_(write);
  write(bytes_.view());
  return true;
}

std::optional<std::string> Output::Gather() const {
  if (!produce_) {
    ThrowIfFailed();
    return std::string(bytes_.view());
  }
  std::string bytes;
  // A false from Produce drops the pieces already appended, since they are not the file's output.
  if (!Produce([&bytes](std::string_view piece) { bytes.append(piece); })) return std::nullopt;
  return bytes;
}

uint64_t Output::HeldBytes() const {
  // Owned bytes leave held_ at 0, so 10 of them give 10 + 0.
  return bytes_.size() + held_;
}

}  // namespace velmora
