#include "cli/cli.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "batch/batch.h"
#include "batch/census.h"
#include "batch/collect.h"
#include "batch/disk_store.h"
#include "batch/dry_run_store.h"
#include "batch/explain.h"
#include "batch/file_error.h"
#include "batch/output_dir.h"
#include "batch/report.h"
#include "batch/save.h"
#include "batch/version.h"
#include "cli/terminal_ui.h"
#include "core/converted.h"
#include "core/cp1252.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"

namespace velmora::cli {
namespace {

const std::string kUsage =
    "Usage: velmora-cli [OPTION]... FILE...\nConverts TAVU maps (" + MapExtensionList() +
    ") into KW maps, saved beside each input as " + kConvertedPrefix +
    "<name>.\n"
    "\n"
    "  -y, --yes             answer OK to every \"Nothing changed !!!\" question\n"
    "      --no              answer Cancel to every such question\n"
    "  -r, --recursive       a FILE that is a folder stands for the maps in it and below it\n"
    "  -k, --keep-going      a failure ends only its own file; the batch goes on\n"
    "  -o, --output-dir DIR  write the outputs into DIR (a -r folder's tree mirrored there)\n"
    "  -u, --update          convert only maps whose output is missing or older than the map\n"
    "      --no-clobber      never replace an output that is there: its map is passed over\n"
    "  -q, --quiet           no \"wrote ...\" line for each file written\n"
    "  -j, --jobs N          convert up to N files at once (default: one per CPU this process\n"
    "                        may use: its affinity mask and its cgroup's CPU quota); what is\n"
    "                        shown and written is the same for every N, in the same order\n"
    "  -n, --dry-run         run the batch but write nothing; list what would be written\n"
    "      --json            print every step of the batch as one JSON object per line\n"
    "      --report FILE     write what became of each file to FILE as JSON\n"
    "      --explain         say why each map was refused, or what changed in it\n"
    "      --tables FILE     take the ids and pairs of a tables file too (may be given again)\n"
    "      --print-tables    print the tables in effect as a tables file, and end\n"
    "      --unknown-ids     after the batch, list the type ids of the refused maps that no\n"
    "                        table knows, the most widespread first\n"
    "      --save-unknown-ids FILE  write those ids to FILE as a tables file to fill in\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "Short options combine: -rk is -r -k.\n";

const std::string kDetails =
    "\n"
    "All FILEs make one batch, in the order given. A folder (only with -r) gives its\n" +
    MapExtensionWords() + " files in any letter case, except " + kConvertedPrefix +
    " outputs, sorted by\n"
    "name, each folder's files before its subfolders'; links to folders inside it are not\n"
    "followed, nor is the -o folder entered. A folder without -r is a usage error. Files named on\n"
    "the command line are taken as they are; a map that does not exist is reported before the\n"
    "batch starts, and ends the batch with a failure when its turn comes (with -k it is passed\n"
    "over instead). Any other file named that does not exist is reported before the batch too,\n"
    "and the exit status is then 1; one that exists but is no map is passed over (\"skipped\n"
    "notes.txt: not a map (.txt)\").\n"
    "\n"
    "-j N bounds the threads of the whole run, inside files too: the files converted at once\n"
    "share the N threads, a file converted alone has them all, and -j 1 uses one core.\n"
    "\n"
    "A failure (a file that cannot be read or written, damaged data) ends the batch, unless -k\n"
    "is given: then it ends only its own file, is reported, and the exit status becomes 1; a\n"
    "folder that cannot be read is reported so too, and the other folders' maps converted.\n"
    "\n"
    "With -o DIR, a file named on the command line is written into DIR itself, and a file found\n"
    "in a -r folder into the same folders below DIR as below that folder (made as needed).\n"
    "With -u, a map whose output is there and no older than the map, with a copy of each of\n"
    "its side files, is passed over (\"up to date\"); the output is looked for where this run\n"
    "would write it. With --no-clobber, a map whose output is there is passed over (\"" +
    kConvertedPrefix +
    "NAME\n"
    "already there\") and the output kept.\n"
    "\n"
    "A dry run answers the questions and shows the notes as a real run would, and lists each\n"
    "output as \"would write PATH\" (\"would replace PATH\" when one is there) and each side-file\n"
    "copy as \"would copy FROM -> TO\"; in --json mode as {\"op\":\"WouldWrite\",\"path\":...}\n"
    "(with \"replaces\":true) and {\"op\":\"WouldCopy\",\"from\":...,\"path\":...}. It does not\n"
    "foresee a write that would fail.\n"
    "\n"
    "Without --yes or --no the question is asked on the terminal (o, ok, y, yes = OK; c, cancel,\n"
    "n, no = Cancel; on stderr when stdout is not the terminal); with no terminal on standard\n"
    "input it is answered with Cancel.\n"
    "\n"
    "Plain output names each file on a line of its own before anything said about it, and says\n"
    "\"wrote PATH (+N side files)\" for each file written. --json adds to the batch's steps\n"
    "{\"op\":\"File\",\"path\":...,\"index\":i,\"total\":N} before each file and\n"
    "{\"op\":\"Outcome\",\"path\":...,\"result\":...,\"reason\":...,\"outputs\":[...]} after it\n"
    "(result: written, refused, cancelled, failed or skipped), and with -k\n"
    "{\"op\":\"FileFailed\",\"path\":...,\"message\":...} for a failed file.\n"
    "\n"
    "--explain shows under each file why it was refused (each type id the old game does not\n"
    "know, how often and where it first stands) or what changed in it (the name, the ids\n"
    "replaced, the output's name, the side files copied or kept); with --json as\n"
    "{\"op\":\"Explain\",\"path\":...,...} before each Outcome. The report always has it.\n"
    "\n"
    "After the batch, stderr lists the refused, cancelled and failed files (the first 20) and\n"
    "ends with \"N files: W written, R refused, S skipped\" (refused counts the cancelled too;\n"
    "skipped: no converter for the extension; in a dry run \"would be written\"), with\n"
    "\", U up to date\" under -u, \", K already there\" under --no-clobber, \", F failed\"\n"
    "under -k, and \"; batch ended by a failure at FILE\" when one did; the files after it are\n"
    "not counted. On a terminal, stderr shows which file is being converted. Neither in --json\n"
    "mode. --report FILE writes a JSON object: the tables files used (\"tables\": file, sha256,\n"
    "ids, pairs) and one object per file (\"files\": path, result, reason, outputs; \"not\n"
    "reached\" for files a failure kept the batch from).\n"
    "\n"
    "Example: see what converting a campaign folder would do, then do it into converted/, going\n"
    "on past damaged maps, and later convert only what changed:\n"
    "  velmora-cli -r --dry-run campaign/\n"
    "  velmora-cli -rky -o converted/ --report report.json campaign/\n"
    "  velmora-cli -rkyu -o converted/ campaign/\n"
    "\n"
    "A tables file (UTF-8 or ASCII, LF or CR LF; # begins a comment) holds one entry a line:\n"
    "an id (\"4242\"), which maps may then hold and which is kept, or a pair (\"4243 -> 9070\"),\n"
    "whose old id maps may hold and which is replaced by the new one. An id is a whole number\n"
    "from -2147483648 to 2147483647, written without \"+\" or leading zeros. The files' entries\n"
    "come before the built-in ones, in the order given, so a pair of theirs wins over a built-in\n"
    "pair for the same id (\"1292 -> 1292\" keeps 1292; it is not counted as replaced). A file\n"
    "that cannot be read, a line that is not an entry, or an old id given two substitutes ends\n"
    "the run before anything is converted, with each bad line as FILE:LINE: what is wrong.\n"
    "--print-tables prints the tables in effect in the same form. --unknown-ids ends the batch\n"
    "with a line for each unknown id of the refused maps (how many maps and objects hold it,\n"
    "and the first three maps; {\"op\":\"UnknownIds\",\"ids\":[...]} with --json), also in a\n"
    "dry run; --save-unknown-ids FILE writes them as comments (# 4242 -> ?   12 maps, 40\n"
    "objects) to fill in and give to --tables.\n"
    "\n"
    "Exit status: 0 the batch ran to its end, 1 a failure ended it (or, with -k, a file failed;\n"
    "or a file named was not there), 2 usage error, 128 + N ended by signal N (SIGINT, SIGTERM,\n"
    "SIGHUP; SIGPIPE when stdout was closed). SIGINT and SIGTERM still print the summary, the\n"
    "files not reached \"not run\", and write the report with them as \"not_run\".\n";

// The summary lists at most this many files; the report has them all.
constexpr std::size_t kListedFiles = 20;

struct Options {
  std::optional<bool> answer;  // --yes / --no
  bool json = false;
  bool recursive = false;
  bool dry_run = false;
  bool keep_going = false;
  bool quiet = false;
  bool update = false;
  bool no_clobber = false;  // an output already there is kept, its map passed over
  bool explain = false;     // why each map was refused, or what changed in it
  bool print_tables = false;
  bool unknown_ids = false;         // the census of the refused maps' unknown ids, after the batch
  std::string save_unknown_ids;     // empty: the census is not saved
  std::vector<std::string> tables;  // the tables files, in the order given
  std::string output_dir;           // empty: beside the inputs
  std::string report;               // empty: no report
  unsigned jobs = DefaultJobs();
  std::vector<std::string> files;
};

// What became of one file of the run.
struct FileRecord {
  ReportEntry entry;
  std::optional<FileError> error;  // what went wrong with it
};

// The outputs and copies of a batch's files, by the file's index in the batch.
using NamedOutputs = std::map<std::size_t, std::vector<std::string>>;

// What became of the files of the run, in the order they were done with.
struct Tally {
  std::vector<FileRecord> files;
  BatchCounts counts;
  std::string failed_at;  // the file whose failure ended the batch
  bool ended = false;
  std::size_t missing = 0;  // maps passed over before the batch, at the front of files

