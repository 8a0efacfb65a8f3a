#include "cli/cli.h"

#include <exception>
#include <iostream>
#include <optional>

#include "core/batch.h"
#include "core/cp1252.h"

namespace velmora::cli {
namespace {

constexpr char kUsage[] =
    "Usage: velmora-cli [--yes | --no] [--json] FILE...\n"
    "Converts TAVU maps (.npj, .npz, .bms) into KW maps, saved beside each input as KW_<name>.\n"
    "\n"
    "  --yes      answer OK to every \"Nothing changed !!!\" question\n"
    "  --no       answer Cancel to every such question\n"
    "  --json     print every step of the batch as one JSON object per line\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Without --yes or --no the question is asked on the terminal (o = OK, c = Cancel); with no\n"
    "terminal on standard input it is answered with Cancel.\n"
    "Exit status: 0 the batch ran to its end, 1 a failure ended it, 2 usage error.\n";

constexpr char kVersion[] = "velmora-cli 0.1.0\n";

struct Options {
  std::optional<bool> answer;  // --yes / --no
  bool json = false;
  std::vector<std::string> files;
};

// How the "Nothing changed" question gets its answer.
class Answerer {
 public:
  Answerer(std::optional<bool> fixed, Terminal& term) : fixed_(fixed), term_(term) {}
  bool Answer(const std::string& text, const std::string& caption, bool json) {
    if (fixed_) return *fixed_;
    if (!term_.stdin_is_tty) {
      if (!warned_) {
        term_.err << "velmora-cli: no terminal to ask on; answering Cancel (use --yes or --no)\n";
        warned_ = true;
      }
      return false;
    }
    if (json) term_.err << caption << "\n" << text << "\n";
    for (;;) {
      term_.err << "OK or Cancel? (o/c) " << std::flush;
      std::string line;
      if (!std::getline(term_.in, line)) return false;
      if (line == "o" || line == "O" || line == "ok" || line == "OK") return true;
      if (line == "c" || line == "C" || line == "cancel" || line == "Cancel") return false;
    }
  }

 private:
  std::optional<bool> fixed_;
  Terminal& term_;
  bool warned_ = false;
};

// Plain text for people.
class PlainUi : public BatchUi {
 public:
  PlainUi(Terminal& term, Answerer& answerer) : term_(term), answerer_(answerer) {}
  void ShowNote(const std::string& text) override { term_.out << text << "\n\n"; }
  void ShowError(const std::string& text, const std::string& caption) override {
    term_.out << caption << ": " << text << "\n\n";
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    term_.out << caption << "\n" << text << "\n" << std::flush;
    const bool ok = answerer_.Answer(text, caption, false);
    term_.out << (ok ? "-> OK" : "-> Cancel") << "\n\n";
    return ok;
  }
  void SetStatus(const std::string& text) override { status_ = text; }
  void SetBusy(bool) override {}
  const std::string& status() const { return status_; }

 private:
  Terminal& term_;
  Answerer& answerer_;
  std::string status_;
};

// One JSON object per line for every operation, in order.
class JsonUi : public BatchUi {
 public:
  JsonUi(Terminal& term, Answerer& answerer) : term_(term), answerer_(answerer) {}
  void ShowNote(const std::string& text) override {
    Line("{\"op\":\"ShowNote\",\"text\":" + JsonString(text) + "}");
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    Line("{\"op\":\"ShowError\",\"text\":" + JsonString(text) +
         ",\"caption\":" + JsonString(caption) + "}");
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    const bool ok = answerer_.Answer(text, caption, true);
    Line("{\"op\":\"AskOkCancel\",\"text\":" + JsonString(text) +
         ",\"caption\":" + JsonString(caption) + ",\"answer\":" + (ok ? "true" : "false") + "}");
    return ok;
  }
  void SetStatus(const std::string& text) override {
    Line("{\"op\":\"SetStatus\",\"text\":" + JsonString(text) + "}");
  }
  void SetBusy(bool on) override {
    Line(std::string("{\"op\":\"SetBusy\",\"on\":") + (on ? "true" : "false") + "}");
  }
  void Failure(const std::string& message) {
    Line("{\"op\":\"Failure\",\"message\":" + JsonString(message) + "}");
  }

 private:
  void Line(const std::string& line) { term_.out << line << "\n" << std::flush; }
  Terminal& term_;
  Answerer& answerer_;
};

int Usage(Terminal& term, const std::string& problem) {
  term.err << "velmora-cli: " << problem << "\n" << kUsage;
  return kExitUsage;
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
  bool only_files = false;
  for (const std::string& arg : args) {
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h") {
      term.out << kUsage;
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
    } else {
      return Usage(term, "unknown option " + arg);
    }
  }
  if (options.files.empty()) return Usage(term, "no FILE given");

  Answerer answerer(options.answer, term);
  PlainUi plain(term, answerer);
  JsonUi json(term, answerer);
  BatchUi& ui = options.json ? static_cast<BatchUi&>(json) : plain;

  BatchState state;
  ReplaceTables tables;
  tables.ParseReplaceTable();
  DiskFileStore files;
  BatchContext ctx{ui, state, tables, files};
  try {
    RunBatch(ctx, options.files);
  } catch (const std::exception& e) {
    if (options.json) {
      json.Failure(e.what());
    } else {
      term.out << std::flush;
      term.err << "velmora-cli: " << e.what() << "\n";
    }
    return kExitFailure;
  } catch (...) {
    if (options.json) {
      json.Failure("unknown failure");
    } else {
      term.err << "velmora-cli: unknown failure\n";
    }
    return kExitFailure;
  }
  if (!options.json) term.out << plain.status() << "\n";
  return kExitOk;
}

}  // namespace velmora::cli
