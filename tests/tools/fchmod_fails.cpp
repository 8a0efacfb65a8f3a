// Preloaded into velmora-cli by the tests: fchmod fails as it does on a file system that keeps no
// permission bits (FAT through FUSE), with the error number in VELMORA_TEST_FCHMOD_ERRNO (ENOSYS
// when it is not set).
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

extern "C" int fchmod(int, mode_t) {
  const char* const number = std::getenv("VELMORA_TEST_FCHMOD_ERRNO");
  errno = number != nullptr ? std::atoi(number) : ENOSYS;
  return -1;
}
