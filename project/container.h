#pragma once
// Project containers: a project is either plain text or the same text packed with zlib behind a
// small binary header. This file recognises the kind, unpacks and packs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"

namespace velmora {

enum class ProjectKind { Plain, PackedV1, PackedV0 };

// Byte layout of the packed headers.
constexpr uint32_t kPackedV1Magic = 0x4E505A31;  // "1ZPN" on disk
constexpr uint32_t kPackedV0Magic = 0x4E505A30;  // "0ZPN" on disk
constexpr std::size_t kPackedV1HeaderSize = 524;
constexpr std::size_t kPackedV0HeaderSize = 12;
constexpr std::size_t kUnpackedSizeOffset = 4;
constexpr std::size_t kCarriedFieldOffset = 8;  // four bytes kept as they are
constexpr std::size_t kHeaderNameOffset = 12;   // PackedV1 only
constexpr std::size_t kHeaderNameSize = 32;
// The file's last four bytes are not part of the payload read back.
constexpr std::size_t kPackedTrailerSize = 4;

// The largest project text a packed file may declare, and the most deflate can expand. The
// largest maps seen hold about 30 MiB of text; a document costs some five times its text, so the
// cap bounds what one packed map may cost while the ratio keeps every stream zlib can write.
constexpr uint64_t kMaxUnpackedSize = uint64_t{256} << 20;
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 64;

// The header length of a kind: 524, 12, or 0 for Plain.
std::size_t HeaderSize(ProjectKind kind);

struct DetectedKind {
  ProjectKind kind;
  // The file's first 524 bytes (all of it when shorter), whatever the kind.
  std::string header;
};

// The kind follows from the first four bytes alone, never from the file's extension.
DetectedKind DetectKind(std::string_view fileBytes);

// The project text of a packed file: exactly the size its header declares. Throws Failure naming
// path when the file is too short to hold a payload, when the declared size cannot be right, or
// when the packed data is damaged or yields fewer bytes. A Plain file is its own text.
std::string Unpack(std::string_view fileBytes, ProjectKind kind, const std::string& path);
// The same in a buffer: a big text comes in memory that is not zero-filled first.
ByteBuffer UnpackBuffer(std::string_view fileBytes, ProjectKind kind, const std::string& path,
                        ThreadShare threads = ThreadShare());

// The new file content for text: the header rebuilt from the kept one, then one complete zlib
// stream. Plain yields the text itself. Throws std::length_error for a text whose size does not
// fit the header's 32-bit field; the batch names the file (see RethrowAsFailure). A deflater that
// saw the text being written finishes the stream (the same bytes).
class ZlibStreamWriter;
std::string Pack(std::string_view text, ProjectKind kind, const std::string& header,
                 ZlibStreamWriter* deflater = nullptr);

}  // namespace velmora
