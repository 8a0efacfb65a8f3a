#pragma once
// What the tests share: a BatchUi that records every call, real temporary directories, and a
// batch context wired to the disk.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch.h"
#include "batch/disk_store.h"
#include "core/bytes.h"
#include "core/failure.h"
#include "platform/settings.h"

namespace velmora::testing {

// Records every operation as one line ("ShowNote|text", "AskOkCancel|text|caption", ...) and
// answers questions from a queue (OK when the queue is empty, unless told otherwise).
class RecordingUi : public BatchUi {
 public:
  void ShowNote(const std::string& text) override { calls.push_back("ShowNote|" + text); }
  void ShowError(const std::string& text, const std::string& caption) override {
    calls.push_back("ShowError|" + text + "|" + caption);
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    calls.push_back("AskOkCancel|" + text + "|" + caption);
    if (answers.empty()) return default_answer;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void SetStatus(const std::string& text) override { calls.push_back("SetStatus|" + text); }
  void SetBusy(bool on) override { calls.push_back(on ? "SetBusy|on" : "SetBusy|off"); }

  // Only the calls of one kind ("ShowNote", ...), their text parts joined by '|'.
  std::vector<std::string> Of(const std::string& op) const;

  std::vector<std::string> calls;
  std::deque<bool> answers;
  bool default_answer = true;
};

// Settings kept in memory, for a window that must not read or write the user's own; reads of
// the values under unreadable fail.
class MemorySettings : public platform::Settings {
 public:
  std::string Where() const override { return "memory"; }
  platform::Result<std::optional<std::string>> Read(const std::string& group,
                                                    const std::string& key) override {
    if (unreadable.count({group, key}) != 0) {
      return platform::Error("memory/" + group + "/" + key, "Cannot read it.");
    }
    const auto found = values.find({group, key});
    if (found == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  platform::Result<void> Write(const std::vector<platform::SettingValue>& written) override {
    if (!writable) return platform::Error("memory", "Cannot write it.");
    for (const platform::SettingValue& value : written)
      values[{value.group, value.key}] = value.text;
    return {};
  }
  std::map<std::pair<std::string, std::string>, std::string> values;
  std::map<std::pair<std::string, std::string>, bool> unreadable;
  bool writable = true;
};

inline std::unique_ptr<platform::Settings> NoUserSettings() {
  return std::make_unique<MemorySettings>();
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The full path of name inside the directory, as the converters take paths.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Has(const std::string& name) const;
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

// A batch wired to the disk with the built-in tables, recording what it shows.
struct TestBatch {
  TestBatch();
  // Runs paths as one batch; a failure that ends it is thrown as a Failure (a test that does not
  // expect one fails on it).
  void Run(const std::vector<std::string>& paths) {
    const BatchRun run = RunBatch(ctx, paths);
    if (run.error) throw Failure(run.error->path, run.error->what);
  }
  RecordingUi ui;
  BatchState state;
  ReplaceTables tables;
  DiskFileStore files;
  BatchContext ctx{ui, state, tables, files};
};

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// A mission file holding one record per id, named name; the ids are all counted in the first
// count unless counts (A to D) are given. The bytes nothing reads are filled with a pattern, so
// a stray write shows.
std::string MakeMission(const std::string& name, const std::vector<int32_t>& ids,
                        std::vector<int32_t> counts = {}, uint16_t skip_e = 0, uint16_t skip_f = 0);

}  // namespace velmora::testing
