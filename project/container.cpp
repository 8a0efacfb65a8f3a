#include "project/container.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "core/byte_cursor.h"
#include "core/bytes.h"
#include "core/converted.h"
#include "core/failure.h"
#include "core/text.h"
#include "project/deflate.h"
#include "project/zlib_reason.h"

namespace velmora {
namespace {

// zlib counts its buffers in 32-bit uInt; bigger buffers are handed over in pieces of this size.
constexpr std::size_t kZlibPiece = std::size_t{1} << 30;

uInt Piece(std::size_t left) {
  return static_cast<uInt>(std::min(left, kZlibPiece));
}

[[noreturn]] void ThrowDamaged(const std::string& path, const std::string& what) {
  throw Failure(path, "packed data is damaged: " + what);
}

// The big-endian Adler-32 that ends a zlib stream whose last byte is payload[end - 1].
uLong CheckValueAt(std::string_view payload, std::size_t end) {
  uLong value = 0;
  for (std::size_t k = end - 4; k < end; ++k)
    value = value << 8 | static_cast<unsigned char>(payload[k]);
  return value;
}

// Owns an inflating or deflating z_stream.
struct ZStream {
  explicit ZStream(bool inflating) : inflating(inflating) {}
  ~ZStream() {
    if (!started) return;
    if (inflating) {
      inflateEnd(&zs);
    } else {
      deflateEnd(&zs);
    }
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  z_stream zs{};
  bool inflating;
  bool started = false;
};

// The new header for a packed kind, from the kept one (missing bytes count as zeros).
std::string RebuildHeader(ProjectKind kind, const std::string& kept, uint32_t textSize) {
  const std::size_t size = HeaderSize(kind);
  std::string header = kept.substr(0, size);
  header.resize(size, '\0');
  WriteU32Le(header, 0, kind == ProjectKind::PackedV1 ? kPackedV1Magic : kPackedV0Magic);
  WriteU32Le(header, kUnpackedSizeOffset, textSize);
  if (kind == ProjectKind::PackedV1) {
    const char* field = header.data() + kHeaderNameOffset;
    const std::string old(field, strnlen(field, kHeaderNameSize));
    // The header's name is prefixed on its own terms: trimmed, and even when it has a prefix.
    const std::string name = Left(kConvertedPrefix + Trim(old), kHeaderNameSize - 1);
    std::memset(&header[kHeaderNameOffset], 0, kHeaderNameSize);
    std::memcpy(&header[kHeaderNameOffset], name.data(), name.size());
  }
  return header;
}

}  // namespace

std::size_t HeaderSize(ProjectKind kind) {
  switch (kind) {
    case ProjectKind::PackedV1: return kPackedV1HeaderSize;
    case ProjectKind::PackedV0: return kPackedV0HeaderSize;
    case ProjectKind::Plain: break;
  }
  return 0;
}

DetectedKind DetectKind(std::string_view fileBytes) {
  DetectedKind detected{ProjectKind::Plain, std::string(fileBytes.substr(0, kPackedV1HeaderSize))};
  const std::optional<uint32_t> magic = ByteCursor(fileBytes).U32Le();
  if (magic == kPackedV1Magic) detected.kind = ProjectKind::PackedV1;
  if (magic == kPackedV0Magic) detected.kind = ProjectKind::PackedV0;
  return detected;
}

std::string Unpack(std::string_view fileBytes, ProjectKind kind, const std::string& path) {
  return UnpackBuffer(fileBytes, kind, path).TakeString();
}

ByteBuffer UnpackBuffer(std::string_view fileBytes, ProjectKind kind, const std::string& path,
                        ThreadShare threads) {
  if (kind == ProjectKind::Plain) return ByteBuffer(std::string(fileBytes));
  const std::size_t header_size = HeaderSize(kind);
  // The header, the payload, and the file's last four bytes, which are not read back.
  ByteCursor in(fileBytes);
  const std::optional<std::string_view> header = in.Bytes(header_size);
  const std::optional<std::string_view> payload =
      header ? in.BytesExceptLast(kPackedTrailerSize) : std::nullopt;
  if (!payload) {
    throw Failure(path, "Error reading file. Stream read error: the file has " +
                            std::to_string(fileBytes.size()) +
                            " bytes, a packed project needs at least " +
                            std::to_string(header_size + kPackedTrailerSize) + ".");
  }
  ByteCursor fields(*header);
  fields.Seek(kUnpackedSizeOffset);
  const uint64_t size = *fields.U32Le();
  const std::string expected = "expected " + std::to_string(size) + " bytes";
  // Both bounds are checked before the buffer is allocated.
  if (size > kMaxUnpackedSize) {
    ThrowDamaged(path, expected + ", more than the 256 MiB a project may have");
  }
  if (size > kMaxInflateRatio * payload->size() + kInflateSlack) {
    ThrowDamaged(path, expected + ", more than " + std::to_string(payload->size()) +
                           " bytes of packed data can hold");
  }

  // Inflating writes every byte, so a big text's memory is not zero-filled first.
  ByteBuffer text;
  try {
    text = ByteBuffer::Uninitialized(static_cast<std::size_t>(size), true, threads);
  } catch (const std::bad_alloc&) {
    throw Failure(path, "Not enough memory to unpack (" + expected + ").");
  }
  if (text.size() == 0) return text;

  ZStream stream(true);
  z_stream& zs = stream.zs;
  const int init = inflateInit(&zs);
  if (init != Z_OK) {
    throw Failure(path, "Cannot unpack: " + ZlibReason(zs, init));
  }
  stream.started = true;
  // The check value is looked at only when the stream ends early (below): zlib would otherwise
  // compute it over the whole text, a tenth of the inflate time, for a payload that lacks it.
  inflateValidate(&zs, 0);

  // The payload lacks the stream's check value, so the text is complete once the buffer is full,
  // whatever the inflater would say about the rest.
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  while (out_done < text.size()) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload->data() + in_done));
    zs.avail_in = Piece(payload->size() - in_done);
    zs.next_out = reinterpret_cast<Bytef*>(text.data() + out_done);
    zs.avail_out = Piece(text.size() - out_done);
    const uInt in_given = zs.avail_in;
    const uInt out_given = zs.avail_out;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    in_done += in_given - zs.avail_in;
    out_done += out_given - zs.avail_out;
    if (out_done == text.size()) break;
    if (ret == Z_MEM_ERROR) {
      throw Failure(path, "Not enough memory to unpack.");
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) {
      ThrowDamaged(path, ZlibReason(zs, ret));
    }
    // A stream that ends has just been followed by its check value, as zlib would check it.
    if (ret == Z_STREAM_END &&
        CheckValueAt(*payload, in_done) !=
            adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(out_done))) {
      ThrowDamaged(path, "incorrect data check");
    }
    // The stream ended, or the payload ran out (or nothing moved) with room left in the buffer.
    const bool stuck = zs.avail_in == in_given && zs.avail_out == out_given;
    if (ret == Z_STREAM_END || (in_done == payload->size() && zs.avail_out > 0) || stuck) {
      ThrowDamaged(path, expected + ", got " + std::to_string(out_done));
    }
  }
  return text;
}

std::string Pack(std::string_view text, ProjectKind kind, const std::string& header,
                 ZlibStreamWriter* deflater) {
  if (kind == ProjectKind::Plain) return std::string(text);
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("a packed project holds at most 4 GiB of text, this one has " +
                            std::to_string(text.size()) + " bytes");
  }
  std::string out = RebuildHeader(kind, header, static_cast<uint32_t>(text.size()));
  if (deflater != nullptr) {
    deflater->Finish(out, text);
  } else {
    AppendZlibStream(out, text);
  }
  return out;
}

}  // namespace velmora