  // A file that failed before the batch: missing, unreadable, a pattern that matched nothing.
  void CountFailed(const FileError& error) {
    FileReport report;
    report.path = error.path;
    report.error = error;
    Count(report);
  }

  void Count(const FileReport& report) {
    files.push_back({ReportEntryOf(report), report.error});
    velmora::Count(counts, report);
  }

  // The files of the batch whose output and copies were named in the step the batch is in
  // (WriteMap), before their outcome is counted: what an interrupt finds written. The batch's
  // thread adds to it in that step, which an interrupt's report waits for.
  void Published(std::size_t index, const std::vector<std::string>& outputs) {
    const std::lock_guard<std::mutex> lock(published_mutex);
    published[index] = outputs;
  }
  // Those of them whose outcome is not counted yet.
  NamedOutputs PublishedNotCounted() {
    const std::lock_guard<std::mutex> lock(published_mutex);
    NamedOutputs named;
    for (auto it = published.lower_bound(files.size() - missing); it != published.end(); ++it) {
      named.insert(*it);
    }
    return named;
  }

  // The summary: the files that were not converted, then one line of counts. not_run: the files
  // of the batch an interrupt kept it from, counted as such (the one in progress among them);
  // named: those it came after, whose output and copies were named, counted as written.
  std::string Summary(const Options& options, std::size_t not_run = 0,
                      std::size_t named = 0) const {
    std::string text;
    std::size_t listed = 0, more = 0;
    for (const FileRecord& file : files) {
      if (!file.error) continue;  // written or passed over
      if (listed++ >= kListedFiles) {
        ++more;
        continue;
      }
      std::string label = file.entry.result;
      label.resize(9, ' ');
      // The line names the file already: what went wrong with the file itself is told without it.
      const std::string& path = file.entry.path;
      const FileError& error = *file.error;
      const std::string reason = ReasonLine(error.path == path ? error.what : error.Message());
      text +=
          label + "  " + EscapeControls(path, false) + ": " + EscapeControls(reason, false) + "\n";
    }
    if (more > 0) text += "... and " + std::to_string(more) + " more\n";

    BatchCounts line = counts;
    line.files += not_run + named;
    line.written += static_cast<long long>(named);
    line.not_run = static_cast<long long>(not_run);
    line.dry_run = options.dry_run;
    line.update = options.update;
    line.no_clobber = options.no_clobber;
    line.keep_going = options.keep_going;
    if (ended) line.failed_at = EscapeControls(failed_at, false);
    return text + CountsLine(line) + "\n";
  }

