#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/thread_pool.h"
#include "project/deflate.h"
#include "tests/zlib_check.h"

namespace velmora {
namespace {

using testing::InflateWhole;

constexpr std::size_t kBlock = kDeflateBlockSize;

// Text that compresses like a map: words from a small vocabulary in a seeded order, so matches
// reach back across block edges.
std::string MapLikeText(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"<OBJECT>", "<TYPE_ID>", "1292", "</TYPE_ID>", "2010",
                                       "\r\n",     "<X>",       "417",  "</X>",       "Oasis "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += kWords[rng() % 10];
  text.resize(size);
  return text;
}

std::string Stream(std::string_view text, unsigned threads) {
  std::string out;
  AppendZlibStream(out, text, ThreadShare(threads));
  return out;
}

// zlib's own stream of the text in one deflate call at the default settings.
std::string OneCall(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                      reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(BlockDeflate, InflatesToTheTextAroundBlockEdges) {
  const std::size_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 7 * kBlock + 13};
  for (std::size_t size : sizes) {
    const std::string text = MapLikeText(size, static_cast<unsigned>(size));
    const std::string stream = Stream(text, 0);
    ASSERT_GE(stream.size(), 6u) << size;
    EXPECT_EQ(stream.substr(0, 2), "\x78\x9C") << size;
    EXPECT_EQ(InflateWhole(stream, text.size()), text) << size;
    // Up to one block the stream is zlib's own, byte for byte.
    if (size <= kBlock) {
      EXPECT_EQ(stream, OneCall(text)) << size;
    }
  }
}

TEST(BlockDeflate, BytesDoNotDependOnTheThreadCount) {
  const std::string text = MapLikeText(9 * kBlock + 5000, 7);
  const std::string one = Stream(text, 1);
  for (unsigned threads : {2u, 3u, 16u, 0u}) EXPECT_EQ(Stream(text, threads), one) << threads;
  // Appending keeps what out held before.
  std::string out = "HEAD";
  AppendZlibStream(out, text, ThreadShare(4));
  EXPECT_EQ(out, "HEAD" + one);
}

// The writer's text grows in uneven steps and now and then moves to a bigger buffer, as the
// writing of a document does; blocks are deflated meanwhile, and the stream comes out the same.
TEST(BlockDeflate, AStreamDeflatedWhileWrittenIsTheSame) {
  const std::size_t sizes[] = {
      0, 1, kBlock, kBlock + 1, 2 * kBlock, 3 * kBlock - 1, 16 * kBlock, 40 * kBlock + 7};
  // On one thread (-j 1) nothing is deflated beside the writer; the bytes are the same.
  for (unsigned threads : {0u, 1u, 3u}) {
    for (std::size_t size : sizes) {
      const std::string text = MapLikeText(size, static_cast<unsigned>(size) + 1);
      std::mt19937 rng(static_cast<unsigned>(size));
      ZlibStreamWriter deflater{ThreadShare(threads)};
      std::string buffer;
      std::size_t written = 0;
      while (written < size) {
        const std::size_t step = std::min<std::size_t>(size - written, rng() % (3 * kBlock) + 1);
        if (buffer.size() < written + step) {
          deflater.Hold();
          std::string bigger(written + step + rng() % kBlock, '\0');
          bigger.replace(0, written, buffer, 0, written);
          std::string(buffer.size(), 'x')
              .swap(buffer);  // what a block still read from it would see
          buffer.swap(bigger);
        }
        buffer.replace(written, step, text, written, step);
        written += step;
        deflater.Written(buffer.data(), written);
        if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Time for the deflater to take every block it may: never the last, even when it is full.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string out = "HEAD";
      deflater.Finish(out, std::string_view(buffer.data(), written));
      EXPECT_TRUE(out == "HEAD" + Stream(text, 0)) << size << " on " << threads;
    }
  }
  // A writer that gives up leaves the deflater to end with it.
  const std::string text = MapLikeText(20 * kBlock, 5);
  ZlibStreamWriter abandoned;
  abandoned.Written(text.data(), text.size());
}

TEST(BlockDeflate, EachBlockSeesThePrecedingText) {
  // A 20 KiB random piece repeated: primed with the text before it, every block after the first
  // is nearly all back-references; on its own each would cost the whole piece again.
  std::mt19937 rng(3);
  std::string piece(20 << 10, '\0');
  for (char& c : piece) c = static_cast<char>(rng());
  std::string text;
  while (text.size() < 8 * kBlock) text += piece;
  EXPECT_LT(Stream(text, 0).size(), OneCall(text).size() + 8 * 1024);
  EXPECT_EQ(InflateWhole(Stream(text, 0), text.size()), text);
}

TEST(ParallelFor, RunsEveryPieceOnceAndPassesTheFirstFailureOn) {
  std::vector<std::atomic<int>> runs(1000);
  ParallelFor(runs.size(), [&](std::size_t i) { ++runs[i]; });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  ParallelFor(0, [](std::size_t) { FAIL(); });

  std::atomic<int> started{0};
  EXPECT_THROW(ParallelFor(
                   100000,
                   [&](std::size_t i) {
                     ++started;
                     if (i == 10) throw std::runtime_error("piece 10");
                     // Each piece takes a moment, so the others cannot all be done before the
                     // throw is seen, however slow throwing is (under a sanitizer, under wine).
                     std::this_thread::sleep_for(std::chrono::microseconds(20));
                   },
                   ThreadShare(4)),
               std::runtime_error);
  EXPECT_LT(started.load(), 100000);  // the rest was skipped
}

// Within a run, the pieces are helped only by the run's threads that are free, which go back to
// it once the pieces are done; the most held at once is what the run's counter says.
TEST(ParallelFor, WithinARunOnlyItsFreeThreadsHelp) {
  for (const unsigned free : {0u, 2u}) {
    SCOPED_TRACE(free);
    WorkingThreads run(3);
    run.Take();                                    // the caller's own
    const unsigned busy = run.TakeFree(2 - free);  // others at work meanwhile
    std::atomic<unsigned> now{0}, most{0};
    std::set<std::thread::id> ran_on;
    std::mutex mutex;
    ParallelFor(
        64,
        [&](std::size_t) {
          const unsigned at_once = ++now;
          for (unsigned seen = most;
               at_once > seen && !most.compare_exchange_weak(seen, at_once);) {
          }
          {
            const std::lock_guard<std::mutex> lock(mutex);
            ran_on.insert(std::this_thread::get_id());
          }
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          --now;
        },
        ThreadShare(8, &run));
    EXPECT_LE(most.load(), 1 + free);
    EXPECT_LE(ran_on.size(), 1 + free);
    EXPECT_EQ(run.MostAtOnce(), 3u);
    // Every helper's thread went back: as many are free as before.
    EXPECT_EQ(run.TakeFree(3), free);
    run.Give(1 + busy + free);
  }
}

}  // namespace
}  // namespace velmora
