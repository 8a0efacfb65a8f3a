#include "project/convert.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/converted.h"
#include "core/explanation.h"
#include "core/text.h"
#include "platform/thread_pool.h"
#include "project/container.h"
#include "project/deflate.h"
#include "project/normalize.h"
#include "project/xml_document.h"

namespace velmora {
namespace {

constexpr int64_t kKeptNameLength = 28;

// What two threads work on apart is kept this far apart, so that neither slows the other.
constexpr std::size_t kCacheLine = 128;

// Builds JoinLines(SplitLines(text)) from text handed over in pieces, without holding the lines:
// every break (CR LF, a lone CR, a lone LF) becomes CR LF, the last line gets one too, and a NUL
// ends the text.
class alignas(kCacheLine) LineJoiner {
 public:
  // The text is built in storage's memory (its content goes), moved to a bigger buffer where it
  // is too small: a document written out is seldom longer than the text it was read from. The
  // deflater, if any, is told of each block written.
  LineJoiner(ByteBuffer storage, std::size_t expected, ZlibStreamWriter* deflater)
      : out_(std::move(storage)), deflater_(deflater) {
    if (out_.size() < expected) out_ = ByteBuffer::Uninitialized(expected + expected / 16 + 64);
  }

  // Tells the deflater of each block written from now on.
  void TellDeflater(ZlibStreamWriter* deflater) { deflater_ = deflater; }

  void Add(std::string_view piece) {
    const char* pos = piece.data();
    const char* const end = pos + piece.size();
    // The next CR, LF and NUL, each looked for again only once passed, so every byte is searched
    // once per kind; serialised documents are long runs without a break.
    const char* next[3] = {pos, pos, pos};
    while (pos < end && !ended_) {
      const char* brk = end;
      for (int k = 0; k < 3; ++k) {
        if (next[k] <= pos && next[k] != end) next[k] = Find(pos, end, kSpecial[k]);
        if (next[k] < brk) brk = next[k];
      }
      if (brk > pos) {
        Put(pos, static_cast<std::size_t>(brk - pos));
        line_open_ = true;
        after_cr_ = false;
        pos = brk;
        continue;
      }
      const char c = *pos++;
      if (c == '\0') {
        ended_ = true;
      } else if (c == '\n' && after_cr_) {
        after_cr_ = false;  // the LF of a CR LF already written
      } else {
        Put("\r\n", 2);
        line_open_ = false;
        after_cr_ = c == '\r';
      }
    }
    if (deflater_ != nullptr && used_ >= told_ + kDeflateBlockSize) {
      deflater_->Written(out_.data(), used_);
      told_ = used_;
    }
  }

  ByteBuffer Finish() {
    if (line_open_) Put("\r\n", 2);
    out_.Truncate(used_);
    return std::move(out_);
  }

 private:
  static constexpr char kSpecial[3] = {'\r', '\n', '\0'};
  static const char* Find(const char* from, const char* end, char c) {
    const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
  }
  void Put(const char* bytes, std::size_t size) {
    if (size > out_.size() - used_) {
      if (deflater_ != nullptr) deflater_->Hold();
      ByteBuffer bigger = ByteBuffer::Uninitialized(used_ + size + (used_ + size) / 2 + 64);
      if (used_ != 0) std::memcpy(bigger.data(), out_.data(), used_);
      out_ = std::move(bigger);
    }
    std::memcpy(out_.data() + used_, bytes, size);
    used_ += size;
  }
  ByteBuffer out_;
  std::size_t used_ = 0;
  ZlibStreamWriter* deflater_;
  std::size_t told_ = 0;
  bool line_open_ = false;
  bool after_cr_ = false;
  bool ended_ = false;
};

// Blocks handed from one thread to another, a few at most waiting: the giver waits while the
// queue is full, the taker while it is empty. Either end closes it: the giver at the text's end or
// on a failure (which the taker meets after the blocks before it), the taker when it wants no more
// (the giver's next Put says so).
class alignas(kCacheLine) BlockQueue {
 public:
  explicit BlockQueue(std::size_t most) : most_(most) {}

