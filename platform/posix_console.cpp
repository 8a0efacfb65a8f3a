#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace velmora::platform {

void UseBinaryOutput(ByteShown) {}  // POSIX streams write bytes as they are

bool IsTerminal(int fd) {
  return ::isatty(fd) != 0;
}

int TerminalColumns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace velmora::platform