  // How many files of batch have no outcome yet.
  std::size_t NotDone(const std::vector<std::string>& batch) const {
    return batch.size() - (files.size() - missing);
  }

  // The report file's text: every file named, those a failure kept the batch from included; after
  // an interrupt (interrupted: what stopped it) those it kept the batch from, and as written those
  // it came after whose output and copies were named (named).
  std::string Report(const std::vector<TablesFile>& tables, const std::vector<std::string>& batch,
                     const std::string& interrupted = {}, const NamedOutputs& named = {}) const {
    std::vector<ReportEntry> entries;
    entries.reserve(batch.size() + missing);
    for (const FileRecord& file : files) entries.push_back(file.entry);
    // The batch's files come last in files, in order, so the ones not reached follow them.
    const std::size_t done = files.size() - missing;
    for (std::size_t i = done; i < batch.size(); ++i) {
      ReportEntry entry;
      entry.path = batch[i];
      if (const auto found = named.find(i); found != named.end()) {
        entry.result = "written";
        entry.outputs = found->second;
        entries.push_back(std::move(entry));
        continue;
      }
      entry.result = interrupted.empty() ? "not reached" : "not_run";
      entry.reason = interrupted.empty() ? "the batch ended before it"
                                         : "the batch was " + interrupted + " before it";
      entries.push_back(std::move(entry));
    }
    return ReportJson(tables, entries);
  }