  // false once the taker has left.
  bool Put(std::string block) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return blocks_.size() < most_ || left_; });
    if (left_) return false;
    blocks_.push_back(std::move(block));
    ready_.notify_one();
    return true;
  }
  void End(std::exception_ptr failure = nullptr) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    failure_ = failure;
    ready_.notify_one();
  }
  // The next block into *block; false at the end. Throws the giver's failure once the blocks
  // before it are taken.
  bool Take(std::string* block) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !blocks_.empty() || ended_; });
    if (!blocks_.empty()) {
      *block = std::move(blocks_.front());
      blocks_.pop_front();
      room_.notify_one();
      return true;
    }
    if (failure_) {
      failure_met_ = true;
      std::rethrow_exception(failure_);
    }
    return false;
  }
  void Leave() {
    const std::lock_guard<std::mutex> lock(mutex_);
    left_ = true;
    room_.notify_one();
  }
  // The giver's failure when the taker has not met it; only once the giver is done.
  std::exception_ptr UnmetFailure() const { return failure_met_ ? nullptr : failure_; }

 private:
  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable ready_;
  std::deque<std::string> blocks_;
  bool ended_ = false;
  bool left_ = false;
  bool failure_met_ = false;
  std::exception_ptr failure_;
};

// The threads a conversion's stages run on beside the caller's: a stage gets one only while the
// share has one to spare (with a run, one of its free threads, taken without waiting).
class StageThreads : public XmlThreads {
 public:
  // kept: how many of the share's threads to leave to the other work.
  StageThreads(ThreadShare share, unsigned kept) : share_(share), kept_(kept) {}
  ~StageThreads() override { GiveBack(); }
  StageThreads(const StageThreads&) = delete;
  StageThreads& operator=(const StageThreads&) = delete;

  // Starts job on a thread of its own into *thread when one is to be had; false otherwise.
  bool Start(std::thread* thread, std::function<void()> job) override {
    if (taken_ + 1 + kept_ >= share_.most()) return false;
    if (share_.run() != nullptr && share_.run()->TakeFree(1) != 1) return false;
    try {
      *thread = std::thread(std::move(job));
    } catch (const std::system_error&) {  // no thread to be had: the stage runs on the caller's
      if (share_.run() != nullptr) share_.run()->Give();
      return false;
    }
    ++taken_;
    return true;
  }
  // Once the stages' threads are joined.
  void GiveBack() {
    if (share_.run() != nullptr && taken_ != 0) share_.run()->Give(taken_);
    taken_ = 0;
  }
  // What is left of the share for the other work (the block deflate).
  ThreadShare Left() const {
    return ThreadShare(std::max(1u, share_.most() - taken_), share_.run());
  }

 private:
  ThreadShare share_;
  const unsigned kept_;
  unsigned taken_ = 0;
};

// The threads a packed project leaves to its block deflate before its stages take any.
constexpr unsigned kKeptForDeflate = 4;

// A text this long is worth a thread for a stage.
constexpr std::size_t kStagedFrom = std::size_t{1} << 20;

// The repaired text as the parser reads it, repaired line by line as it asks for more: on a
// thread of its own when one is to be had, a few blocks ahead of the parser.
class RepairedText : public XmlTextSource {
 public:
  explicit RepairedText(ProjectTextRepair& repair) : repair_(repair) {}
  ~RepairedText() { Stop(); }
  RepairedText(const RepairedText&) = delete;
  RepairedText& operator=(const RepairedText&) = delete;

  void StartAhead(StageThreads& threads) {
    threads.Start(&thread_, [this] { Run(); });
  }

  std::size_t Read(char* to, std::size_t size) override {
    if (!thread_.joinable()) return repair_.Read(to, size);
    while (at_ == block_.size()) {
      if (!queue_.Take(&block_)) return 0;
      at_ = 0;
    }
    const std::size_t n = std::min(size, block_.size() - at_);
    std::memcpy(to, block_.data() + at_, n);
    at_ += n;
    return n;
  }
  // Reads the text as given alone, never the repair's state: safe beside the repair's thread.
  std::string Line(int64_t n, std::size_t most) override { return repair_.RepairedLine(n, most); }

  // Once the parse is over: reads what was not read yet, for the project check alone. A failure
  // the repair's thread met ahead of the parser is the one reading on meets.
  void Finish() {
    Stop();
    if (const std::exception_ptr unmet = queue_.UnmetFailure()) std::rethrow_exception(unmet);
    repair_.Finish();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  void Run() {
    try {
      for (;;) {
        std::string block(kBlock, '\0');
        block.resize(repair_.Read(&block[0], block.size()));
        if (block.empty()) break;
        if (!queue_.Put(std::move(block))) return;
      }
      queue_.End();
    } catch (...) {  // the repair's thread: the parser meets it where the text stops
      queue_.End(std::current_exception());
    }
  }
  void Stop() {
    if (!thread_.joinable()) return;
    queue_.Leave();
    thread_.join();
  }

  ProjectTextRepair& repair_;
  BlockQueue queue_{4};
  std::string block_;  // being handed to the parser
  std::size_t at_ = 0;
  std::thread thread_;
};

// The pieces the document is written in, joined into lines on a thread of their own when one is
// to be had (and then copied on their way there), else as they come.
class JoinedLines {
 public:
  explicit JoinedLines(LineJoiner& joiner) : joiner_(joiner) {}
  ~JoinedLines() { Finish(); }
  JoinedLines(const JoinedLines&) = delete;
  JoinedLines& operator=(const JoinedLines&) = delete;

