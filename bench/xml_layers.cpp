// Times the document layer against the libxml2 tree layer it replaced, on project texts repaired
// as the converter repairs them: parse plus serialise, in alternating runs, and the heap a parsed
// document holds per byte of text.
//   velmora_bench_xml_layers RUNS PROJECT...
// Prints one line per project: name, text bytes, median ms of each layer, their ratio and the
// heap bytes per text byte of each.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/memory_store.h"
#include "core/failure.h"
#include "core/text.h"
#include "platform/platform.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/xml_document.h"
#include "tests/reference/normalize_lines.h"
#include "tests/reference/tree_document.h"

namespace velmora {
namespace {

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Parses and serialises text once; the time in ms and the heap the parsed document held.
template <typename Document>
double TimeOnce(const std::string& text, std::size_t* document_bytes) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t before = HeapInUse();
  std::size_t written = 0;
  {
    Document doc = Document::Parse(text);
    *document_bytes = HeapInUse() - before;
    doc.Serialize([&written](std::string_view piece) { written += piece.size(); });
  }
  const auto end = std::chrono::steady_clock::now();
  if (written == 0) std::abort();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

int Run(int runs, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string text = OrThrow(platform::ReadWholeFile(path));
    const DetectedKind detected = DetectKind(text);
    if (detected.kind != ProjectKind::Plain) text = Unpack(text, detected.kind, path);
    AgreeingUi ui;
    if (!NormalizeProjectText(text, ui)) return 1;
    std::vector<double> shipped, tree;
    std::size_t shipped_bytes = 0, tree_bytes = 0;
    for (int r = 0; r < runs; ++r) {
      // Alternate which goes first, so neither always meets the heap the other left.
      if (r % 2 == 0) {
        shipped.push_back(TimeOnce<XmlDocument>(text, &shipped_bytes));
        tree.push_back(TimeOnce<reference::TreeDocument>(text, &tree_bytes));
      } else {
        tree.push_back(TimeOnce<reference::TreeDocument>(text, &tree_bytes));
        shipped.push_back(TimeOnce<XmlDocument>(text, &shipped_bytes));
      }
    }
    const double size = static_cast<double>(text.size());
    std::printf("%s %zu %.1f %.1f %.2f %.2f %.2f\n", FileName(path).c_str(), text.size(),
                Median(shipped), Median(tree), Median(shipped) / Median(tree),
                static_cast<double>(shipped_bytes) / size, static_cast<double>(tree_bytes) / size);
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velmora_bench_xml_layers RUNS PROJECT...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  return velmora::Run(runs, std::vector<std::string>(argv + 2, argv + argc));
}
