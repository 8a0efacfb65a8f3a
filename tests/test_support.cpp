/*
 * Gives the tests real files to work on and a way to pick out recorded interface calls. TempDir
 * owns its directory for its lifetime, and its Write and Read go through the byte helpers, which
 * throw when a file cannot be opened. MakeMission only builds bytes in memory; the caller stores
 * them, for example with Write.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/bytes.h"
#include "mission/mission.h"

namespace velmora::testing {

std::vector<std::string> RecordingUi::Of(const std::string& op) const {
  std::vector<std::string> out;
  const std::string prefix = op + "|";
  for (const std::string& call : calls) {
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call.substr(prefix.size()));
  }
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() /
                           ("velmora-test-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false when the directory already exists, so one left by another run
    // is not taken over and a new name is tried.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // A destructor must not throw, so failures go into ec and are passed over.
  std::error_code ec;
  // Give back write access first, so tests that took it away still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // This has to come before increment steps into the directory, which needs the right to list
    // it.
    if (it->is_directory(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  WriteFileBytes(path_ / name, bytes);
}

std::string TempDir::Read(const std::string& name) const {
  return ReadFileBytes(path_ / name);
}

bool TempDir::Has(const std::string& name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present; a missing name
  // gives false without an exception.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ec));
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TestBatch::TestBatch() {
  tables.ParseReplaceTable();
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // An empty file makes this insertion set failbit on ss, but str() still returns an empty string.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string MakeMission(const std::string& name, const std::vector<int32_t>& ids,
                        std::vector<int32_t> counts, uint16_t skip_e, uint16_t skip_f) {
  std::string b(kMissionHeaderSize + skip_e + skip_f + kRecordSize * ids.size(), '\0');
  WriteU32Le(b, 0, kMissionMagic);
  // A long name is cut to the field and a short one leaves zeros after it. Equal lengths on both
  // sides keep the size of b and the later offsets.
  b.replace(kMissionNameOffset, std::min<std::size_t>(name.size(), kMissionNameSize),
            name.substr(0, kMissionNameSize));
  // Fill the uninterpreted parts so a stray write shows.
  for (std::size_t i = 36; i < 164; ++i) b[i] = static_cast<char>(i);
  // When given, counts needs four values. It is not compared with the number of ids, so a header
  // can disagree with its records.
  if (counts.empty()) counts = {static_cast<int32_t>(ids.size()), 0, 0, 0};
  for (std::size_t k = 0; k < 4; ++k) {
    WriteU32Le(b, kRecordCountOffset + 4 * k, static_cast<uint32_t>(counts[k]));
  }
  WriteU16Le(b, kSkipEOffset, skip_e);
  WriteU16Le(b, kSkipFOffset, skip_f);
  const std::size_t at = kMissionHeaderSize + skip_e + skip_f;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t r = at + kRecordSize * i;
    // The first four bytes are left for the id. Byte 4 is 4 in record 0 and 5 in record 1, so
    // neighbouring records differ.
    for (std::size_t k = 4; k < kRecordSize; ++k) b[r + k] = static_cast<char>(i + k);
    // A negative id keeps its bit pattern: -89380 is stored as DC A2 FE FF.
    WriteU32Le(b, r, static_cast<uint32_t>(ids[i]));
  }
  return b;
}

}  // namespace velmora::testing
