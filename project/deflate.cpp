#include "project/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/thread_pool.h"
#include "project/zlib_reason.h"

namespace velmora {
namespace {

constexpr std::size_t kWindow = std::size_t{32} << 10;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
// The zlib header of a stream with a 32 KiB window at the default level.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};

// A raw deflate stream and an output buffer, kept by each thread from block to block: set up
// afresh for every block, their big buffers would be mapped and faulted in again each time.
class BlockDeflater {
 public:
  BlockDeflater() = default;
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;
  ~BlockDeflater() {
    if (ready_) deflateEnd(&zs_);
  }

  // The raw deflate data of one block. A block before the last ends on a byte boundary with an
  // empty stored block (a sync flush), so the next block's data can simply follow it; the last
  // block ends the stream.
  std::string Deflate(std::string_view dictionary, std::string_view block, bool last) {
    Start();
    if (!dictionary.empty()) {
      deflateSetDictionary(&zs_, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size()));
    }
    // Room for the worst case and the flush marker; the loop below copes with more all the same.
    const std::size_t bound = deflateBound(&zs_, static_cast<uLong>(block.size())) + 16;
    if (out_.size() < bound) out_.resize(bound);
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    zs_.avail_in = static_cast<uInt>(block.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(&out_[zs_.total_out]);
      zs_.avail_out = static_cast<uInt>(out_.size() - zs_.total_out);
      const int ret = deflate(&zs_, flush);
      if (ret == Z_STREAM_END) break;
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        throw std::runtime_error("Cannot pack the project: " + ZlibReason(zs_, ret));
      }
      if (!last && zs_.avail_in == 0 && zs_.avail_out > 0) break;
      if (zs_.avail_out == 0) out_.resize(out_.size() * 2);
    }
    return out_.substr(0, zs_.total_out);
  }

 private:
  void Start() {
    if (ready_) {
      deflateReset(&zs_);
      return;
    }
    zs_ = z_stream{};
    const int init = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel,
                                  Z_DEFAULT_STRATEGY);
    if (init == Z_MEM_ERROR) throw std::bad_alloc();
    if (init != Z_OK) {
      throw std::runtime_error("Cannot pack the project: " + ZlibReason(zs_, init));
    }
    ready_ = true;
  }

  z_stream zs_{};
  bool ready_ = false;
  std::string out_;
};

std::size_t BlockCount(std::size_t text_size) {
  return text_size == 0 ? 1 : (text_size + kDeflateBlockSize - 1) / kDeflateBlockSize;
}

// Deflates blocks from .. to - 1 of text (whose first blocks are written at least) into
// data[i - from] and checks[i - from]; the last block of a text of blocks blocks ends the stream.
void DeflateBlocks(std::string_view text, std::size_t blocks, std::size_t from, std::size_t to,
                   std::string* data, uLong* checks, ThreadShare threads) {
  ParallelFor(
      to - from,
      [&](std::size_t k) {
        const std::size_t i = from + k;
        const std::size_t begin = i * kDeflateBlockSize;
        const std::size_t size = std::min(kDeflateBlockSize, text.size() - begin);
        const std::size_t primed = std::min(begin, kWindow);
        const std::string_view block = text.substr(begin, size);
        // One per block, not one per thread: a thread_local with a destructor makes glibc end
        // the process when memory is too short to note that destructor.
        BlockDeflater deflater;
        data[k] = deflater.Deflate(text.substr(begin - primed, primed), block, i + 1 == blocks);
        checks[k] = adler32(1, reinterpret_cast<const Bytef*>(block.data()),
                            static_cast<uInt>(block.size()));
      },
      threads);
}

// The stream of text from the deflate data and Adler-32 of each of its blocks.
void AppendBlocks(std::string& out, std::string_view text, std::vector<std::string>& data,
                  const std::vector<uLong>& checks) {
  const std::size_t blocks = data.size();
  uLong check = checks[0];
  std::size_t total = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    total += data[i].size();
    if (i > 0) {
      const std::size_t size = std::min(kDeflateBlockSize, text.size() - i * kDeflateBlockSize);
      check = adler32_combine(check, checks[i], static_cast<z_off_t>(size));
    }
  }
  out.reserve(out.size() + sizeof kZlibHeader + total + 4);
  out.append(reinterpret_cast<const char*>(kZlibHeader), sizeof kZlibHeader);
  for (std::string& piece : data) {
    out += piece;
    std::string().swap(piece);
  }
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((check >> shift) & 0xFF);
}

}  // namespace

void AppendZlibStream(std::string& out, std::string_view text, ThreadShare threads) {
  const std::size_t blocks = BlockCount(text.size());
  std::vector<std::string> data(blocks);
  std::vector<uLong> checks(blocks);
  DeflateBlocks(text, blocks, 0, blocks, data.data(), checks.data(), threads);
  AppendBlocks(out, text, data, checks);
}

ZlibStreamWriter::~ZlibStreamWriter() {
  Stop();
}

void ZlibStreamWriter::Written(const char* text, std::size_t size) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
    written_ = size;
    held_ = false;
  }
  // A short text is deflated at the end alone; a long one gets its thread once it is long.
  if (!started_ && size >= kThreadFrom && threads_.most() != 1) {
    started_ = true;
    // The thread works beside the writer: it takes one of the run's threads, when one is free.
    WorkingThreads* const run = threads_.run();
    if (run == nullptr || run->TakeFree(1) == 1) {
      holds_thread_ = run != nullptr;
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        // No thread to be had: every block is deflated at the end.
      }
    }
  }
  changed_.notify_all();
}

void ZlibStreamWriter::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = true;
  changed_.wait(lock, [this] { return !busy_; });
}

void ZlibStreamWriter::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (holds_thread_) threads_.run()->Give();
  holds_thread_ = false;
}

// Blocks are taken once the text has gone past them, so that none is taken for the last.
void ZlibStreamWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto finished = [this] { return written_ == 0 ? 0 : (written_ - 1) / kDeflateBlockSize; };
    changed_.wait(lock, [&] {
      return ending_ || failure_ != nullptr || (!held_ && finished() > data_.size());
    });
    if (ending_ || failure_ != nullptr) return;
    const std::size_t from = data_.size();
    const std::size_t to = finished();
    const std::string_view text(text_, written_);
    busy_ = true;
    lock.unlock();
    std::vector<std::string> data(to - from);
    std::vector<uLong> checks(to - from);
    std::exception_ptr failure;
    try {
      // Not the last block, whatever the text's size will be: the text goes on after them.
      // The writer goes on meanwhile: it counts among the threads.
      DeflateBlocks(text, to + 1, from, to, data.data(), checks.data(), threads_.Beside());
    } catch (...) {  // the deflater's thread: what it met is thrown again by Finish
      failure = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    if (failure != nullptr) {
      failure_ = failure;
    } else {
      for (std::size_t k = 0; k < data.size(); ++k) {
        data_.push_back(std::move(data[k]));
        checks_.push_back(checks[k]);
      }
    }
    changed_.notify_all();
  }
}

void ZlibStreamWriter::Finish(std::string& out, std::string_view text) {
  Stop();
  if (failure_ != nullptr) std::rethrow_exception(failure_);
  const std::size_t blocks = BlockCount(text.size());
  const std::size_t done = data_.size();
  data_.resize(blocks);
  checks_.resize(blocks);
  DeflateBlocks(text, blocks, done, blocks, data_.data() + done, checks_.data() + done, threads_);
  AppendBlocks(out, text, data_, checks_);
}

}  // namespace velmora
