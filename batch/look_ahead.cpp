#include "batch/look_ahead.h"

#include <algorithm>
#include <utility>

#include "batch/batch.h"
#include "batch/formats.h"
#include "core/failure.h"

namespace velmora {
namespace {

constexpr uint64_t kFallbackBudget = uint64_t{1} << 30;

// A failure met ahead of the file's turn is never the file's result: too many files open, no
// memory, perhaps only because other files were converted beside it.
bool FailedAhead(const Conversion& value) {
  return value.failure || (value.output && value.output->failure());
}

// A failure of the file's own conversion in its turn that other conversions under way may have
// caused, holding open files and memory.
bool FailedForShortage(const Conversion& value) {
  return IsShortage(value.failure) || (value.output && IsShortage(value.output->failure()));
}

bool StillCurrent(const Conversion& value, FileStore& files) {
  if (FailedAhead(value)) return false;
  for (const FileRead& read : value.reads) {
    if (files.StampOf(read.path) != read.stamp) return false;
  }
  return true;
}

}  // namespace

uint64_t DefaultLookAheadMemory() {
  uint64_t memory = platform::PhysicalMemory();
  // Under a limit of the process's own (ulimit -v, a container's memory) the files ahead take a
  // quarter of that instead: the threads' heaps and stacks take their share of it too.
  const uint64_t limit = platform::ProcessMemoryLimit();
  if (limit != 0 && (memory == 0 || limit < memory)) memory = limit;
  const uint64_t budget = memory != 0 ? memory / 4 : kFallbackBudget;
  // And no more than a third of the address space still free (a 32-bit program's 2 or 4 GiB run
  // out long before the memory of the machine).
  return std::min(budget, platform::FreeAddressSpace() / 3);
}

// Holds a conversion ahead back at its reads while memory is short, and gives it up once the
// file's turn has passed or the batch is ending.
class LookAhead::Gate : public ReadGate {
 public:
  Gate(LookAhead& owner, std::size_t index) : owner_(owner), index_(index) {}
  bool BeforeRead(const std::optional<platform::FileStamp>& stamp) override {
    return Keep(owner_.Reserve(index_, stamp ? stamp->size : 0));
  }
  bool AfterRead(std::string_view bytes) override {
    return Keep(owner_.Reserve(index_, ConversionMemory(bytes)));
  }
  // Whether the conversion was given up: its value is then no file's.
  bool GaveUp() const { return gave_up_; }

 private:
  bool Keep(bool going_on) {
    gave_up_ = gave_up_ || !going_on;
    return going_on;
  }

  LookAhead& owner_;
  std::size_t index_;
  bool gave_up_ = false;
};

LookAhead::LookAhead(const BatchContext& ctx, std::vector<std::string> paths,
                     std::vector<ConvertFn> converters, WorkingThreads& threads,
                     uint64_t memory_budget)
    : tables_(ctx.tables),
      files_(ctx.files),
      paths_(std::move(paths)),
      converters_(std::move(converters)),
      run_(threads),
      jobs_(threads.count()),
      budget_(memory_budget),
      slots_(paths_.size()) {
  // What the converters share is set up once, before threads use it.
  PrepareConverters();
  const auto work = static_cast<std::size_t>(std::count_if(
      converters_.begin(), converters_.end(), [](ConvertFn op) { return op != nullptr; }));
  const std::size_t count = std::min<std::size_t>(jobs_, work);
  file_threads_ = count == 0 ? jobs_ : std::max<unsigned>(1, jobs_ / count);
  threads_.reserve(count);
  try {
    for (std::size_t k = 0; k < count; ++k) threads_.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    // No thread to be had (std::system_error) or no memory for one: fewer threads than asked for
    // still convert every file, and none at all leaves each to its turn.
  }
}

LookAhead::~LookAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

uint64_t LookAhead::PeakMemory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

bool LookAhead::IsNextInTurn(std::size_t index) const {
  for (std::size_t j = turn_; j < index; ++j) {
    if (converters_[j] != nullptr) return false;
  }
  return index >= turn_;
}

void LookAhead::SetCost(std::size_t index, uint64_t cost) {
  used_ = used_ - slots_[index].cost + cost;
  slots_[index].cost = cost;
  peak_ = std::max(peak_, used_);
  changed_.notify_all();
}

template <typename Done>
void LookAhead::WaitGivingBack(std::unique_lock<std::mutex>& lock, const Done& done) {
  if (done()) return;
  run_.Give();
  changed_.wait(lock, done);
  // Taken again without the lock: the threads that hold one may need it to go on.
  lock.unlock();
  run_.Take();
  lock.lock();
}

bool LookAhead::Reserve(std::size_t index, uint64_t cost) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  const auto may_go_on = [&] {
    return stopping_ || index < turn_ || alone_ || IsNextInTurn(index) ||
           used_ - slot.cost + cost <= budget_;
  };
  for (;;) {
    if (!may_go_on()) {
      // Looked at again once the thread is back: things may have changed while it waited.
      WaitGivingBack(lock, may_go_on);
      continue;
    }
    if (stopping_ || index < turn_) return false;
    if (!alone_) break;
    // A file is converted alone in its turn: a conversion under way gives way (its file is
    // converted in its own turn, alone too), one not begun waits.
    if (slot.holding) {
      slot.gave_way = true;
      return false;
    }
    WaitGivingBack(lock, [&] { return stopping_ || !alone_; });
  }
  if (!slot.holding) {
    slot.holding = true;
    ++holding_;
  }
  SetCost(index, std::max(cost, slot.cost));
  return true;
}