  void StartAside(StageThreads& threads) {
    threads.Start(&thread_, [this] { Run(); });
  }

  // Throws what joining met, as the joiner would.
  void Add(std::string_view piece) {
    if (!thread_.joinable()) {
      joiner_.Add(piece);
      return;
    }
    if (!queue_.Put(std::string(piece))) std::rethrow_exception(failure_);
  }
  // Once every piece is added: what joining met on the thread, which comes before anything
  // writing met after the pieces it was given.
  std::exception_ptr Finish() {
    if (thread_.joinable()) {
      queue_.End();
      thread_.join();
    }
    return failure_;
  }

 private:
  void Run() {
    try {
      std::string piece;
      while (queue_.Take(&piece)) joiner_.Add(piece);
    } catch (...) {  // the joiner's thread: raised where writing would have met it
      failure_ = std::current_exception();
      queue_.Leave();
    }
  }

  LineJoiner& joiner_;
  BlockQueue queue_{8};
  std::exception_ptr failure_;
  std::thread thread_;
};

// Whether text holds so many '=' that one of its tags might hold more attributes than a map may
// (kMaxAttributeWork): the repair adds none.
bool MayHoldWideTags(std::string_view text) {
  constexpr uint64_t kEqualsAlwaysAllowed = uint64_t{1} << 16;  // its square is kMaxAttributeWork
  uint64_t equals = 0;
  for (const char *at = text.data(), *end = at + text.size();
       (at = static_cast<const char*>(std::memchr(at, '=', static_cast<std::size_t>(end - at))));
       ++at) {
    if (++equals > kEqualsAlwaysAllowed) return true;
  }
  return false;
}

// Notes the parser's message for a text that does not parse. Only a text that does not parse
// refuses the file: a parse that ran out of memory or stopped early must not pass for either a
// bad map or a whole one, so it fails the batch (it is not caught here).
void NoteParseError(Conversion& value, const XmlParseError& e, const ProjectTextRepair& repair) {
  value.Note(e.what());
  const std::string message = e.what();
  std::string rule = "the text does not parse as XML";
  const int64_t line = e.line();
  if (line > 0) {
    rule += " at line " + std::to_string(line);
    const int64_t given = repair.GivenLines({line})[0];
    if (given != line) rule += " (line " + std::to_string(given) + " of the file)";
    if (e.column() > 0) rule += ", column " + std::to_string(e.column());
  }
  value.explanation.refusal = rule + ": " + message.substr(0, message.find('\n'));
}

// The converter's reading of a project, root child by root child as the parser hands them over:
// the first MISSION_NAME is renamed, every object's id is checked and, when the table replaces
// it, replaced. Nothing is decided while the text is read: what the rules decide in their order
// (the mission name's content, its prefix, the first object whose id cannot be read or is
// unknown) is decided once the text has parsed, from what is noted here. Each object is looked up
// in the table once, by the id it came with, so a substitute that is itself an old id of another
// line is never replaced in turn.
class ProjectReading : public XmlRootVisitor {
 public:
  explicit ProjectReading(const ReplaceTables& tables) : tables_(tables), unknown_ids_(unknown_) {}

  std::string Located() const override { return "TYPE_ID"; }

  void Child(XmlNode child, const XmlChildPlace& place) override {
    if (!mission_seen_ && child.IsElement("MISSION_NAME")) {
      Rename(child);
      return;  // its content is one text or nothing: it holds no TYPE_ID
    }
    XmlNode type_id = TypeIdOf(child);
    if (!type_id) return;
    std::string id;
    try {
      id = type_id.Text();
    } catch (const XmlContentError&) {
      if (!first_fault_) first_fault_ = std::current_exception();
      return;  // past the first fault: never read by the conversion
    }
    if (!tables_.IsSourceTypeId(id)) {
      refused_ = refused_ || !first_fault_;
      if (!first_fault_) first_fault_ = std::make_exception_ptr(Refused{});
      if (UnknownId* unknown = unknown_ids_.Add(id, [](const std::string& text) { return text; })) {
        unknown->id = id;
        unknown->line = place.located_line;
        unknown->element =
            place.root + "/" + child.Name() + "[" + std::to_string(place.element) + "]/TYPE_ID";
      }
      return;
    }
    if (first_fault_) return;
    ++checked_;
    if (!tables_.HasReplacements()) return;
    // A pair that keeps its id ("OLD -> OLD") stops the lookup and replaces nothing.
    const auto found = tables_.FindReplacement(id);
    if (!found || tables_.KeepsId(*found)) return;
    type_id.SetText(tables_.NewIdList()[*found]);
    if (pairs_.empty()) pairs_.assign(tables_.NewIdList().size(), 0);
    ++pairs_[*found];
  }

