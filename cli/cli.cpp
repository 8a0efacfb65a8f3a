#include "cli/cli.h"

#include <exception>
#include <iostream>
#include <optional>

#include "batch/batch.h"
#include "batch/collect.h"
#include "cli/terminal_ui.h"
#include "core/cp1252.h"
#include "core/dry_run_store.h"
#include "core/failure.h"
#include "core/save.h"

namespace velmora::cli {
namespace {

constexpr char kUsage[] =
    "Usage: velmora-cli [--yes | --no] [--json] [-r | --recursive] [--dry-run] FILE...\n"
    "Converts TAVU maps (.npj, .npz, .bms) into KW maps, saved beside each input as KW_<name>.\n"
    "\n"
    "  --yes            answer OK to every \"Nothing changed !!!\" question\n"
    "  --no             answer Cancel to every such question\n"
    "  --json           print every step of the batch as one JSON object per line\n"
    "  -r, --recursive  a FILE that is a folder stands for the map files in it and in every\n"
    "                   folder below it\n"
    "  --dry-run        run the batch but write nothing; list what would be written instead\n"
    "  --help           show this help\n"
    "  --version        show the version\n";

constexpr char kDetails[] =
    "\n"
    "All FILEs make one batch, in the order given. A folder (only with -r) gives its .npj, .npz\n"
    "and .bms files in any letter case, except KW_ outputs, sorted by name, each folder's files\n"
    "before its subfolders'; links to folders inside it are not followed. A folder without -r\n"
    "is a usage error. Files named on the command line are taken as they are; one that does not\n"
    "exist ends the batch with a failure when its turn comes.\n"
    "\n"
    "A dry run answers the questions and shows the notes as a real run would, and lists each\n"
    "output as \"would write PATH\" (\"would replace PATH\" when one is there) and each side-file\n"
    "copy as \"would copy FROM -> TO\"; in --json mode as {\"op\":\"WouldWrite\",\"path\":...}\n"
    "(with \"replaces\":true) and {\"op\":\"WouldCopy\",\"from\":...,\"path\":...}. It does not\n"
    "foresee a write that would fail.\n"
    "\n"
    "Without --yes or --no the question is asked on the terminal (o = OK, c = Cancel); with no\n"
    "terminal on standard input it is answered with Cancel.\n"
    "\n"
    "After the batch, stderr gets a summary, \"N files: W written, R refused, S skipped\"\n"
    "(skipped: no converter for the extension; in a dry run \"would be written\"), followed by\n"
    "\"; batch ended by a failure at FILE\" when one did; the files after it are not counted.\n"
    "On a terminal, stderr shows which file is being converted. Neither in --json mode.\n"
    "\n"
    "Example: see what converting a campaign folder would do, then do it:\n"
    "  velmora-cli -r --dry-run campaign/\n"
    "  velmora-cli -r --yes campaign/\n"
    "\n"
    "Exit status: 0 the batch ran to its end, 1 a failure ended it, 2 usage error, 128 + N\n"
    "ended by signal N (SIGINT, SIGTERM, SIGHUP; SIGPIPE when stdout was closed).\n";

constexpr char kVersion[] = "velmora-cli 0.1.0\n";

struct Options {
  std::optional<bool> answer;  // --yes / --no
  bool json = false;
  bool recursive = false;
  bool dry_run = false;
  std::vector<std::string> files;
};

// What became of the paths the batch reached.
struct Tally {
  long long reached = 0, written = 0, refused = 0, skipped = 0;
  std::string failed_at;
  bool failed = false;

  void Count(const std::string& path, FileOutcome outcome) {
    ++reached;
    switch (outcome) {
      case FileOutcome::Written: ++written; break;
      case FileOutcome::Refused: ++refused; break;
      case FileOutcome::Skipped: ++skipped; break;
      case FileOutcome::Failed:
        failed = true;
        failed_at = path;
        break;
    }
  }

