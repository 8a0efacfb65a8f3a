#include "tests/reference/compare_layers.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/text.h"
#include "project/xml_document.h"
#include "tests/reference/tree_document.h"

namespace velmora::reference {
namespace {

template <typename Node>
void Read(const Node& node, std::string& log) {
  try {
    log += "text[" + node.Text() + "]";
  } catch (const XmlContentError& e) {
    log += std::string("content error[") + e.what() + "]";
  }
}

template <typename Node>
void ReadAndEdit(Node node, const std::string& edit, std::string& log) {
  try {
    const std::string text = node.Text();
    log += "text[" + text + "]";
    node.SetText(edit + Left(text, 28));
    log += " set[" + node.Text() + "]";
  } catch (const XmlContentError& e) {
    log += std::string("content error[") + e.what() + "]";
  }
}

// libxml2 writes a DOCTYPE's notations in the order of its hash table, which differs from one
// document to the next; the shipped layer writes them in the order declared. The comparison takes
// each run of notation lines in sorted order (the shipped order has tests of its own).
std::string WithNotationsSorted(const std::string& written) {
  std::string out;
  std::vector<std::string> run;
  std::size_t pos = 0;
  while (pos < written.size()) {
    std::size_t end = written.find('\n', pos);
    end = end == std::string::npos ? written.size() : end + 1;
    const std::string line = written.substr(pos, end - pos);
    if (line.rfind("<!NOTATION ", 0) == 0 && line.back() == '\n') {
      run.push_back(line);
    } else {
      std::sort(run.begin(), run.end());
      for (const std::string& l : run) out += l;
      run.clear();
      out += line;
    }
    pos = end;
  }
  std::sort(run.begin(), run.end());
  for (const std::string& l : run) out += l;
  return out;
}

template <typename Document>
std::string LayerLog(std::string_view text) {
  std::string log;
  try {
    Document doc = Document::Parse(text);
    log += "parsed\n";
    ReadAndEdit(doc.RootChildElement("MISSION_NAME"), "KW_", log);
    log += '\n';
    for (auto& child : doc.RootChildNodes()) {
      // Only texts of elements are ever set; libxml2's tree would lose one set on a reference.
      log += child.HasChildNodes() ? "child with children: " : "child: ";
      Read(child, log);
      if (auto id = child.FindChild("TYPE_ID")) {
        log += " TYPE_ID ";
        ReadAndEdit(id, "x", log);
      }
      log += '\n';
    }
    log += "written[" + WithNotationsSorted(doc.Serialize()) + "]";
  } catch (const XmlParseError& e) {
    log += std::string("parse error[") + e.what() + "]";
  } catch (const XmlStoppedError& e) {
    log += std::string("stopped[") + e.what() + "]";
  } catch (const std::bad_alloc&) {
    log += "out of memory";
  } catch (const std::exception& e) {
    log += std::string("failed[") + e.what() + "]";
  }
  return log;
}

}  // namespace

std::string ShippedLayerLog(std::string_view text) {
  return LayerLog<XmlDocument>(text);
}

std::string ReferenceLayerLog(std::string_view text) {
  return LayerLog<TreeDocument>(text);
}

std::string CompareLayers(std::string_view text) {
  const std::string shipped = ShippedLayerLog(text);
  const std::string reference = ReferenceLayerLog(text);
  if (shipped == reference) return {};
  return "shipped:\n" + shipped + "\nreference:\n" + reference;
}

}  // namespace velmora::reference
