#pragma once
// Conversion of binary mission files (.bms).

#include <string>

#include "core/byte_buffer.h"
#include "core/conversion.h"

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

// Converts the mission input reads. A file the store maps (a big one on the disk) is checked from
// the mapping and its output made from it piece by piece, with the same notes and bytes as the
// in-memory conversion; any other is read whole and handed to that conversion.
Conversion ConvertMission(InputReader& input, const ReplaceTables& tables);

// Converts a mission held in memory; path is used in messages. The buffer is changed in place
// and becomes the output. threads: as InputReader::threads.
Conversion ConvertMissionBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables, ThreadShare threads = ThreadShare());

}  // namespace velmora
