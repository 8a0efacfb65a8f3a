#include "mission/mission.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/bytes.h"
#include "core/converted.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/thread_pool.h"

namespace velmora {
namespace {

struct MissionHeader {
  std::string name;
  int32_t counts[4] = {};
  int64_t count = 0;  // records; 0 or less means none
  uint16_t skips[2] = {};
  uint64_t skip = 0;  // bytes between the header and the first record
};

// The fields of a header known to be whole.
MissionHeader ReadHeader(std::string_view bytes) {
  ByteCursor in(bytes);
  MissionHeader header;
  in.Seek(kMissionNameOffset);
  const std::string_view field = *in.Bytes(kMissionNameSize);
  header.name = std::string(field.substr(0, std::min(field.find('\0'), field.size())));
  // The four counts are added as 32-bit values that wrap.
  in.Seek(kRecordCountOffset);
  uint32_t sum = 0;
  for (int32_t& count : header.counts) {
    const uint32_t value = *in.U32Le();
    count = static_cast<int32_t>(value);
    sum += value;
  }
  header.count = static_cast<int32_t>(sum);
  in.Seek(kSkipEOffset);
  header.skips[0] = *in.U16Le();
  in.Seek(kSkipFOffset);
  header.skips[1] = *in.U16Le();
  header.skip = uint64_t{header.skips[0]} + header.skips[1];
  return header;
}

// The name field of the header at header, renamed as the output has it; yields the new name.
std::string RenameMission(char* header, const std::string& name) {
  std::string new_name = Left(Trim(kConvertedPrefix + name), kMissionNameSize - 1);
  std::memset(header + kMissionNameOffset, 0, kMissionNameSize);
  std::memcpy(header + kMissionNameOffset, new_name.data(), new_name.size());
  return new_name;
}

std::string HexBytes(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Where the records of a mission lie, or why the map is refused.
struct MissionLayout {
  std::string refusal;  // the note that refuses the map; empty when it is not refused
  std::string rule;     // why, in plain words
  bool header_read = false;
  MissionHeader header;
  uint64_t records = 0;     // how many
  uint64_t records_at = 0;  // where the first one begins
};

// The layout of a mission of size bytes whose first bytes are head (the whole header, or all the
// bytes when there are fewer).
MissionLayout CheckLayout(const std::string& path, std::string_view head, uint64_t size) {
  MissionLayout layout;
  ByteCursor in(head);
  const std::optional<uint32_t> magic = in.U32Le();
  if (!magic || *magic != kMissionMagic) {
    layout.refusal = "ERROR\n\nNo valid BMS File !";
    layout.rule = size < 4 ? "the file has " + std::to_string(size) +
                                 " bytes, too few for the mission magic 42 4D 53 13 (\"BMS\" 0x13)"
                           : "the file begins with " + HexBytes(head.substr(0, 4)) +
                                 ", not the mission magic 42 4D 53 13 (\"BMS\" 0x13)";
    return layout;
  }
  in.Seek(0);
  const std::optional<std::string_view> header_bytes = in.Bytes(kMissionHeaderSize);
  if (!header_bytes) {
    layout.refusal = "ERROR\n\nBMS File is truncated !\n\n" + path;
    layout.rule = "the file has " + std::to_string(size) + " bytes, fewer than the " +
                  std::to_string(kMissionHeaderSize) + " of a mission header";
    return layout;
  }
  layout.header = ReadHeader(*header_bytes);
  layout.header_read = true;
  if (HasConvertedPrefix(layout.header.name)) {
    layout.refusal = "Map already converted !!\n\n" + path;
    layout.rule = "the mission name \"" + layout.header.name + "\" begins with " +
                  kConvertedPrefix + ": the map is already converted";
    return layout;
  }
  // The records follow the header and the two skipped blocks; none at all need no room.
  layout.records = layout.header.count > 0 ? static_cast<uint64_t>(layout.header.count) : 0;
  const uint64_t after_header = size - kMissionHeaderSize;
  if (layout.records > 0 && !(layout.header.skip <= after_header &&
                              kRecordSize * layout.records <= after_header - layout.header.skip)) {
    const MissionHeader& h = layout.header;
    layout.refusal = "ERROR\n\nBMS File is truncated !\n\n" + path;
    layout.rule = "the header declares " + std::to_string(layout.records) + " records (counts " +
                  std::to_string(h.counts[0]) + ", " + std::to_string(h.counts[1]) + ", " +
                  std::to_string(h.counts[2]) + ", " + std::to_string(h.counts[3]) +
                  " at offset 164) of 172 bytes from offset " +
                  std::to_string(kMissionHeaderSize + h.skip) + " (616 + skips " +
                  std::to_string(h.skips[0]) + " and " + std::to_string(h.skips[1]) +
                  " at offsets 578 and 582), which end at byte " +
                  std::to_string(kMissionHeaderSize + h.skip + kRecordSize * layout.records) +
                  "; the file has " + std::to_string(size);
    return layout;
  }
  layout.records_at = kMissionHeaderSize + layout.header.skip;
  return layout;
}

// The table's new ids as the values written: to-int-or(substitute, 6666).
std::vector<uint32_t> Substitutes(const ReplaceTables& tables) {
  std::vector<uint32_t> substitutes;
  substitutes.reserve(tables.NewIdList().size());
  for (const std::string& text : tables.NewIdList()) {
    substitutes.push_back(static_cast<uint32_t>(ToIntOr(text, 6666)));
  }
  return substitutes;
}

constexpr uint64_t kRecordsPerRun = 1 << 14;
// A few threads take nearly all the pass gains; more only add threads to wait for.
constexpr unsigned kPassThreads = 4;

struct RunResult {
  bool unknown = false;  // an id the source game does not know; the run stopped there
  int64_t replaced = 0;
  std::vector<int64_t> pairs;  // replaced by each line of the table, once any was
};

// Checks the ids of count records from first and, when substitutes are given (the table's new ids
// as values), hands replace(i, value) each one the table lists. One pass compares a record with the
// old ids once; the first matching line decides; unmatched ids keep their bytes.
template <typename Replace>
bool PassRecords(const char* first, uint64_t count, const ReplaceTables& tables,
                 const std::vector<uint32_t>* substitutes, RunResult& result,
                 const Replace& replace) {
  for (uint64_t i = 0; i < count; ++i) {
    const int32_t id =
        static_cast<int32_t>(ReadU32Le(std::string_view(first + kRecordSize * i, 4), 0));
    if (!tables.IsSourceTypeIdValue(id)) {
      result.unknown = true;
      return false;
    }
    if (substitutes == nullptr) continue;
    const auto pos = tables.FindReplacementValue(id);
    // A pair that keeps its id ("OLD -> OLD") stops the lookup and replaces nothing.
    if (!pos || tables.KeepsId(*pos)) continue;
    replace(i, (*substitutes)[*pos]);
    ++result.replaced;
    if (result.pairs.empty()) result.pairs.assign(substitutes->size(), 0);
    ++result.pairs[*pos];
  }
  return true;
}

// Whether any run met an id the source game does not know.
bool AnyUnknown(const std::vector<RunResult>& results) {
  for (const RunResult& result : results) {
    if (result.unknown) return true;
  }
  return false;
}

// The count and the replaced pairs of a map that is converted, as from one pass in record order.
void TakeResults(Conversion& value, const ReplaceTables& tables, uint64_t records,
                 const std::vector<RunResult>& results) {
  std::vector<int64_t> pairs;
  for (const RunResult& result : results) {
    value.replaced += result.replaced;
    if (result.pairs.empty()) continue;
    if (pairs.empty()) pairs.assign(result.pairs.size(), 0);
    for (std::size_t k = 0; k < pairs.size(); ++k) pairs[k] += result.pairs[k];
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (pairs[k] != 0) {
      value.explanation.replaced.push_back(
          {tables.OldIdList()[k], tables.NewIdList()[k], pairs[k], tables.SourceOf(k)});
    }
  }
  value.explanation.idsChecked = static_cast<int64_t>(records);
}

constexpr uint64_t kRecordsPerCopy = 256;  // a copy of them stays in the nearest caches

// Refuses a map with unknown ids, gathering every one, each with its count and where it first
// stands. read(from, count, copy) puts records [from, from + count) into copy, or is false when
// they can no longer be read (then nothing is refused).
template <typename Read>
bool RefuseUnknown(Conversion& value, const std::string& path, const MissionLayout& layout,
                   const ReplaceTables& tables, const Read& read) {
  UnknownIdCollector<int32_t> unknown_ids(value.explanation);
  std::vector<char> copy(kRecordSize * kRecordsPerCopy);
  for (uint64_t from = 0; from < layout.records; from += kRecordsPerCopy) {
    const uint64_t count = std::min(kRecordsPerCopy, layout.records - from);
    if (!read(from, count, copy.data())) return false;
    for (uint64_t i = 0; i < count; ++i) {
      const int32_t id =
          static_cast<int32_t>(ReadU32Le(std::string_view(copy.data() + kRecordSize * i, 4), 0));
      if (tables.IsSourceTypeIdValue(id)) continue;
      if (UnknownId* unknown = unknown_ids.Add(id, Decimal)) {
        unknown->id = Decimal(id);
        unknown->record = static_cast<int64_t>(from + i);
        unknown->offset = static_cast<int64_t>(layout.records_at + kRecordSize * (from + i));
      }
    }
  }
  unknown_ids.Finish();
  value.Note("NO TAVU Map !\n\n" + path);
  return true;
}

// A map refused by its header or its size.
Conversion RefuseLayout(Conversion value, const MissionLayout& layout) {
  value.Note(layout.refusal);
  value.explanation.refusal = layout.rule;
  return value;
}

// A big mission's records are passed in runs on several threads (a record or more per cache line,
// ~13 ns each on one).
std::size_t RunCount(uint64_t records) {
  return static_cast<std::size_t>((records + kRecordsPerRun - 1) / kRecordsPerRun);
}

// A mission read in place from a mapping of its file: the checks read copies of its bytes, and
// the output is made piece by piece from the mapping, with the new header and ids put in.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::size_t kDigestPart = std::size_t{64} << 10;

struct IdPatch {
  uint32_t record;  // its index (the count is a signed 32-bit value)
  uint32_t value;
};

// A digest of a file's bytes, the same however they are cut into pieces and in whatever order the
// pieces come: every aligned 16 bytes of the file are mixed with their place and the results are
// added. A unit cut between two pieces is put together before it is mixed. Telling any change of
// one unit is certain; of several, all but certain. It is no defence against a file made to
// collide, only against a file that changes while it is converted.
class ContentDigest {
 public:
  // Adds the n bytes at bytes, which stand at offset at of the file.
  void Add(uint64_t at, const char* bytes, std::size_t n) {
    while (n > 0 && at % kUnit != 0) AddByte(at++, *bytes++), --n;
    uint64_t salt = (at / kUnit) * kSaltStep;
    uint64_t sum = 0;
    for (; n >= kUnit; n -= kUnit, bytes += kUnit, at += kUnit, salt += kSaltStep) {
      uint64_t low, high;
      std::memcpy(&low, bytes, 8);
      std::memcpy(&high, bytes + 8, 8);
      sum += Mix(low, high, salt);
    }
    sum_ += sum;
    while (n > 0) AddByte(at++, *bytes++), --n;
  }
  void Merge(ContentDigest&& other) {
    sum_ += other.sum_;
    parts_.insert(parts_.end(), other.parts_.begin(), other.parts_.end());
  }
  // The digest of every byte added.
  uint64_t Finish() {
    std::sort(parts_.begin(), parts_.end(),
              [](const Part& a, const Part& b) { return a.unit < b.unit; });
    uint64_t sum = sum_;
    for (std::size_t k = 0; k < parts_.size();) {
      uint64_t low = 0, high = 0;
      const uint64_t unit = parts_[k].unit;
      for (; k < parts_.size() && parts_[k].unit == unit; ++k) {
        low |= parts_[k].low;
        high |= parts_[k].high;
      }
      sum += Mix(low, high, unit * kSaltStep);
    }
    return sum;
  }

 private:
  static constexpr std::size_t kUnit = 16;
  static constexpr uint64_t kSaltStep = 0x9E3779B97F4A7C15u;
  // One multiplication a unit: a change of either half changes the result.
  static uint64_t Mix(uint64_t low, uint64_t high, uint64_t salt) {
    const uint64_t x = ((low ^ salt) * 0xD6E8FEB86659FD93u) ^ high;
    return x ^ (x >> 29);
  }
  struct Part {
    uint64_t unit;
    uint64_t low, high;
  };
  void AddByte(uint64_t at, char byte) {
    // The byte in its place in the unit, as memcpy puts it there on this machine.
    unsigned char lanes[kUnit] = {};
    lanes[at % kUnit] = static_cast<unsigned char>(byte);
    Part part{at / kUnit, 0, 0};
    std::memcpy(&part.low, lanes, 8);
    std::memcpy(&part.high, lanes + 8, 8);
    parts_.push_back(part);
  }
  uint64_t sum_ = 0;
  std::vector<Part> parts_;
};

// Digests the bytes [from, to) of the mapping; false when they can no longer be read.
bool DigestMapped(const platform::MappedFile& mapped, uint64_t from, uint64_t to,
                  ContentDigest& digest) {
  constexpr std::size_t kChunk = 64 << 10;
  std::vector<char> chunk;
  for (uint64_t at = from; at < to; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, to - at));
    chunk.resize(n);
    if (!platform::CopyFromMapping(chunk.data(), mapped.data() + at, n)) return false;
    digest.Add(at, chunk.data(), n);
  }
  return true;
}

// A checked mission's output: the mapped bytes with header (already renamed) over their start
// and the patches over the ids.
struct MappedOutput {
  std::shared_ptr<const platform::MappedFile> mapped;
  std::string header;
  uint64_t records_at = 0;
  uint64_t digest = 0;           // of the file's bytes as they were checked
  std::vector<IdPatch> patches;  // in record order
  ThreadShare threads;           // the conversion's share of the threads
};

// Makes the n bytes of the output from offset at into piece and adds the bytes copied from the
// mapping to digest; false when they can no longer be read.
bool MakePiece(const MappedOutput& output, uint64_t at, std::size_t n, char* piece,
               ContentDigest& digest) {
  const char* const from = output.mapped->data() + at;
  // Copied and digested a part at a time, each part while it is in the nearest caches.
  for (std::size_t part = 0; part < n; part += kDigestPart) {
    const std::size_t length = std::min(kDigestPart, n - part);
    if (!platform::CopyFromMapping(piece + part, from + part, length)) return false;
    digest.Add(at + part, piece + part, length);
  }
  const uint64_t end = at + n;
  const std::string& header = output.header;
  if (at < header.size()) {
    std::memcpy(piece, header.data() + at,
                static_cast<std::size_t>(std::min<uint64_t>(header.size(), end) - at));
  }
  const auto id_at = [&output](const IdPatch& patch) {
    return output.records_at + kRecordSize * uint64_t{patch.record};
  };
  // The first id that ends inside the piece or after it; an id across an end of the piece is put
  // in partly here, partly in the piece beside it.
  auto patch = std::partition_point(output.patches.begin(), output.patches.end(),
                                    [&](const IdPatch& p) { return id_at(p) + 4 <= at; });
  for (; patch != output.patches.end() && id_at(*patch) < end; ++patch) {
    const uint64_t first = id_at(*patch);
    char id[4];
    WriteU32Le(id, 0, patch->value);
    for (uint64_t k = std::max(first, at); k < std::min(first + 4, end); ++k) {
      piece[k - at] = id[k - first];
    }
  }
  return true;
}

// Hands the output to write a piece at a time; false when the file changed since it was checked
// (the pieces handed over are then not its output). While one round of pieces is written, the
// next is made beside it on other threads; write is called in order, from one thread at a time.
bool ProducePieces(const MappedOutput& output, const platform::PieceWrite& write) {
  const platform::MappedFile& mapped = *output.mapped;
  const uint64_t size = mapped.size();
  const std::size_t piece_size = static_cast<std::size_t>(std::min<uint64_t>(kPieceSize, size));
  const uint64_t pieces = (size + kPieceSize - 1) / kPieceSize;
  // The writer and the makers of the next round.
  const ThreadShare threads = output.threads.Within(kPassThreads + 1);
  const unsigned most = threads.most();
  const std::size_t round =
      static_cast<std::size_t>(std::min<uint64_t>(most > 1 ? most - 1 : 1, pieces));
  const std::unique_ptr<char[]> memory(new char[2 * round * piece_size]);
  const auto buffer = [&](uint64_t piece) {
    return memory.get() + ((piece / round) % 2 * round + piece % round) * piece_size;
  };
  const auto length = [&](uint64_t piece) {
    return static_cast<std::size_t>(std::min<uint64_t>(kPieceSize, size - kPieceSize * piece));
  };
  std::vector<ContentDigest> digests(round);
  std::vector<char> gone(round, 0);
  const auto make = [&](uint64_t piece) {
    const std::size_t slot = static_cast<std::size_t>(piece % round);
    if (!MakePiece(output, kPieceSize * piece, length(piece), buffer(piece), digests[slot])) {
      gone[slot] = 1;
    }
  };
  const auto all_there = [&gone] { return std::find(gone.begin(), gone.end(), 1) == gone.end(); };
  ParallelFor(
      round, [&](std::size_t k) { make(k); }, threads);
  for (uint64_t first = 0; first < pieces && all_there(); first += round) {
    const uint64_t next = first + round;
    const std::size_t making =
        static_cast<std::size_t>(next < pieces ? std::min<uint64_t>(round, pieces - next) : 0);
    ParallelFor(
        1 + making,
        [&](std::size_t job) {
          if (job > 0) return make(next + job - 1);
          for (uint64_t piece = first; piece < std::min(next, pieces); ++piece) {
            write(std::string_view(buffer(piece), length(piece)));
          }
        },
        threads);
  }
  if (!all_there()) return false;
  ContentDigest digest;
  for (ContentDigest& part : digests) digest.Merge(std::move(part));
  // The pieces came from the file as it was checked only when every byte is the one checked (a
  // file system may keep no change time, and a write through another mapping may leave the times
  // as they were).
  return digest.Finish() == output.digest && mapped.Unchanged();
}

// The mission mapped, converted; nothing when the file was cut short or changed while it was
// checked.
std::optional<Conversion> ConvertMappedMission(const std::string& path,
                                               std::shared_ptr<const platform::MappedFile> mapped,
                                               const ReplaceTables& tables, ThreadShare threads) {
  Conversion value;
  const uint64_t size = mapped->size();
  std::string header(std::min<uint64_t>(size, kMissionHeaderSize), '\0');
  if (!platform::CopyFromMapping(&header[0], mapped->data(), header.size())) return std::nullopt;
  const MissionLayout layout = CheckLayout(path, header, size);
  if (!layout.refusal.empty()) {
    // A file cut short inside its first page reads as zeros there rather than faulting.
    if (!mapped->Unchanged()) return std::nullopt;
    if (layout.header_read) value.explanation.missionNameBefore = layout.header.name;
    return RefuseLayout(std::move(value), layout);
  }
  // Every byte the output is made of is digested as it is checked: the header and the records
  // from the copies they are checked in, the rest as it is.
  ContentDigest digest;
  digest.Add(0, header.data(), header.size());
  const uint64_t records_begin = std::min<uint64_t>(layout.records_at, size);
  const uint64_t records_end =
      std::min<uint64_t>(layout.records_at + kRecordSize * layout.records, size);
  if (!DigestMapped(*mapped, header.size(), records_begin, digest) ||
      !DigestMapped(*mapped, std::max(records_begin, records_end), size, digest)) {
    return std::nullopt;
  }
  value.explanation.missionNameBefore = layout.header.name;
  const std::string new_name = RenameMission(&header[0], layout.header.name);

  const bool replacing = tables.HasReplacements();
  const std::vector<uint32_t> substitutes =
      replacing ? Substitutes(tables) : std::vector<uint32_t>();
  const std::size_t runs = RunCount(layout.records);
  std::vector<RunResult> results(runs);
  std::vector<std::vector<IdPatch>> patches(runs);
  std::vector<ContentDigest> digests(runs);
  std::vector<char> cut_short(runs, 0);
  const char* const first = mapped->data() + layout.records_at;
  ParallelFor(
      runs,
      [&](std::size_t r) {
        const uint64_t begin = r * kRecordsPerRun;
        const uint64_t end = std::min(layout.records, begin + kRecordsPerRun);
        // Kept here until the run ends: runs on other threads write beside them.
        RunResult result;
        std::vector<IdPatch> list;
        ContentDigest run_digest;
        char copy[kRecordSize * kRecordsPerCopy];
        for (uint64_t from = begin; from < end; from += kRecordsPerCopy) {
          const uint64_t count = std::min(kRecordsPerCopy, end - from);
          if (!platform::CopyFromMapping(copy, first + kRecordSize * from, kRecordSize * count)) {
            cut_short[r] = 1;
            return;
          }
          run_digest.Add(layout.records_at + kRecordSize * from, copy, kRecordSize * count);
          const bool known = PassRecords(copy, count, tables, replacing ? &substitutes : nullptr,
                                         result, [&](uint64_t i, uint32_t value) {
                                           list.push_back({static_cast<uint32_t>(from + i), value});
                                         });
          if (!known) break;
        }
        results[r] = result;
        patches[r] = std::move(list);
        digests[r] = std::move(run_digest);
      },
      threads.Within(kPassThreads));
  if (std::find(cut_short.begin(), cut_short.end(), 1) != cut_short.end()) return std::nullopt;
  // What was checked is the file only when nothing changed it meanwhile.
  if (!mapped->Unchanged()) return std::nullopt;
  if (AnyUnknown(results)) {
    const bool whole =
        RefuseUnknown(value, path, layout, tables, [&](uint64_t from, uint64_t count, char* copy) {
          return platform::CopyFromMapping(copy, first + kRecordSize * from, kRecordSize * count);
        });
    if (!whole || !mapped->Unchanged()) return std::nullopt;
    return value;
  }
  value.explanation.missionNameAfter = new_name;
  TakeResults(value, tables, layout.records, results);

  auto output = std::make_shared<MappedOutput>();
  output->mapped = std::move(mapped);
  output->header = std::move(header);
  output->records_at = layout.records_at;
  std::size_t patch_count = 0;
  for (const std::vector<IdPatch>& list : patches) patch_count += list.size();
  output->patches.reserve(patch_count);
  for (const std::vector<IdPatch>& list : patches) {
    output->patches.insert(output->patches.end(), list.begin(), list.end());
  }
  output->threads = threads;
  for (ContentDigest& run_digest : digests) digest.Merge(std::move(run_digest));
  output->digest = digest.Finish();
  const uint64_t held = size + sizeof(IdPatch) * output->patches.capacity();
  value.output =
      Output([output](const platform::PieceWrite& write) { return ProducePieces(*output, write); },
             held, size);
  return value;
}

}  // namespace

