/*
 * Moves through a byte view by checking each request against what remains before touching
 * position_, which therefore never passes the end of the bytes.
 */
#include "core/byte_cursor.h"

#include "core/bytes.h"

namespace velmora {

std::optional<uint32_t> ByteCursor::U32Le() {
  if (!Fits(4)) return std::nullopt;
  const uint32_t v = ReadU32Le(bytes_, position_);
  position_ += 4;
  return v;
}

std::optional<uint16_t> ByteCursor::U16Le() {
  if (!Fits(2)) return std::nullopt;
  const uint16_t v = ReadU16Le(bytes_, position_);
  position_ += 2;
  return v;
}

std::optional<std::string_view> ByteCursor::Bytes(uint64_t n) {
  if (!Fits(n)) return std::nullopt;
  // Fits has bounded n by the view's length, so the cast loses nothing.
  const std::string_view taken = bytes_.substr(position_, static_cast<std::size_t>(n));
  position_ += taken.size();
  return taken;
}

std::optional<std::string_view> ByteCursor::BytesExceptLast(uint64_t n) {
  if (!Fits(n)) return std::nullopt;
  // With 10 bytes left and n of 4 this takes 6; Fits has ruled out a wrapping subtraction.
  return Bytes(remaining() - n);
}

bool ByteCursor::Skip(uint64_t n) {
  if (!Fits(n)) return false;
  position_ += static_cast<std::size_t>(n);
  return true;
}

bool ByteCursor::Seek(uint64_t position) {
  if (position > bytes_.size()) return false;
  position_ = static_cast<std::size_t>(position);
  return true;
}

}  // namespace velmora
