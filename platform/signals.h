#pragma once
// Interrupts: what becomes of the temporary files in progress when the process is told to end.

#include <functional>

namespace velmora::platform {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE (or the system's equivalents) remove the temporary
// files in progress, write "<program>: <what happened>" as one line on stderr and end the
// process as that signal would. A write past the file-size limit fails (EFBIG) like one on a full
// disk instead of ending the process (SIGXFSZ). program must outlive the process.
void InstallInterruptCleanup(const char* program);

// Makes SIGINT and SIGTERM (Ctrl+C on Windows) run report(signal) on a thread of its own before
// the process ends as InstallInterruptCleanup says: the temporary files in progress are removed
// first, and any other thread that would make or publish a file waits instead until the end.
// report may print and write files; the batch's own thread goes on meanwhile unless report keeps
// it from it. Call it after InstallInterruptCleanup and before any other thread starts.
void InstallInterruptReport(std::function<void(int signal)> report);

// Removes the temporary files in progress. Safe inside a signal handler.
void RemoveTemporariesNow();

}  // namespace velmora::platform
