#pragma once
// The zlib stream of a packed project, deflated in blocks on several threads.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"

namespace velmora {

// The text is cut into blocks of this size; each is deflated on its own, primed with the 32 KiB
// of text before it, so the blocks join into one stream that reads as if deflated in one go.
constexpr std::size_t kDeflateBlockSize = std::size_t{128} << 10;

// Appends one complete zlib stream (RFC 1950: header 78 9C, deflate data at zlib's default level
// with a 15-bit window, Adler-32) of text to out. The bytes depend on the text alone, never on the
// number of threads; a text of at most one block gives exactly what a single deflate call gives.
// threads: what works on it.
void AppendZlibStream(std::string& out, std::string_view text, ThreadShare threads = ThreadShare());

// The same stream, its blocks deflated while the text is still being written: once the text is a
// MiB long, a thread of its own (when one of the run's threads is free for it) hands every block
// the writer has finished (and gone past) to the shared threads, and Finish deflates the rest. The
// bytes are AppendZlibStream's.
class ZlibStreamWriter {
 public:
  // threads: what deflates the blocks, the thread that hands them over included; with one thread,
  // every block is deflated at the end, on the caller's.
  explicit ZlibStreamWriter(ThreadShare threads = ThreadShare()) : threads_(threads) {}
  ~ZlibStreamWriter();
  ZlibStreamWriter(const ZlibStreamWriter&) = delete;
  ZlibStreamWriter& operator=(const ZlibStreamWriter&) = delete;

  // The text's first size bytes are written; they stay as they are, at text, until Hold.
  void Written(const char* text, std::size_t size);
  // Before the text moves: returns once nothing reads it, until the next Written.
  void Hold();
  // Appends the stream of text to out; its bytes so far are what Written was given. Throws what
  // deflating a block threw.
  void Finish(std::string& out, std::string_view text);

 private:
  void Run();
  void Stop();

  static constexpr std::size_t kThreadFrom = 8 * kDeflateBlockSize;

  std::mutex mutex_;
  std::condition_variable changed_;
  const char* text_ = nullptr;
  std::size_t written_ = 0;
  bool held_ = false;
  bool busy_ = false;
  bool ending_ = false;
  std::exception_ptr failure_;
  std::vector<std::string> data_;  // the deflate data of the blocks done, in order
  std::vector<unsigned long> checks_;
  ThreadShare threads_;
  bool started_ = false;       // only the writer's thread looks at these three
  bool holds_thread_ = false;  // its thread holds one of the run's
  std::thread thread_;
};

}  // namespace velmora