  std::mutex published_mutex;
  NamedOutputs published;

  // The first line of a reason that says something: the mission notes begin with a bare "ERROR".
  static std::string ReasonLine(const std::string& reason) {
    std::size_t from = 0;
    while (from <= reason.size()) {
      std::size_t end = reason.find_first_of("\r\n", from);
      if (end == std::string::npos) end = reason.size();
      const std::string line = Trim(std::string_view(reason).substr(from, end - from));
      if (!line.empty() && line != "ERROR") return line;
      from = end + 1;
    }
    return Trim(reason);
  }
};

// Keeps the batch's thread from printing while an interrupt's report is printed: the batch
// holds it while it prints, and the report closes it for good.
class OutputGate {
 public:
  void Enter() {
    mutex_.lock();
    if (!closed_) return;
    mutex_.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the process is ending
  }
  void Leave() { mutex_.unlock(); }
  // Waits a moment for a line being printed (not for an answer being typed), then closes.
  void Close() {
    closed_ = true;
    (void)mutex_.try_lock_for(std::chrono::milliseconds(500));
  }

 private:
  std::timed_mutex mutex_;
  std::atomic<bool> closed_{false};
};

class Gated {
 public:
  explicit Gated(OutputGate& gate) : gate_(gate) { gate_.Enter(); }
  ~Gated() { gate_.Leave(); }
  Gated(const Gated&) = delete;
  Gated& operator=(const Gated&) = delete;

 private:
  OutputGate& gate_;
};

// The terminal's user with every call made through the gate. The answer to a question is awaited
// outside it, so that an interrupt then is reported at once.
class GatedUi : public CliUi {
 public:
  GatedUi(CliUi& ui, OutputGate& gate) : ui_(ui), gate_(gate) {}
  void ShowNote(const std::string& text) override {
    const Gated held(gate_);
    ui_.ShowNote(text);
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    const Gated held(gate_);
    ui_.ShowError(text, caption);
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    const bool ok = ui_.AskOkCancel(text, caption);
    const Gated held(gate_);
    return ok;
  }
  void SetStatus(const std::string& text) override {
    const Gated held(gate_);
    ui_.SetStatus(text);
  }
  void SetBusy(bool on) override {
    const Gated held(gate_);
    ui_.SetBusy(on);
  }
  void WouldWrite(const std::string& path, bool replaces) override {
    const Gated held(gate_);
    ui_.WouldWrite(path, replaces);
  }
  void WouldCopy(const std::string& from, const std::string& to) override {
    const Gated held(gate_);
    ui_.WouldCopy(from, to);
  }
  void BeginFile(const std::string& path, std::size_t index, std::size_t total) override {
    ui_.BeginFile(path, index, total);
  }
  void EndFile(const FileReport& report) override { ui_.EndFile(report); }
  void Missing(const std::string& path, const std::string& message, bool passed_over) override {
    ui_.Missing(path, message, passed_over);
  }
  void Unreadable(const std::string& path, const std::string& message) override {
    ui_.Unreadable(path, message);
  }