Conversion ConvertMission(InputReader& input, const ReplaceTables& tables) {
  if (std::shared_ptr<const platform::MappedFile> mapped = input.Map()) {
    std::optional<Conversion> value =
        ConvertMappedMission(input.path(), std::move(mapped), tables, input.threads());
    if (value) return std::move(*value);
    // Cut short or changed while it was checked: the file as it is now decides.
  }
  // The file's own buffer is changed in place and written out again: no copy of it is made.
  return ConvertMissionBytes(input.path(), input.Read(), tables, input.threads());
}

Conversion ConvertMissionBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables, ThreadShare threads) {
  Conversion value;
  const MissionLayout layout =
      CheckLayout(path, std::string_view(bytes).substr(0, kMissionHeaderSize), bytes.size());
  if (!layout.refusal.empty()) {
    if (layout.header_read) value.explanation.missionNameBefore = layout.header.name;
    return RefuseLayout(std::move(value), layout);
  }
  value.explanation.missionNameBefore = layout.header.name;
  const std::string new_name = RenameMission(bytes.data(), layout.header.name);

  // Every id is checked before any is replaced in place: a substitute need not be an id the old
  // game knows, so a refused map's ids must still read as in the file when they are gathered.
  const bool replacing = tables.HasReplacements();
  const std::vector<uint32_t> substitutes =
      replacing ? Substitutes(tables) : std::vector<uint32_t>();
  const std::size_t runs = RunCount(layout.records);
  std::vector<RunResult> results(runs);
  char* const first = bytes.data() + layout.records_at;
  const auto pass = [&](const std::vector<uint32_t>* with) {
    ParallelFor(
        runs,
        [&](std::size_t r) {
          const uint64_t begin = r * kRecordsPerRun;
          const uint64_t end = std::min(layout.records, begin + kRecordsPerRun);
          char* const run = first + kRecordSize * begin;
          RunResult result;  // kept here until the run ends: runs on other threads write beside it
          PassRecords(run, end - begin, tables, with, result, [run](uint64_t i, uint32_t value) {
            WriteU32Le(run + kRecordSize * i, 0, value);
          });
          results[r] = result;
        },
        threads.Within(kPassThreads));
  };
  pass(nullptr);
  if (AnyUnknown(results)) {
    RefuseUnknown(value, path, layout, tables, [&](uint64_t from, uint64_t count, char* copy) {
      std::memcpy(copy, first + kRecordSize * from, kRecordSize * count);
      return true;
    });
    return value;
  }
  if (replacing) pass(&substitutes);
  value.explanation.missionNameAfter = new_name;
  TakeResults(value, tables, layout.records, results);
  value.output = Output(std::move(bytes));
  return value;
}

}  // namespace velmora
