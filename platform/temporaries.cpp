/*
 * Holds a fixed table of the paths of temporary files in progress, so that they can be found and
 * removed at any moment without a lock on the table. RecordTemporary fills a free slot and gives
 * its number, ForgetTemporary frees it by that number, and RemoveTemporariesNow walks the table
 * and removes the paths held. Process-wide flags beside it say whether the run is interrupted and
 * whether unnamed temporaries may be used.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/copying.h"
#include "platform/internal.h"
#include "platform/signals.h"

namespace velmora::platform {
namespace internal {
namespace {

constexpr int kTemporarySlots = 32;
// A slot goes from free to filling to held, and back to free. RemoveTemporariesNow passes over a
// filling slot, whose path may be half copied.
constexpr int kSlotFree = 0, kSlotFilling = 1, kSlotHeld = 2;
struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  char path[4096];
};
TemporarySlot g_temporaries[kTemporarySlots];
std::atomic<bool> g_unnamed_temporaries{true};
std::atomic<bool> g_interrupted{false};
thread_local bool t_reporting = false;
const char* g_program = "velmora";

}  // namespace

void ThrowOpenError(const std::string& path, const std::string& reason, bool shortage) {
  throw Thrown{Error(path, "Cannot open file. " + reason, shortage)};
}

void ThrowReadError(const std::string& path, const std::string& reason, bool shortage) {
  throw Thrown{Error(path, "Error reading file. " + reason, shortage)};
}

std::recursive_mutex& TemporaryGate() {
  static std::recursive_mutex gate;
  return gate;
}

int RecordTemporary(const std::string& path) {
  // The path must fit with its closing NUL, so 4095 bytes at most. A longer one gets -1, as a full
  // table does, and ForgetTemporary ignores that number.
  if (path.size() >= sizeof g_temporaries[0].path) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = kSlotFree;
    // One thread alone can win a free slot. A failed exchange overwrites expected, which is why it
    // is set anew for each slot.
    if (!g_temporaries[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
    // Stored only after the copy, so whoever reads kSlotHeld sees the whole path.
    g_temporaries[i].state.store(kSlotHeld);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0) g_temporaries[slot].state.store(kSlotFree);
}

void MarkInterrupted() {
  g_interrupted.store(true);
}

void MarkReporting() {
  t_reporting = true;
}

bool Interrupted() {
  // The thread that called MarkReporting is not held to be interrupted and can go on working.
  return g_interrupted.load() && !t_reporting;
}

void GiveWayToTheEnd() {
  // The caller must hold the gate. It is let go first because this thread never returns, and
  // another may need it.
  TemporaryGate().unlock();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool UnnamedTemporaries() {
  return g_unnamed_temporaries.load();
}

void SetProgramName(const char* program) {
  g_program = program;
}

const char* ProgramName() {
  return g_program;
}

std::size_t InterruptLine(const char* what, char (&line)[kInterruptLineSize]) {
  std::size_t used = 0;
  for (const char* part : {ProgramName(), ": ", what}) {
    // Stops one short of the array's size to keep room for the line feed. The line has no closing
    // NUL; its length is what is returned.
    for (; *part != '\0' && used < kInterruptLineSize - 1; ++part) line[used++] = *part;
  }
  line[used++] = '\n';
  return used;
}

const char* SignalWords(int sig) {
  switch (sig) {
    case SIGINT: return "interrupted (SIGINT)";
    case SIGTERM: return "terminated (SIGTERM)";
#ifdef SIGHUP
    case SIGHUP: return "hung up (SIGHUP)";
#endif
#ifdef SIGPIPE
    case SIGPIPE: return "standard output closed (SIGPIPE)";
#endif
  }
  return "stopped by a signal";
}

}  // namespace internal

void UseUnnamedTemporaries(bool on) {
  internal::g_unnamed_temporaries.store(on);
}

void RemoveTemporariesNow() {
  for (internal::TemporarySlot& slot : internal::g_temporaries) {
    if (slot.state.load() == internal::kSlotHeld) internal::RemovePath(slot.path);
  }
}

std::string RandomSuffix() {
  static std::mt19937_64 engine{std::random_device{}()};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(8, '0');
  for (char& c : out) c = kDigits[engine() % 36];
  return out;
}

}  // namespace velmora::platform