 private:
  CliUi& ui_;
  OutputGate& gate_;
};

// What an interrupt of the run in progress reports; empty outside RunCli.
std::mutex g_interrupt_mutex;
std::function<void(int)> g_on_interrupt;

int Usage(Terminal& term, const std::string& problem) {
  term.err << "velmora-cli: " << problem << "\nTry 'velmora-cli --help'.\n";
  return kExitUsage;
}

// Applies one option (its long name without the dashes); value is its argument for those that
// take one. Yields an exit status when the program should end at once.
std::optional<int> ApplyOption(const std::string& name, const std::string& value, Terminal& term,
                               Options& options) {
  if (name == "help") {
    term.out << kUsage << kDetails;
    if (const std::string patterns = platform::PatternHelp(); !patterns.empty()) {
      term.out << "\n" << patterns;
    }
    return kExitOk;
  }
  if (name == "version") {
    term.out << "velmora-cli " << VersionText() << "\n";
    return kExitOk;
  }
  if (name == "yes" || name == "no") {
    const bool yes = name == "yes";
    if (options.answer == !yes) return Usage(term, "--yes and --no exclude each other");
    options.answer = yes;
  } else if (name == "json") {
    options.json = true;
  } else if (name == "recursive") {
    options.recursive = true;
  } else if (name == "dry-run") {
    options.dry_run = true;
  } else if (name == "keep-going") {
    options.keep_going = true;
  } else if (name == "quiet") {
    options.quiet = true;
  } else if (name == "update") {
    options.update = true;
  } else if (name == "no-clobber") {
    options.no_clobber = true;
  } else if (name == "explain") {
    options.explain = true;
  } else if (name == "output-dir") {
    if (value.empty()) return Usage(term, "--output-dir needs a folder");
    options.output_dir = value;
  } else if (name == "report") {
    if (value.empty()) return Usage(term, "--report needs a file name");
    options.report = value;
  } else if (name == "tables") {
    if (value.empty()) return Usage(term, "--tables needs a file name");
    options.tables.push_back(value);
  } else if (name == "print-tables") {
    options.print_tables = true;
  } else if (name == "unknown-ids") {
    options.unknown_ids = true;
  } else if (name == "save-unknown-ids") {
    if (value.empty()) return Usage(term, "--save-unknown-ids needs a file name");
    options.save_unknown_ids = value;
  } else if (name == "jobs") {
    const int jobs = ToIntOr(value, 0);
    if (jobs < 1 || value.find_first_not_of("0123456789") != std::string::npos) {
      return Usage(term, "--jobs needs a whole number above 0, not \"" + value + "\"");
    }
    options.jobs = static_cast<unsigned>(jobs);
  } else {
    return Usage(term, "unknown option --" + name);
  }
  return std::nullopt;
}

bool TakesValue(const std::string& name) {
  return name == "output-dir" || name == "report" || name == "jobs" || name == "tables" ||
         name == "save-unknown-ids";
}

bool IsLongOption(const std::string& name) {
  static const char* const kNames[] = {"help",
                                       "version",
                                       "yes",
                                       "no",
                                       "json",
                                       "recursive",
                                       "dry-run",
                                       "keep-going",
                                       "quiet",
                                       "update",
                                       "no-clobber",
                                       "output-dir",
                                       "report",
                                       "jobs",
                                       "explain",
                                       "tables",
                                       "print-tables",
                                       "unknown-ids",
                                       "save-unknown-ids"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// The long name of a short option, empty when there is none.
std::string LongName(char letter) {
  switch (letter) {
    case 'h': return "help";
    case 'y': return "yes";
    case 'n': return "dry-run";
    case 'r': return "recursive";
    case 'k': return "keep-going";
    case 'q': return "quiet";
    case 'u': return "update";
    case 'o': return "output-dir";
    case 'j': return "jobs";
    default: return "";
  }
}

// Parses args into options; yields an exit status when the program should end at once. Short
// options combine ("-rk"); one that takes a value takes the rest of its word or the next word.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Terminal& term,
                                Options& options) {
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto next_value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (!IsLongOption(name)) return Usage(term, "unknown option --" + name);
      std::string value;
      if (TakesValue(name)) {
        if (eq != std::string::npos) {
          value = arg.substr(eq + 1);
        } else if (const std::optional<std::string> next = next_value()) {
          value = *next;
        }
      } else if (eq != std::string::npos) {
        return Usage(term, "--" + name + " takes no value");
      }
      if (const std::optional<int> status = ApplyOption(name, value, term, options)) {
        return status;
      }
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const std::string name = LongName(arg[k]);
        if (name.empty()) return Usage(term, std::string("unknown option -") + arg[k]);
        std::string value;
        if (TakesValue(name)) {
          if (k + 1 < arg.size()) {
            value = arg.substr(k + 1);
          } else if (const std::optional<std::string> next = next_value()) {
            value = *next;
          }
          k = arg.size();
        }
        if (const std::optional<int> status = ApplyOption(name, value, term, options)) {
          return status;
        }
      }
    }
  }
  if (options.print_tables) {
    if (!options.files.empty()) return Usage(term, "--print-tables takes no FILE");
    return std::nullopt;
  }
  if (options.files.empty()) return Usage(term, "no FILE given");
  if (!options.output_dir.empty() && platform::PathExists(options.output_dir) &&
      !platform::IsDirectory(options.output_dir)) {
    return Usage(term, options.output_dir + " is not a folder (-o needs one)");
  }
  return std::nullopt;
}

