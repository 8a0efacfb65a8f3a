#pragma once
// The standard streams: their mode, and whether they are a terminal.

#include "platform/wide.h"

namespace velmora::platform {

// Makes standard output and standard error write bytes as they are (Windows would turn every
// LF into CR LF); standard input keeps its mode, so an answer typed on a console reads the same.
// On Windows, std::cout and std::cerr write to a console, when they are one, through its wide
// API: each valid UTF-8 sequence (a name) is shown as its character and every other byte as the
// character alone(byte) (ShownAsWide), whatever the console's code page. To a pipe or a file they
// write the bytes as they are, as on POSIX.
void UseBinaryOutput(ByteShown alone);

// Whether the standard stream fd (0, 1 or 2) is a terminal (on Windows a console, never the NUL
// device), and how many columns it shows (0 when that is not known).
bool IsTerminal(int fd);
int TerminalColumns(int fd);

}  // namespace velmora::platform
