// Reading CPU quotas out of cgroup files, the same everywhere: the files are found under a root
// given, so that they can be read from a folder of examples as well.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/cpus.h"

namespace velmora::platform {
namespace {

// What a small file holds (its first MiB); empty when it cannot be read.
std::string TextOf(const std::string& path) {
  std::FILE* const file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::string();
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    text.append(chunk, n);
    if (text.size() > (1 << 20)) break;
  }
  std::fclose(file);
  return text;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return std::string_view();
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A whole number of digits only, below 2^62; false otherwise.
bool ParseCount(std::string_view text, uint64_t* value) {
  text = Trimmed(text);
  if (text.empty() || text.size() > 18) return false;
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = n;
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find(at, begin);
    parts.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

// The smaller of two limits, 0 being none.
unsigned Tighter(unsigned a, unsigned b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

// The tightest limit along a group's path and the groups above it up to the mount's root, as
// read by limit_in from each folder that exists.
template <typename LimitIn>
unsigned AlongPath(const std::string& mount, std::string_view path, const LimitIn& limit_in) {
  std::string group(Trimmed(path));
  while (!group.empty() && group.back() == '/') group.pop_back();
  unsigned limit = 0;
  for (;;) {
    limit = Tighter(limit, limit_in(mount + group));
    if (group.empty()) return limit;
    const std::size_t slash = group.rfind('/');
    group.resize(slash == std::string::npos ? 0 : slash);
  }
}

}  // namespace

unsigned CpusOfQuota(std::string_view quota_us, std::string_view period_us) {
  uint64_t quota = 0, period = 0;
  if (!ParseCount(quota_us, &quota) || !ParseCount(period_us, &period) || period == 0) return 0;
  const uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  if (cpus == 0) return 1;
  return cpus > UINT_MAX ? UINT_MAX : static_cast<unsigned>(cpus);
}

unsigned CpusOfCpuMax(std::string_view cpu_max) {
  const std::string_view line = Trimmed(cpu_max);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  return CpusOfQuota(line.substr(0, space), line.substr(space + 1));
}

unsigned CgroupCpus(const std::string& root, const std::string& membership) {
  unsigned limit = 0;
  const std::string groups = TextOf(membership);
  for (std::string_view line : Split(groups, '\n')) {
    // hierarchy:controllers:path, the path itself possibly holding colons.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view hierarchy = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (hierarchy == "0" && controllers.empty()) {
      limit = Tighter(limit, AlongPath(root, path, [](const std::string& folder) {
                        return CpusOfCpuMax(TextOf(folder + "/cpu.max"));
                      }));
      continue;
    }
    bool cpu = false;
    for (const std::string_view controller : Split(controllers, ',')) cpu |= controller == "cpu";
    if (!cpu) continue;
    const auto v1_limit = [](const std::string& folder) {
      return CpusOfQuota(TextOf(folder + "/cpu.cfs_quota_us"),
                         TextOf(folder + "/cpu.cfs_period_us"));
    };
    // Mounted under the controllers' names together, or by the cpu controller's name alone.
    limit = Tighter(limit, AlongPath(root + "/" + std::string(controllers), path, v1_limit));
    if (controllers != "cpu") limit = Tighter(limit, AlongPath(root + "/cpu", path, v1_limit));
  }
  return limit;
}

}  // namespace velmora::platform