  std::string AddedAtEnd() override { return mission_seen_ ? std::string() : "MISSION_NAME"; }
  void Added(XmlNode element) override { Rename(element); }

  // What the text, once parsed, comes to in the rules' order; true when the map is converted.
  bool Decide(Conversion& value, const std::string& path, const ProjectTextRepair& repair) {
    if (mission_fault_) std::rethrow_exception(mission_fault_);
    value.explanation.missionNameBefore = name_;
    if (HasConvertedPrefix(name_)) {
      value.Note("Map already converted !!\n\n" + path);
      value.explanation.refusal = "the mission name \"" + name_ + "\" begins with " +
                                  kConvertedPrefix + ": the map is already converted";
      return false;
    }
    if (first_fault_ && !refused_) std::rethrow_exception(first_fault_);
    if (refused_) {
      value.Note("NO TAVU Map !\n\n" + path);
      Explain(value.explanation, repair);
      return false;
    }
    value.explanation.missionNameAfter = kConvertedPrefix + Left(name_, kKeptNameLength);
    value.explanation.idsChecked = checked_;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      if (pairs_[k] == 0) continue;
      value.replaced += pairs_[k];
      value.explanation.replaced.push_back(
          {tables_.OldIdList()[k], tables_.NewIdList()[k], pairs_[k], tables_.SourceOf(k)});
    }
    return true;
  }

 private:
  struct Refused {};  // an unknown id was the first fault

  // The TYPE_ID element of a root child that is an object, or a null node. Only the root's
  // direct children and their own TYPE_ID are looked at.
  static XmlNode TypeIdOf(const XmlNode& child) {
    if (!child.HasChildNodes()) return XmlNode();
    return child.FindChild("TYPE_ID");
  }

  void Rename(XmlNode mission) {
    mission_seen_ = true;
    try {
      name_ = mission.Text();
    } catch (const XmlContentError&) {
      mission_fault_ = std::current_exception();
      return;
    }
    if (!HasConvertedPrefix(name_))
      mission.SetText(kConvertedPrefix + Left(name_, kKeptNameLength));
  }

  // The unknown ids of a refused map, each with its count and where it first stands.
  void Explain(Explanation& explanation, const ProjectTextRepair& repair) {
    unknown_ids_.Finish();
    explanation.unknownIds = std::move(unknown_.unknownIds);
    explanation.moreUnknownIds = unknown_.moreUnknownIds;
    explanation.otherUnknownIds = std::move(unknown_.otherUnknownIds);
    explanation.refusal = unknown_.refusal;
    std::vector<int64_t> lines;
    for (const UnknownId& unknown : explanation.unknownIds)
      lines.push_back(unknown.line.value_or(0));
    lines = repair.GivenLines(std::move(lines));
    for (std::size_t k = 0; k < lines.size(); ++k) explanation.unknownIds[k].sourceLine = lines[k];
  }

  const ReplaceTables& tables_;
  bool mission_seen_ = false;
  std::string name_;
  std::exception_ptr mission_fault_;
  int64_t checked_ = 0;
  std::exception_ptr first_fault_;  // the first object whose id cannot be read or is unknown
  bool refused_ = false;            // that fault is an unknown id
  Explanation unknown_;             // the unknown ids, moved to the value for a refusal
  UnknownIdCollector<std::string> unknown_ids_;
  std::vector<int64_t> pairs_;  // replaced, by the table's line
};

}  // namespace

Conversion ConvertProject(InputReader& input, const ReplaceTables& tables) {
  return ConvertProjectBytes(input.path(), input.Read(), tables, input.threads());
}

