#include "project/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/thread_pool.h"

namespace velmora {
namespace {

constexpr std::size_t kWindow = std::size_t{32} << 10;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
// The zlib header of a stream with a 32 KiB window at the default level.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};

std::string ZlibReason(const z_stream& zs, int code) {
  if (zs.msg != nullptr) return zs.msg;
  return zError(code);
}

// The raw deflate data of one block. A block before the last ends on a byte boundary with an
// empty stored block (a sync flush), so the next block's data can simply follow it; the last
// block ends the stream.
std::string DeflateBlock(std::string_view dictionary, std::string_view block, bool last) {
  z_stream zs{};
  const int init = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel,
                                Z_DEFAULT_STRATEGY);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) throw std::runtime_error("Cannot pack the project: " + ZlibReason(zs, init));
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  if (!dictionary.empty()) {
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  }
  // Room for the worst case and the flush marker; the loop below copes with more all the same.
  std::string out(deflateBound(&zs, static_cast<uLong>(block.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  zs.avail_in = static_cast<uInt>(block.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(&out[zs.total_out]);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    const int ret = deflate(&zs, flush);
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      throw std::runtime_error("Cannot pack the project: " + ZlibReason(zs, ret));
    }
    if (!last && zs.avail_in == 0 && zs.avail_out > 0) break;
    if (zs.avail_out == 0) out.resize(out.size() * 2);
  }
  out.resize(zs.total_out);
  return out;
}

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
        data[i] = DeflateBlock(text.substr(begin - primed, primed), block, i + 1 == blocks);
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
