#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/names.h"
#include "platform/posix_internal.h"

namespace velmora::platform {

using posix::Reason;

namespace {

// The entry name of folder, judged by itself; false when it is gone (removed since the folder was
// read).
bool LookAt(const std::string& folder, std::string name, FolderEntry* entry) {
  entry->name = std::move(name);
  const std::string path = JoinPath(folder, entry->name);
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    if (errno == ENOENT) return false;
    entry->own_problem = Reason(errno);
  } else if (S_ISDIR(own.st_mode)) {
    entry->kind = FolderEntry::Kind::Folder;
  } else if (S_ISREG(own.st_mode)) {
    entry->kind = FolderEntry::Kind::File;
  } else if (S_ISLNK(own.st_mode)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
      if (S_ISREG(target.st_mode)) entry->kind = FolderEntry::Kind::File;
    } else if (errno != ENOENT) {
      entry->target_problem = Reason(errno);  // a link to nothing is simply no file
    }
  }
  return true;
}

}  // namespace

Result<std::vector<FolderEntry>> ListFolder(const std::string& folder, unsigned max_threads) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Error(folder, "Cannot read directory. " + Reason(errno));
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (ent == nullptr) break;
    const std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Error(folder, "Cannot read directory. " + Reason(err));

  // Each entry is looked at once. In a big folder on a cold cache every look waits for the disk,
  // so the looks are spread over a few threads; the entries keep the order the system gave.
  std::vector<FolderEntry> entries(names.size());
  std::vector<char> there(names.size(), 0);
  const auto look = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      there[i] = LookAt(folder, std::move(names[i]), &entries[i]) ? 1 : 0;
    }
  };
  constexpr std::size_t kPerThread = 512;
  constexpr std::size_t kMostThreads = 8;
  const std::size_t most =
      max_threads == 0 ? kMostThreads : std::min<std::size_t>(kMostThreads, max_threads);
  const std::size_t threads = std::min(most, names.size() / kPerThread);
  std::vector<std::thread> helpers;
  std::vector<std::exception_ptr> failures(threads);
  const std::size_t share = threads > 1 ? (names.size() + threads - 1) / threads : names.size();
  std::size_t done = 0;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&, t, from = done] {
        try {
          look(from, from + share);
        } catch (...) {  // a helper thread: what it met is thrown again on the caller's
          failures[t] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest is looked at here
    }
    done += share;
  }
  try {
    look(done, names.size());
  } catch (...) {  // the helpers look at names on this stack: they end before it goes
    for (std::thread& helper : helpers) helper.join();
    throw;
  }
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (there[i] == 0) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
  return entries;
}

bool ListFileNames(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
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
