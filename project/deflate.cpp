#include "project/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/thread_pool.h"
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

}  // namespace

void AppendZlibStream(std::string& out, std::string_view text, unsigned max_threads) {
  const std::size_t blocks =
      text.empty() ? 1 : (text.size() + kDeflateBlockSize - 1) / kDeflateBlockSize;
  std::vector<std::string> data(blocks);
  std::vector<uLong> checks(blocks);
  ParallelFor(
      blocks,
      [&](std::size_t i) {
        const std::size_t begin = i * kDeflateBlockSize;
        const std::size_t size = std::min(kDeflateBlockSize, text.size() - begin);
        const std::size_t primed = std::min(begin, kWindow);
        const std::string_view block = text.substr(begin, size);
        // One per block, not one per thread: a thread_local with a destructor makes glibc end
        // the process when memory is too short to note that destructor.
        BlockDeflater deflater;
        data[i] = deflater.Deflate(text.substr(begin - primed, primed), block, i + 1 == blocks);
        checks[i] = adler32(1, reinterpret_cast<const Bytef*>(block.data()),
                            static_cast<uInt>(block.size()));
      },
      max_threads);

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

}  // namespace velmora
