// The least any converter of one file must spend, for comparison with velmora-cli.
//   velmora_bench_floor INPUT OUTPUT
// A mission (.bms) is copied to OUTPUT inside the kernel (copy_file_range), its bytes never
// reaching the program. A packed project is read, inflated with zlib and its text deflated again
// at level 6 on one thread, then written; no XML is read. Both write OUTPUT under a temporary
// name and rename it, as velmora-cli does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "batch/disk_store.h"
#include "bench/zlib_alone.h"
#include "core/bytes.h"
#include "platform/platform.h"

namespace velmora {
namespace {

void CopyInKernel(const std::string& input, const std::string& output) {
  const std::string temp = output + ".floor.tmp";
  const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("cannot open " + input);
  struct stat st {};
  fstat(in, &st);
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) throw std::runtime_error("cannot create " + temp);
  for (off_t left = st.st_size; left > 0;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (n <= 0) throw std::runtime_error("copy_file_range failed");
    left -= n;
  }
  close(in);
  if (close(out) != 0 || rename(temp.c_str(), output.c_str()) != 0) {
    throw std::runtime_error("cannot write " + output);
  }
}

int Run(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  const std::string input = argv[1];
  if (input.size() >= 4 && input.compare(input.size() - 4, 4, ".bms") == 0) {
    CopyInKernel(input, argv[2]);
    return 0;
  }
  const ByteBuffer bytes = ReadFileBuffer(input);
  const std::size_t header_size = bench::PackedHeaderSize(bytes);
  if (header_size == 0) throw std::runtime_error("not a packed project: " + input);
  const std::string text = bench::Inflate(bytes, header_size);
  DiskFileStore files;
  files.ReplaceFile(argv[2],
                    std::string(bytes.view().substr(0, header_size)) + bench::Deflate(text));
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    return velmora::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora_bench_floor: %s\n", e.what());
    return 1;
  }
}
