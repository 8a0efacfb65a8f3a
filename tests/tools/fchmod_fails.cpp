// Preloaded into velmora-cli by fchmod_test.sh: fchmod fails with the errno that FCHMOD_ERRNO
// names, as on a file system that cannot store permission bits.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int fchmod(int, mode_t) {
  const char* name = std::getenv("FCHMOD_ERRNO");
  int err = ENOSYS;
  if (name != nullptr && std::strcmp(name, "EPERM") == 0) err = EPERM;
  if (name != nullptr && std::strcmp(name, "ENOTSUP") == 0) err = ENOTSUP;
  if (name != nullptr && std::strcmp(name, "EIO") == 0) err = EIO;
  if (name != nullptr && std::strcmp(name, "EROFS") == 0) err = EROFS;
  errno = err;
  return -1;
}
