#pragma once
// Reading a binary file front to back through a cursor that knows where the bytes end. Every
// read either takes all it asks for and moves past it, or refuses: it yields nothing and the
// cursor stays where it was. So the size check for a field is the read of that field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - position_; }

  // Little-endian fields.
  std::optional<uint32_t> U32Le();
  std::optional<uint16_t> U16Le();
  // The next n bytes.
  std::optional<std::string_view> Bytes(uint64_t n);
  // The bytes from here up to the end but its last n, or nothing when fewer than n remain.
  std::optional<std::string_view> BytesExceptLast(uint64_t n);
  // Moves n bytes on; false (and no move) past the end.
  bool Skip(uint64_t n);
  // Moves to an absolute position, the end included; false (and no move) past the end.
  bool Seek(uint64_t position);

 private:
  bool Fits(uint64_t n) const { return n <= remaining(); }
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace velmora
