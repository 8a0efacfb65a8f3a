// Writes the MIME file the installation puts in share/mime/packages, made from the format table:
//   velmora_make_mime FILE
#include <cstdio>
#include <fstream>
#include <string>

#include "batch/formats.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora_make_mime FILE\n");
    return 2;
  }
  const std::string text = velmora::SharedMimeInfo();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "velmora_make_mime: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
