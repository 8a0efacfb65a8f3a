// The CPU quotas of cgroups, read from the files under a root given, the same everywhere (on
// Windows there are none to read).
#include "platform/processors.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// A number written as the cgroup files write them: digits with an optional minus sign, below
// 10^18; false for anything else.
bool ParseNumber(std::string_view text, long long* value) {
  text = Trimmed(text);
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return false;
  long long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = negative ? -n : n;
  return true;
}

unsigned QuotaOf(std::string_view quota, std::string_view period) {
  long long q = 0, p = 0;
  if (!ParseNumber(quota, &q) || !ParseNumber(period, &p)) return 0;
  return ProcessorsOfQuota(q, p);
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

// The tightest limit of a cgroup and of those above it up to the mount's root, as limit_in reads
// it from each one's folder. A cgroup not mounted here (a container sees its own as the root)
// leaves the ones above it that are.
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

unsigned ProcessorsOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<unsigned>(cpus);
}

unsigned ProcessorsOfCpuMax(std::string_view cpu_max) {
  const std::string_view line = Trimmed(cpu_max);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  return QuotaOf(line.substr(0, space), line.substr(space + 1));
}

unsigned CgroupProcessors(const std::string& root, const std::string& membership) {
  const std::string groups = TextOf(membership);
  unsigned limit = 0;
  for (const std::string_view line : Split(groups, '\n')) {
    // "0::/user.slice/x" (v2) or "4:cpu,cpuacct:/docker/x" (v1); the path may hold colons.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view hierarchy = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (hierarchy == "0" && controllers.empty()) {
      limit = Tighter(limit, AlongPath(root, path, [](const std::string& folder) {
                        return ProcessorsOfCpuMax(TextOf(folder + "/cpu.max"));
                      }));
      continue;
    }
    bool cpu = false;
    for (const std::string_view controller : Split(controllers, ',')) cpu |= controller == "cpu";
    if (!cpu) continue;
    const auto v1_limit = [](const std::string& folder) {
      return QuotaOf(TextOf(folder + "/cpu.cfs_quota_us"), TextOf(folder + "/cpu.cfs_period_us"));
    };
    // Mounted under the names of the controllers together, or under the cpu controller's alone.
    limit = Tighter(limit, AlongPath(root + "/" + std::string(controllers), path, v1_limit));
    if (controllers != "cpu") limit = Tighter(limit, AlongPath(root + "/cpu", path, v1_limit));
  }
  return limit;
}

}  // namespace velmora::platform
