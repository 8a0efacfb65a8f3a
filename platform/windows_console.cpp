#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>

#include "platform/console.h"
#include "platform/wide.h"

namespace velmora::platform {
namespace {

// How many bytes at the end of bytes begin a UTF-8 sequence that is not complete yet.
std::size_t OpenSequence(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// A stream buffer that writes to a console through its wide API, so that what is shown is the
// characters meant whatever the console's code page.
class ConsoleBuffer : public std::streambuf {
 public:
  ConsoleBuffer(HANDLE console, ByteShown alone) : console_(console), alone_(alone) {
    setp(buffer_, buffer_ + kSize);
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Write(false)) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Write(true) ? 0 : -1; }

 private:
  // Writes what is buffered; all of it, or all but a sequence that the next bytes complete.
  bool Write(bool all) {
    const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t keep = all ? 0 : OpenSequence(held);
    const std::wstring wide = ShownAsWide(held.substr(0, held.size() - keep), alone_);
    bool ok = true;
    for (std::size_t done = 0; done < wide.size() && ok;) {
      DWORD written = 0;
      const std::size_t ask = wide.size() - done > 8192 ? 8192 : wide.size() - done;
      ok = WriteConsoleW(console_, wide.data() + done, static_cast<DWORD>(ask), &written,
                         nullptr) != 0 &&
           written > 0;
      done += written;
    }
    std::string rest(held.substr(held.size() - keep));
    setp(buffer_, buffer_ + kSize);
    for (char c : rest) sputc(c);
    return ok;
  }

  static constexpr std::size_t kSize = 4096;
  HANDLE console_;
  ByteShown alone_;
  char buffer_[kSize];
};

HANDLE ConsoleOf(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

}  // namespace

void UseBinaryOutput(ByteShown alone) {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  // The streams that are a console write characters through its wide API; the buffers live as
  // long as the streams.
  if (const HANDLE out = ConsoleOf(1)) {
    static ConsoleBuffer buffer(out, alone);
    std::cout.flush();
    std::cout.rdbuf(&buffer);
  }
  if (const HANDLE err = ConsoleOf(2)) {
    static ConsoleBuffer buffer(err, alone);
    std::cerr.flush();
    std::cerr.rdbuf(&buffer);
  }
}

bool IsTerminal(int fd) {
  // _isatty holds the NUL device for a terminal too; only a console has a console mode.
  return ConsoleOf(fd) != nullptr;
}

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace velmora::platform
