#pragma once
// What a store is asked to write: bytes the output owns, or pieces made on the way (a big mission
// copied from its mapping with the new name and ids put in), or the failure met while composing
// them, which is raised only when the output is really written. Pieces made from a file that
// changed meanwhile are not the file's output: producing them says so, and nothing is written.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"
#include "core/failure.h"
#include "platform/platform.h"

namespace velmora {

class Output {
 public:
  Output() = default;
  // The whole content, owned.
  explicit Output(ByteBuffer bytes);
  // The content handed over in pieces, in order, as produce makes them; produce may be called
  // once more from the start when the store must begin the file again, and what it throws, or its
  // false (the file it reads changed), leaves nothing written. held is the memory what produce
  // reads from holds on to meanwhile; size how many bytes the pieces come to.
  Output(platform::PieceSource produce, uint64_t held, uint64_t size);
  // An output that could not be composed: writing it throws failure.
  static Output Failed(std::exception_ptr failure);

  Output(Output&&) noexcept = default;
  Output& operator=(Output&&) noexcept = default;

  bool InPieces() const { return static_cast<bool>(produce_); }
  // The owned bytes (empty for an output in pieces).
  std::string_view bytes() const { return bytes_.view(); }
  // Throws the failure met while composing, if any; a store calls it before it makes anything.
  void ThrowIfFailed() const;
  const std::exception_ptr& failure() const { return failure_; }
  // Hands the whole content to write, in one piece or several; false when the file it is made
  // from changed meanwhile (what was handed over then is not its output).
  bool Produce(const platform::PieceWrite& write) const;
  // The content as one string (for a store that keeps files in memory); nothing when the file it
  // is made from changed.
  std::optional<std::string> Gather() const;
  // The memory the output holds while it waits to be written.
  uint64_t HeldBytes() const;
  // How many bytes the content comes to (0 for a failed output).
  uint64_t Size() const { return produce_ ? size_ : bytes_.size(); }

 private:
  ByteBuffer bytes_;
  platform::PieceSource produce_;
  uint64_t held_ = 0;
  uint64_t size_ = 0;
  std::exception_ptr failure_;
};

}  // namespace velmora
