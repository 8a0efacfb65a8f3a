/*
 * Reads a folder with opendir and readdir and tells files from other entries by their type.
 * ListFolder keeps trouble with a single entry inside that entry, so only a folder that cannot be
 * opened or read to its end fails the whole listing. ListFileNames gives just the names of regular
 * files, links to them included, and reports failure as false.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/platform/folders.h"
#include "core/platform/names.h"
#include "core/platform/posix_internal.h"

namespace velmora::platform {

using posix::Reason;

Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Failure(folder, "Cannot read directory. " + Reason(errno));
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, zeroed beforehand, tells
    // them apart after the loop.
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    FolderEntry entry;
    entry.name = ent->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = JoinPath(folder, entry.name);
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read: no entry now
      entry.own_problem = Reason(errno);
    } else if (S_ISDIR(own.st_mode)) {
      entry.kind = FolderEntry::Kind::Folder;
    } else if (S_ISREG(own.st_mode)) {
      entry.kind = FolderEntry::Kind::File;
    } else if (S_ISLNK(own.st_mode)) {
      struct stat target {};
      // stat follows the link that lstat described; a link to a folder matches no case here and
      // stays Other.
      if (::stat(path.c_str(), &target) == 0) {
        if (S_ISREG(target.st_mode)) entry.kind = FolderEntry::Kind::File;
      } else if (errno != ENOENT) {
        entry.target_problem = Reason(errno);  // a link to nothing is simply no file
      }
    }
    entries.push_back(std::move(entry));
  }
  // Taken before closedir, which may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Failure(folder, "Cannot read directory. " + Reason(err));
  return entries;
}

bool ListFileNames(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  // Emptied only once the folder is open; a read error later leaves the names found so far and
  // returns false.
  names->clear();
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
#if defined(_DIRENT_HAVE_D_TYPE)
    if (ent->d_type == DT_REG) {
      names->emplace_back(ent->d_name);
      continue;
    }
    // Only a link or an unknown type needs the costlier fstatat below, which follows links.
    if (ent->d_type != DT_LNK && ent->d_type != DT_UNKNOWN) continue;
#endif
    struct stat st {};
    if (::fstatat(::dirfd(dir), ent->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      names->emplace_back(ent->d_name);
    }
  }
  const int err = errno;
  ::closedir(dir);
  return err == 0;
}

}  // namespace velmora::platform
