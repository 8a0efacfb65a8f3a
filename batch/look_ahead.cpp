#include "batch/look_ahead.h"

#include <algorithm>
#include <utility>

#include "core/bytes.h"
#include "project/container.h"
#include "project/xml_document.h"

namespace velmora {
namespace {

constexpr uint64_t kProjectCostPerTextByte = 12;
constexpr uint64_t kMissionCostPerByte = 2;  // the buffer and the bytes kept for the save
constexpr uint64_t kFallbackBudget = uint64_t{1} << 30;
constexpr char kMissionMagic[] = {'B', 'M', 'S', '\x13'};

// Thrown through a converter to give up a file whose work is no longer wanted.
struct Abandoned {};

}  // namespace

uint64_t DefaultLookAheadMemory() {
  // A quarter of the machine's memory, and no more than a third of the address space still free
  // (a 32-bit program's 2 or 4 GiB run out long before the memory of the machine).
  const uint64_t memory = platform::PhysicalMemory();
  const uint64_t budget = memory != 0 ? memory / 4 : kFallbackBudget;
  return std::min(budget, platform::FreeAddressSpace() / 3);
}

uint64_t ConversionMemory(std::string_view bytes) {
  const uint64_t size = bytes.size();
  if (size >= 4 && std::equal(kMissionMagic, kMissionMagic + 4, bytes.data())) {
    return kMissionCostPerByte * size;
  }
  const DetectedKind detected = DetectKind(bytes.substr(0, std::min<std::size_t>(size, 16)));
  uint64_t text = size;
  if (detected.kind != ProjectKind::Plain && size >= kUnpackedSizeOffset + 4) {
    text = std::min<uint64_t>(ReadU32Le(bytes, kUnpackedSizeOffset), kMaxUnpackedSize);
  }
  return size + kProjectCostPerTextByte * text;
}

// Holds a conversion ahead back at its reads while memory is short, and gives it up once the
// file's turn has passed or the batch is ending.
class LookAhead::Gate : public ReadGate {
 public:
  Gate(LookAhead& owner, std::size_t index) : owner_(owner), index_(index) {}
  void BeforeRead(const std::optional<platform::FileStamp>& stamp) override {
    owner_.Reserve(index_, stamp ? stamp->size : 0);
  }
  void AfterRead(std::string_view bytes) override {
    owner_.Reserve(index_, ConversionMemory(bytes));
  }

 private:
  LookAhead& owner_;
  std::size_t index_;
};

LookAhead::LookAhead(const BatchContext& ctx, std::vector<std::string> paths,
                     std::vector<ConvertOp> converters, unsigned threads, uint64_t memory_budget)
    : tables_(ctx.tables),
      files_(ctx.files),
      paths_(std::move(paths)),
      converters_(std::move(converters)),
      budget_(memory_budget),
      slots_(paths_.size()) {
  // libxml2 sets itself up once, before threads use it.
  PrepareXmlParser();
  const auto work = static_cast<std::size_t>(
      std::count_if(converters_.begin(), converters_.end(), [](ConvertOp op) { return op; }));
  const std::size_t count = std::min<std::size_t>(threads, work);
  threads_.reserve(count);
  try {
    for (std::size_t k = 0; k < count; ++k) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer threads than asked for still convert every file; none at all leaves each to its turn.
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

void LookAhead::Reserve(std::size_t index, uint64_t cost) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return stopping_ || index < turn_ || IsNextInTurn(index) ||
           used_ - slots_[index].cost + cost <= budget_;
  });
  if (stopping_ || index < turn_) throw Abandoned{};
  SetCost(index, std::max(cost, slots_[index].cost));
}

void LookAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (next_start_ < paths_.size() &&
           (converters_[next_start_] == nullptr || next_start_ < turn_)) {
      ++next_start_;
    }
    if (stopping_ || next_start_ >= paths_.size()) return;
    const std::size_t index = next_start_++;
    slots_[index].state = Slot::State::Running;
    lock.unlock();

    Gate gate(*this, index);
    FileRecord record;
    try {
      record = RecordConversion(converters_[index], paths_[index], tables_, files_, &gate);
    } catch (...) {
      record = FileRecord();
      record.replayable = false;
    }
    const uint64_t held = record.HeldBytes();

    lock.lock();
    Slot& slot = slots_[index];
    if (stopping_ || index < turn_) {
      slot.state = Slot::State::Gone;
      SetCost(index, 0);
      lock.unlock();
      record = FileRecord();  // freed outside the lock
      lock.lock();
    } else {
      slot.record = std::move(record);
      slot.state = Slot::State::Done;
      SetCost(index, held);
    }
  }
}

void LookAhead::Convert(BatchContext& ctx, std::size_t index, ConvertOp convert) {
  std::vector<FileRecord> passed;
  FileRecord record;
  bool ready = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // What was done for files the batch passed over is not wanted.
    for (std::size_t j = turn_; j < index && j < slots_.size(); ++j) {
      if (slots_[j].state == Slot::State::Done) {
        passed.push_back(std::move(slots_[j].record));
        slots_[j].state = Slot::State::Gone;
        SetCost(j, 0);
      }
    }
    turn_ = std::max(turn_, index);
    changed_.notify_all();
    if (index < slots_.size() && converters_[index] == convert && !threads_.empty()) {
      changed_.wait(lock, [&] {
        const Slot::State state = slots_[index].state;
        return state == Slot::State::Done || state == Slot::State::Gone;
      });
      if (slots_[index].state == Slot::State::Done) {
        record = std::move(slots_[index].record);
        ready = true;
      }
      slots_[index].state = Slot::State::Gone;
    }
    // The next file may now go ahead whatever memory this one still holds.
    turn_ = std::max(turn_, index + 1);
    changed_.notify_all();
  }
  passed.clear();

  struct Release {
    LookAhead& owner;
    std::size_t index;
    ~Release() {
      std::lock_guard<std::mutex> lock(owner.mutex_);
      if (index < owner.slots_.size()) owner.SetCost(index, 0);
    }
  } release{*this, index};

  if (ready && record.replayable && StillCurrent(record, ctx.files)) {
    ReplayRecord(ctx, record);
  } else {
    record = FileRecord();
    convert(ctx, paths_.at(index));
  }
}

}  // namespace velmora
