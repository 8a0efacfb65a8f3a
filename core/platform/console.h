#pragma once
// The standard streams: their mode, and whether they are a terminal.

namespace velmora::platform {

// Makes standard output and standard error write bytes as they are (Windows would turn every
// LF into CR LF); standard input keeps its mode, so an answer typed on a console reads the same.
void UseBinaryOutput();

// Whether the standard stream fd (0, 1 or 2) is a terminal (on Windows a console, never the NUL
// device), and how many columns it shows (0 when that is not known).
bool IsTerminal(int fd);
int TerminalColumns(int fd);

}  // namespace velmora::platform