Conversion ConvertProjectBytes(const std::string& path, ByteBuffer bytes,
                               const ReplaceTables& tables, ThreadShare threads) {
  Conversion value;
  const DetectedKind detected = DetectKind(bytes);
  if (detected.kind != ProjectKind::Plain)
    bytes = UnpackBuffer(bytes, detected.kind, path, threads);
  const auto refuse_as_no_project = [&value] {
    value.Error(kInvalidProjectText, kInvalidProjectCaption);
    value.explanation.refusal =
        "the text is not a project: it needs a line \"<NILE_PROJECT>\" and a line "
        "\"</NILE_PROJECT>\", each alone on its line";
  };

  // The text is repaired line by line as the parser reads it, and the output made as the parser
  // hands the root's children over: neither the repaired text nor the document is ever held
  // whole. Whether the text is a project is known once it has been read to its end; the rules
  // decide in their order then, so what the parse met counts only for a project.
  ProjectTextRepair repair(bytes.view());
  // Only a text with many '=' may hold a tag too wide to parse, which the rules refuse before
  // the parser reads anything: such a text is repaired whole first, to look at its tags.
  if (MayHoldWideTags(bytes.view())) {
    ProjectTextRepair whole_repair(bytes.view());
    std::string whole;
    char piece[1 << 16];
    for (std::size_t n; (n = whole_repair.Read(piece, sizeof piece)) != 0;) whole.append(piece, n);
    if (!whole_repair.IsProject()) {
      refuse_as_no_project();
      return value;
    }
    try {
      CheckTagSizes(whole);
    } catch (const XmlParseError& e) {
      NoteParseError(value, e, whole_repair);
      return value;
    }
  }

  // What composing the output meets is raised where the two kinds have always raised it: a
  // packed project is written and packed before the question, so its failure ends the file
  // before anything is asked (the conversion's failure); a plain project's text is the output as
  // it is, so its failure is raised only once the user has agreed to save it (the output's).
  const bool packed = detected.kind != ProjectKind::Plain;
  // A long text is repaired, parsed and joined into lines at once, on threads of their own where
  // the share has them; the block deflate gets what is left. A packed project's block deflate is
  // the most work of all: a few threads are kept for it first.
  StageThreads stages(threads, packed ? kKeptForDeflate : 0);
  RepairedText source(repair);
  const bool staged = bytes.size() >= kStagedFrom;
  if (staged) source.StartAhead(stages);
  // The deflater's thread reads the joiner's text, and the joiner's thread writes to both: each
  // goes before what it works on.
  std::optional<LineJoiner> joiner;
  std::optional<ZlibStreamWriter> deflater;
  std::optional<JoinedLines> lines_aside;
  std::exception_ptr composing;
  try {
    joiner.emplace(ByteBuffer(), bytes.size(), nullptr);
  } catch (...) {  // the output's composing: raised now or at the save, as said above
    composing = std::current_exception();
  }
  if (joiner) {
    lines_aside.emplace(*joiner);
    if (staged) lines_aside->StartAside(stages);
  }
  if (packed) {
    deflater.emplace(stages.Left());
    if (joiner) joiner->TellDeflater(&*deflater);
  }
  ProjectReading reading(tables);
  std::optional<XmlParseError> parse_error;
  std::exception_ptr parse_failure;
  try {
    const std::exception_ptr written = XmlDocument::Stream(
        source, reading,
        [&](std::string_view piece) {
          if (lines_aside) lines_aside->Add(piece);
        },
        kMaxDocumentItems, staged ? &stages : nullptr);
    if (!composing) composing = written;
  } catch (const XmlParseError& e) {
    parse_error = e;
  } catch (...) {  // raised below, once the text is known to be a project
    parse_failure = std::current_exception();
  }
  if (lines_aside) {
    if (const std::exception_ptr joining = lines_aside->Finish()) composing = joining;
  }
  source.Finish();
  stages.GiveBack();
  if (!repair.IsProject()) {
    refuse_as_no_project();
    return value;
  }
  if (parse_failure) std::rethrow_exception(parse_failure);
  if (parse_error) {
    NoteParseError(value, *parse_error, repair);
    return value;
  }
  if (!reading.Decide(value, path, repair)) return value;
  bytes = ByteBuffer();

  try {
    if (composing) std::rethrow_exception(composing);
    ByteBuffer lines = joiner->Finish();
    joiner.reset();
    if (!packed) {
      value.output = Output(std::move(lines));
    } else {
      ByteBuffer packed_file(Pack(lines.view(), detected.kind, detected.header, &*deflater));
      lines = ByteBuffer();
      value.output = Output(std::move(packed_file));
    }
  } catch (...) {  // the output's composing: raised now or at the save, as said above
    if (packed) throw;
    value.output = Output::Failed(std::current_exception());
  }
  return value;
}

}  // namespace velmora
