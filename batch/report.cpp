#include "batch/report.h"

#include "batch/disk_store.h"
#include "batch/save.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora {
namespace {

// A directory entry by its folder's identity and its name, however the path is spelt; the name
// without its extension when stem_only.
std::string EntryKey(const std::string& path, bool stem_only) {
  const std::string dir = Directory(path);
  std::string folder = platform::SameFileKey(dir.empty() ? "." : dir);
  if (folder.empty()) folder = dir;
  std::string name = FileName(path);
  if (stem_only) name.resize(name.size() - Extension(name).size());
  return folder + '\0' + platform::NameKey(name);
}

}  // namespace

std::string ReportClash(const std::string& report, const std::vector<std::string>& maps,
                        const std::vector<std::string>& written) {
  if (!platform::IsRegularFile(report) && !platform::IsDirectory(report) &&
      !platform::SameFileKey(report).empty()) {
    return "It is not a regular file.";
  }
  const std::string entry = EntryKey(report, false);
  const std::string stem = IsSideFileName(report) ? EntryKey(report, true) : std::string();
  for (const std::string& map : maps) {
    if (EntryKey(map, false) == entry) return "It is one of the batch's maps.";
    if (!stem.empty() && EntryKey(map, true) == stem) {
      return "It is a side file of one of the batch's maps.";
    }
  }
  for (const std::string& path : written) {
    if (EntryKey(path, false) == entry) return "The batch wrote that file.";
  }
  return {};
}

void WriteReport(const std::string& path, const std::string& text,
                 const std::vector<std::string>& maps, const std::vector<std::string>& written) {
  // Through a link to the file it names (/dev/stdout, a link into another folder), not over the
  // link itself.
  const std::string report = platform::FollowLinks(path);
  const std::string clash = ReportClash(report, maps, written);
  if (!clash.empty()) throw Failure(path, "Cannot create file. " + clash);
  DiskFileStore().ReplaceFile(report, text);
}

}  // namespace velmora
