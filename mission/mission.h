#pragma once
// Conversion of binary mission files (.bms).

#include <string>

#include "core/batch_context.h"
#include "core/byte_buffer.h"

namespace velmora {

// Byte layout of a mission file.
constexpr uint32_t kMissionMagic = 0x13534D42;  // "BMS" and 0x13
constexpr std::size_t kMissionHeaderSize = 616;
constexpr std::size_t kMissionNameOffset = 4;
constexpr std::size_t kMissionNameSize = 32;
constexpr std::size_t kRecordCountOffset = 164;  // four signed 32-bit counts
constexpr std::size_t kSkipEOffset = 578;
constexpr std::size_t kSkipFOffset = 582;
constexpr std::size_t kRecordSize = 172;

// Converts the mission file at path. A file the store maps (a big one on the disk) is checked
// from the mapping and written out from it piece by piece, with the same notes and bytes as the
// in-memory conversion; any other is read through ctx.files and handed to that conversion.
void ConvertMission(BatchContext& ctx, const std::string& path);

// Converts a mission held in memory; path is used in messages and to name the output. The
// buffer is changed in place on the way (also when the map is then refused) and handed to the
// save sequence, which may take it over (a save made ahead of the file's turn keeps it).
void ConvertMissionBytes(BatchContext& ctx, const std::string& path, ByteBuffer& bytes);

}  // namespace velmora