void LookAhead::Work() {
  // This thread holds one of the batch's threads while it converts a file, and looks for one only
  // once it holds it.
  run_.Take();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (next_start_ < paths_.size() &&
           (converters_[next_start_] == nullptr || next_start_ < turn_)) {
      ++next_start_;
    }
    if (stopping_ || next_start_ >= paths_.size()) {
      lock.unlock();
      run_.Give();
      return;
    }
    const std::size_t index = next_start_++;
    slots_[index].state = Slot::State::Running;
    lock.unlock();

    Gate gate(*this, index);
    std::optional<Conversion> value =
        ConvertFile(converters_[index], files_, paths_[index], tables_, &gate, true,
                    ThreadShare(file_threads_, &run_));
    if (gate.GaveUp()) value.reset();
    const uint64_t held = value ? value->HeldBytes() : 0;

    lock.lock();
    Slot& slot = slots_[index];
    if (slot.holding) {
      slot.holding = false;
      --holding_;
      changed_.notify_all();
    }
    if (!value || stopping_ || index < turn_) {
      slot.state = Slot::State::Gone;
      SetCost(index, 0);
      lock.unlock();
      value.reset();  // freed outside the lock
      lock.lock();
    } else {
      slot.value = std::move(value);
      slot.state = Slot::State::Done;
      SetCost(index, held);
    }
    // Given back between two files: the batch's own thread may be waiting for this value, and
    // takes it first.
    lock.unlock();
    run_.Give();
    run_.Take();
    lock.lock();
  }
}

Conversion LookAhead::Take(std::size_t index, ConvertFn convert, FileStore& files) {
  std::vector<Conversion> passed;
  std::optional<Conversion> value;
  bool gave_way = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The files whose turn has passed hold nothing any more: their values were applied.
    for (; released_ < turn_ && released_ < slots_.size(); ++released_) {
      if (slots_[released_].state != Slot::State::Running) SetCost(released_, 0);
    }
    // What was done for files the batch passed over is not wanted.
    for (std::size_t j = turn_; j < index && j < slots_.size(); ++j) {
      if (slots_[j].state == Slot::State::Done) {
        passed.push_back(std::move(*slots_[j].value));
        slots_[j].value.reset();
        slots_[j].state = Slot::State::Gone;
        SetCost(j, 0);
      }
    }
    turn_ = std::max(turn_, index);
    changed_.notify_all();
    if (index < slots_.size() && converters_[index] == convert && !threads_.empty()) {
      WaitGivingBack(lock, [&] {
        const Slot::State state = slots_[index].state;
        return state == Slot::State::Done || state == Slot::State::Gone;
      });
      if (slots_[index].state == Slot::State::Done) {
        value = std::move(slots_[index].value);
        slots_[index].value.reset();
      }
      slots_[index].state = Slot::State::Gone;
      gave_way = slots_[index].gave_way;
    }
    // The next file may now go ahead whatever memory this one still holds.
    turn_ = std::max(turn_, index + 1);
    changed_.notify_all();
  }
  passed.clear();

  if (value && StillCurrent(*value, files)) return std::move(*value);
  const bool alone = gave_way || (value && FailedAhead(*value));
  value.reset();
  if (!alone) {
    Conversion made = ConvertFile(convert, files, paths_.at(index), tables_, nullptr, true,
                                  ThreadShare(file_threads_, &run_));
    if (!FailedForShortage(made)) return made;
  }
  // What failed ahead, or in its turn for want of files or memory, is converted again with
  // nothing else under way, on all the threads, so that it has the memory and the files it needs
  // as a batch of one job gives them; so is what gave way to such a file, which might have met
  // the same shortage.
  Conversion made;
  RunAlone([&] {
    made = ConvertFile(convert, files, paths_.at(index), tables_, nullptr, true,
                       ThreadShare(jobs_, &run_));
  });
  return made;
}

void LookAhead::RunAlone(const std::function<void()>& work) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    alone_ = true;
    changed_.notify_all();
    WaitGivingBack(lock, [&] { return holding_ == 0; });
  }
  struct Together {
    LookAhead& owner;
    ~Together() {
      std::lock_guard<std::mutex> lock(owner.mutex_);
      owner.alone_ = false;
      owner.changed_.notify_all();
    }
  } together{*this};
  work();
}

}  // namespace velmora
