#pragma once
// Converting the files of a batch ahead of their turn, on several threads, while the batch goes
// through them in order. A failure met ahead (too many files open, no memory) is never the file's
// result: the file is converted again in its turn, alone, and so is a file whose conversion ahead
// gave way to such a one. A conversion is a value (core/conversion.h) that only reads: made
// ahead, it is handed to the batch in the file's turn if every file it read is still as it was
// then, and made again in the turn otherwise (the file may be an output written earlier in the
// batch). The batch applies it as it applies one made in the turn, so what the user sees and
// what is written is exactly what converting one file at a time gives.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_context.h"
#include "core/conversion.h"

namespace velmora {

// The memory the files converted ahead may take together when nothing else is said: a quarter of
// the machine's, and at most a third of the address space the process has still free.
uint64_t DefaultLookAheadMemory();

class LookAhead : public WorkBeside {
 public:
  // converters[i] converts paths[i], or is nullptr for a path the batch does not convert. As many
  // threads as threads counts convert ahead, each holding one of them while it works (the batch's
  // own thread holds one too, and gives it back while Take or RunAlone waits): each conversion
  // works on its share of them (their count over the conversions under way together, at least
  // one), one made alone on all of them, and never on more of them than are free. The files they
  // hold or work on take at most memory_budget bytes together, except the next file in turn,
  // which always goes ahead (alone, if it must).
  LookAhead(const BatchContext& ctx, std::vector<std::string> paths,
            std::vector<ConvertFn> converters, WorkingThreads& threads, uint64_t memory_budget);
  // Stops the threads once their current file is done; what they did for files whose turn did not
  // come is dropped, and nothing of it is shown or written.
  ~LookAhead() override;
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // The conversion of paths[index] by convert, in its turn: the one made ahead when it is still
  // the file's, else one made now reading through files. The calling thread holds one of the
  // threads. Turns come in increasing order of index;
  // a path the batch passes over is simply never asked for.
  Conversion Take(std::size_t index, ConvertFn convert, FileStore& files);

  // The most memory the files ahead held together so far, as estimated.
  uint64_t PeakMemory() const;

  // Runs work with no conversion ahead under way past its first read: one under way gives way
  // (its file is converted in its own turn, alone too), one not begun waits until work is done.
  void RunAlone(const std::function<void()>& work) override;

 private:
  struct Slot {
    enum class State { Waiting, Running, Done, Gone };
    State state = State::Waiting;
    std::optional<Conversion> value;
    uint64_t cost = 0;      // the memory it takes, as estimated
    bool holding = false;   // its conversion is under way past its first read
    bool gave_way = false;  // its conversion ahead gave way to a file converted alone
  };
  class Gate;

  void Work();
  // With the lock held: whether index is the first file whose turn has not passed.
  bool IsNextInTurn(std::size_t index) const;
  // With the lock held: sets the memory a file takes and wakes those that wait for memory.
  void SetCost(std::size_t index, uint64_t cost);
  // Waits until the conversion of paths[index] may hold cost bytes; false when it is no longer
  // wanted: its turn has passed, the batch is ending, or it gives way to a file converted alone.
  // The thread's own of the threads is given back while it waits.
  bool Reserve(std::size_t index, uint64_t cost);
  // Waits on changed_ with lock held until done() says so, the thread's own of the threads given
  // back meanwhile (taken again in turn, with lock released, before it returns).
  template <typename Done>
  void WaitGivingBack(std::unique_lock<std::mutex>& lock, const Done& done);

  const ReplaceTables& tables_;
  FileStore& files_;
  const std::vector<std::string> paths_;
  const std::vector<ConvertFn> converters_;
  WorkingThreads& run_;        // the threads of the whole batch
  const unsigned jobs_;        // their count
  unsigned file_threads_ = 1;  // of each conversion under way with others
  const uint64_t budget_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t next_start_ = 0;  // the next file a thread takes
  std::size_t turn_ = 0;        // files before this one had their turn
  std::size_t released_ = 0;    // files before this one hold no memory any more
  uint64_t used_ = 0;
  uint64_t peak_ = 0;
  bool stopping_ = false;
  bool alone_ = false;       // a file is converted in its turn with nothing else under way
  std::size_t holding_ = 0;  // conversions under way past their first read
  std::vector<std::thread> threads_;
};

}  // namespace velmora