// Whether nothing at all is at path.
bool IsAbsent(const std::string& path) {
  return !platform::IsRegularFile(path) && !platform::PathExists(path);
}

}  // namespace

std::string JsonString(const std::string& text) {
  return velmora::JsonString(text);
}

void ReportInterrupt(int signal) {
  // Held throughout, so that the run cannot end and take what the report reads with it.
  const std::lock_guard<std::mutex> lock(g_interrupt_mutex);
  if (g_on_interrupt) g_on_interrupt(signal);
}

int RunCli(const std::vector<std::string>& args, Terminal& term, const TestHooks& hooks) {
  Options options;
  if (const std::optional<int> status = ParseOptions(args, term, options)) return *status;

  // The tables files, before anything else: a bad one ends the run with every bad line.
  std::vector<TablesFile> given;
  for (const std::string& path : options.tables) given.push_back(LoadTablesFile(path));
  if (const std::vector<std::string> errors = CheckTablesFiles(given); !errors.empty()) {
    for (const std::string& error : errors) term.err << EscapeControls(error, false) << "\n";
    term.err << "velmora-cli: " << errors.size() << (errors.size() == 1 ? " error" : " errors")
             << " in the tables files; nothing was converted\n";
    return kExitUsage;
  }
  ReplaceTables tables;
  tables.ParseReplaceTable(given);
  if (options.print_tables) {
    term.out << PrintTables(tables) << std::flush;
    return term.out ? kExitOk : kExitFailure;
  }

  // Patterns that matched no file (velmora-cli.exe expands them itself): without -k they end the
  // run before the batch, as a usage error does; with -k they are passed over like missing maps.
  std::vector<FileError> unmatched;
  {
    std::vector<std::string> named;
    for (const std::string& file : options.files) {
      if (platform::IsUnmatchedPattern(file)) {
        unmatched.push_back(FileError{FileError::Kind::Failed, file, "no file matches"});
      } else {
        named.push_back(file);
      }
    }
    options.files.swap(named);
  }
  if (!unmatched.empty() && !options.keep_going) {
    for (const FileError& pattern : unmatched) {
      term.err << "velmora-cli: " << EscapeControls(pattern.Message(), false) << "\n";
    }
    return kExitUsage;
  }

  const UiSettings settings{options.keep_going, options.quiet, options.dry_run, options.explain};
  Answerer answerer(options.answer, term);
  JsonUi json(term, answerer, settings);
  Tally tally;
  std::vector<std::string> files;
  bool batch_began = false;
  // Where the run is, for an interrupt's report: 0 before the batch, 1 in it, 2 summing it up.
  std::atomic<int> phase{0};
  ShownNames names;  // the batch's names with bytes the terminal would act on
  int status = kExitOk;
  OutputGate gate;
  std::optional<ProgressLine> progress_line;  // made once the batch's files are known
  std::atomic<bool> progress_made{false};
  bool named_absent = false;  // a file named that is no map and not there

  // A file of the run's own (the report, the census), written whole or not at all, never in the
  // place of a map, a side file of one or a file the batch wrote; named: the files an interrupt
  // came after whose output and copies were named.
  const auto write_own_file = [&](const std::string& name, const std::string& text,
                                  const NamedOutputs& named) {
    try {
      std::vector<std::string> maps = files, written;
      for (const FileRecord& file : tally.files) {
        maps.push_back(file.entry.path);
        written.insert(written.end(), file.entry.outputs.begin(), file.entry.outputs.end());
      }
      for (const auto& [index, outputs] : named) {
        written.insert(written.end(), outputs.begin(), outputs.end());
      }
      WriteReport(name, text, maps, written);
      return true;
    } catch (const std::exception& e) {
      term.out << std::flush;
      term.err << "velmora-cli: " << names.Show(e.what()) << "\n";
      return false;
    }
  };
  // The report; interrupted: what stopped the batch, if anything did; named: the files it came
  // after whose output and copies were named.
  const auto write_report = [&](const std::string& interrupted, const NamedOutputs& named) {
    if (options.report.empty()) return true;
    return write_own_file(options.report, tally.Report(given, files, interrupted, named), named);
  };
  UnknownIdCensus census;
  // The census after the batch: its lines, and its file.
  const auto tell_census = [&] {
    if (!options.unknown_ids) return;
    const std::vector<CensusEntry> entries = census.Entries();
    if (options.json) {
      term.out << CensusJson(entries) << "\n";
    } else {
      for (const CensusEntry& entry : entries) {
        term.out << EscapeControls(CensusLine(entry), false) << "\n";
      }
    }
    term.out << std::flush;
  };
  const auto save_census = [&] {
    if (options.save_unknown_ids.empty()) return true;
    return write_own_file(options.save_unknown_ids, CensusTablesFile(census.Entries()), {});
  };

  // SIGINT or SIGTERM, on a thread of its own once the temporary file in progress is gone: the
  // batch prints no more, and what it did so far is summed up and reported, the files it did not
  // get to as not run.
  struct InterruptHook {
    explicit InterruptHook(std::function<void(int)> report) {
      const std::lock_guard<std::mutex> lock(g_interrupt_mutex);
      g_on_interrupt = std::move(report);
    }
    ~InterruptHook() {
      const std::lock_guard<std::mutex> lock(g_interrupt_mutex);
      g_on_interrupt = nullptr;
    }
  };
  const InterruptHook hook([&](int signal) {
    gate.Close();
    if (phase == 0) return;  // nothing to tell yet
    if (progress_made) progress_line->Finish();
    const std::string interrupted =
        signal == SIGTERM ? "terminated (SIGTERM)" : "interrupted (SIGINT)";
    // The maps whose output and copies were named are written, their outcome counted or not.
    const NamedOutputs named = phase == 1 ? tally.PublishedNotCounted() : NamedOutputs();
    if (phase == 1 && !options.json) {
      term.out << std::flush;
      term.err << tally.Summary(options, tally.NotDone(files) - named.size(), named.size())
               << std::flush;
    }
    write_report(interrupted, named);
    term.err << std::flush;
  });

  // What ended the run: a folder that cannot be read, a file that ended the batch, a stream that
  // cannot be written. Reported in one place, below.
  std::optional<FileError> failed;
  try {
    std::vector<std::string> below;
    // With -k a folder that cannot be read ends only itself, like a file that cannot be.
    std::vector<FileError> unreadable;
    files = CollectBatchFiles(options.files, options.recursive, options.output_dir, &below,
                              options.keep_going ? &unreadable : nullptr, options.jobs);

    // Files named that are not there are told about before anything is converted; with -k the
    // maps among them are left out of the batch. The others stay in it, which passes them over
    // as it passes over any name it has no converter for, and the run ends with status 1.
    std::vector<std::string> missing;
    {
      std::vector<std::string> kept, kept_below;
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (IsAbsent(files[i])) {
          missing.push_back(files[i]);
          if (IsMapFileName(FileName(files[i]))) {
            if (options.keep_going) continue;
          } else {
            named_absent = true;
          }
        }
        kept.push_back(files[i]);
        kept_below.push_back(below[i]);
      }
      files.swap(kept);
      below.swap(kept_below);
    }
    BatchOptions batch;
    batch.keep_going = options.keep_going;
    batch.update = options.update;
    batch.replace = !options.no_clobber;
    batch.jobs = options.jobs;
    if (!options.output_dir.empty()) batch.output_dirs = OutputDirs(options.output_dir, below);

    ProgressLine& progress =
        progress_line.emplace(term, !options.json && term.stderr_is_tty && files.size() > 1);
    progress_made = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
      names.Add(files[i]);
      const std::string dir = batch.output_dirs.empty() ? std::string() : batch.output_dirs[i];
      names.Add(MakeTargetName(files[i], dir).targetPath);
    }
    PlainUi plain(term, answerer, progress, names, settings);
    GatedUi ui(options.json ? static_cast<CliUi&>(json) : plain, gate);
    for (const FileError& folder : unreadable) {
      ui.Unreadable(folder.path, folder.Message());
      tally.CountFailed(folder);
      ++tally.missing;
    }
    for (const FileError& pattern : unmatched) {
      if (options.json) {
        ui.Missing(pattern.path, pattern.Message(), true);
      } else {
        term.err << "velmora-cli: warning: " << EscapeControls(pattern.Message(), false)
                 << "; passed over\n";
      }
      tally.CountFailed(pattern);
      ++tally.missing;
    }
    for (const std::string& path : missing) {
      if (!IsMapFileName(FileName(path))) {
        const Gated held(gate);
        term.out << std::flush;
        term.err << "velmora-cli: " << EscapeControls(path, false) << " does not exist\n";
        continue;
      }
      const FileError missed{FileError::Kind::Failed, path, "does not exist"};
      ui.Missing(path, missed.Message(), options.keep_going);
      if (!options.keep_going) continue;
      tally.CountFailed(missed);
      ++tally.missing;
    }

    DiskFileStore disk;
    disk.PauseAroundNaming(hooks.before_naming, hooks.after_naming);
    FolderMakingStore disk_with_folders(disk);
    DryRunFileStore dry([&ui](const DryRunFileStore::Planned& planned) {
      if (planned.kind == DryRunFileStore::Planned::Kind::Write) {
        ui.WouldWrite(planned.path, planned.replaces);
      } else {
        ui.WouldCopy(planned.from, planned.path);
      }
    });
    FileStore& store = options.dry_run              ? static_cast<FileStore&>(dry)
                       : options.output_dir.empty() ? static_cast<FileStore&>(disk)
                                                    : disk_with_folders;

    BatchState state;
    BatchContext ctx{ui, state, tables, store};
    batch.on_file = [&](const std::string& path, std::size_t index, std::size_t total) {
      const Gated held(gate);
      progress.Show(index + 1, total, path);
      ui.BeginFile(path, index, total);
    };
    // After the last file, or a failure that ends the batch, the progress line is gone before
    // anything else is printed.
    batch.on_outcome = [&](const FileReport& report) {
      const Gated held(gate);
      tally.Count(report);
      census.Add(report);
      const bool ends = report.Is(FileError::Kind::Failed) && !options.keep_going;
      if (ends) {
        tally.ended = true;
        tally.failed_at = report.path;
      }
      ui.EndFile(report);
      if (ends || report.index + 1 == files.size()) progress.Finish();
    };

    batch.on_published = [&tally](std::size_t index, const std::vector<std::string>& outputs) {
      tally.Published(index, outputs);
    };

    batch_began = true;
    phase = 1;
    const BatchRun run = RunBatch(ctx, files, batch);
    if (run.end == BatchRun::End::Failed) {
      failed = run.error;
    } else {
      const Gated held(gate);
      progress.Finish();
      if (!options.json) {
        term.out << plain.status() << "\n" << std::flush;
        if (!term.out) throw Failure("standard output", "Cannot write.");
      }
      tell_census();
    }
  } catch (const FolderNotTaken& e) {
    return Usage(term, e.what());
  } catch (const std::exception&) {
    failed = CurrentFailure();
  }
  // A failure is said last, after the census (then followed by the summary of what the batch
  // reached), and makes the exit status 1.
  if (failed) {
    const Gated held(gate);
    if (batch_began) tell_census();
    if (options.json) {
      json.Failure(failed->Message());
    } else {
      term.out << std::flush;
      term.err << "velmora-cli: " << names.Show(failed->Message()) << "\n";
    }
    if (!batch_began) return kExitFailure;
    status = kExitFailure;
  }
  const Gated held(gate);
  if (phase == 1) phase = 2;
  if ((options.keep_going && tally.counts.failed > 0) || named_absent) status = kExitFailure;
  if (!options.json) {
    term.out << std::flush;
    term.err << tally.Summary(options);
  }
  if (!write_report({}, {})) status = kExitFailure;
  if (batch_began && !save_census()) status = kExitFailure;
  return status;
}

}  // namespace velmora::cli