  std::string Line(bool dry_run) const {
    std::string line = std::to_string(reached) + " files: " + std::to_string(written) +
                       (dry_run ? " would be written, " : " written, ") + std::to_string(refused) +
                       " refused, " + std::to_string(skipped) + " skipped";
    if (failed) line += "; batch ended by a failure at " + EscapeControls(failed_at, false);
    return line;
  }
};

int Usage(Terminal& term, const std::string& problem) {
  term.err << "velmora-cli: " << problem << "\n" << kUsage << "Run velmora-cli --help for more.\n";
  return kExitUsage;
}

// Parses args into options; yields an exit status when the program should end at once.
std::optional<int> ParseOptions(const std::vector<std::string>& args, Terminal& term,
                                Options& options) {
  bool only_files = false;
  for (const std::string& arg : args) {
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h") {
      term.out << kUsage << kDetails;
      return kExitOk;
    } else if (arg == "--version") {
      term.out << kVersion;
      return kExitOk;
    } else if (arg == "--yes" || arg == "-y") {
      if (options.answer == false) return Usage(term, "--yes and --no exclude each other");
      options.answer = true;
    } else if (arg == "--no" || arg == "-n") {
      if (options.answer == true) return Usage(term, "--yes and --no exclude each other");
      options.answer = false;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--recursive" || arg == "-r") {
      options.recursive = true;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else {
      return Usage(term, "unknown option " + arg);
    }
  }
  if (options.files.empty()) return Usage(term, "no FILE given");
  return std::nullopt;
}

}  // namespace

std::string JsonString(const std::string& text) {
  const std::string utf8 = DisplayUtf8(text);
  std::string out = "\"";
  static const char kHex[] = "0123456789abcdef";
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

int RunCli(const std::vector<std::string>& args, Terminal& term) {
  Options options;
  if (const std::optional<int> status = ParseOptions(args, term, options)) return *status;

  Answerer answerer(options.answer, term);
  JsonUi json(term, answerer);
  Tally tally;
  bool batch_began = false;
  ShownNames names;  // the batch's names with bytes the terminal would act on
  const auto summary = [&] {
    if (options.json) return;
    term.out << std::flush;
    term.err << tally.Line(options.dry_run) << "\n";
  };

  // The one place a failure is reported: a folder that cannot be read, or a file that ended the
  // batch (then followed by the summary of what the batch reached).
  try {
    const std::vector<std::string> files = CollectBatchFiles(options.files, options.recursive);

    ProgressLine progress(term, !options.json && term.stderr_is_tty && files.size() > 1);
    for (const std::string& file : files) {
      names.Add(file);
      names.Add(MakeTargetName(file).targetPath);
    }
    PlainUi plain(term, answerer, progress, names);
    CliUi& ui = options.json ? static_cast<CliUi&>(json) : plain;

    DiskFileStore disk;
    DryRunFileStore dry([&ui](const DryRunFileStore::Planned& planned) {
      if (planned.kind == DryRunFileStore::Planned::Kind::Write) {
        ui.WouldWrite(planned.path, planned.replaces);
      } else {
        ui.WouldCopy(planned.from, planned.path);
      }
    });
    FileStore& store = options.dry_run ? static_cast<FileStore&>(dry) : disk;

    BatchState state;
    ReplaceTables tables;
    tables.ParseReplaceTable();
    BatchContext ctx{ui, state, tables, store};
    // The batch reports each path once it is done with it, in order, so the next one is known;
    // after a failure the progress line is gone before the message is printed.
    const OutcomeFn report = [&](const std::string& path, FileOutcome outcome) {
      tally.Count(path, outcome);
      const auto next = static_cast<std::size_t>(tally.reached);
      if (outcome != FileOutcome::Failed && next < files.size()) {
        progress.Show(next + 1, files.size(), files[next]);
      } else {
        progress.Finish();
      }
    };

    batch_began = true;
    if (!files.empty()) progress.Show(1, files.size(), files[0]);
    RunBatch(ctx, files, report);
    if (!options.json) {
      term.out << plain.status() << "\n" << std::flush;
      if (!term.out) throw Failure("standard output", "Cannot write.");
    }
  } catch (const FolderNotTaken& e) {
    return Usage(term, e.what());
  } catch (const std::exception& e) {
    if (options.json) {
      json.Failure(e.what());
    } else {
      term.out << std::flush;
      term.err << "velmora-cli: " << names.Show(e.what()) << "\n";
    }
    if (batch_began) summary();
    return kExitFailure;
  }
  summary();
  return kExitOk;
}

}  // namespace velmora::cli
