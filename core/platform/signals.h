#pragma once
// Interrupts: what becomes of the temporary files in progress when the process is told to end.

namespace velmora::platform {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE (or the system's equivalents) remove the temporary
// files in progress, write "<program>: <what happened>" as one line on stderr and end the
// process as that signal would. A write past the file-size limit fails (EFBIG) like one on a full
// disk instead of ending the process (SIGXFSZ). program must outlive the process.
void InstallInterruptCleanup(const char* program);

// Removes the temporary files in progress. Safe inside a signal handler.
void RemoveTemporariesNow();

}  // namespace velmora::platform
