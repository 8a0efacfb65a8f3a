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

// The same steps on the shipped layer read root child by root child: each child as it comes,
// the mission name's edit first, the written bytes as they are made.
class LoggingVisitor : public XmlRootVisitor {
 public:
  void Child(XmlNode child, const XmlChildPlace&) override {
    if (!mission_seen_ && child.IsElement("MISSION_NAME")) {
      mission_seen_ = true;
      ReadAndEdit(child, "KW_", mission_);
    }
    Log(child);
  }
  std::string AddedAtEnd() override { return mission_seen_ ? std::string() : "MISSION_NAME"; }
  void Added(XmlNode element) override {
    ReadAndEdit(element, "KW_", mission_);
    Log(element);
  }
  std::string log() const { return "parsed\n" + mission_ + '\n' + children_; }

 private:
  void Log(XmlNode child) {
    children_ += child.HasChildNodes() ? "child with children: " : "child: ";
    Read(child, children_);
    if (auto id = child.FindChild("TYPE_ID")) {
      children_ += " TYPE_ID ";
      ReadAndEdit(id, "x", children_);
    }
    children_ += '\n';
  }
  bool mission_seen_ = false;
  std::string mission_, children_;
};

}  // namespace

std::string StreamedLayerLog(std::string_view text) {
  std::string log;
  try {
    LoggingVisitor visitor;
    std::string written;
    const std::exception_ptr failure = XmlDocument::Stream(
        text, visitor, [&written](std::string_view piece) { written.append(piece); });
    log = visitor.log();
    if (failure) std::rethrow_exception(failure);
    log += "written[" + WithNotationsSorted(written) + "]";
  } catch (const XmlParseError& e) {
    log = std::string("parse error[") + e.what() + "]";
  } catch (const XmlStoppedError& e) {
    log = std::string("stopped[") + e.what() + "]";
  } catch (const std::bad_alloc&) {
    log = "out of memory";
  } catch (const std::exception& e) {
    log += std::string("failed[") + e.what() + "]";
  }
  return log;
}

std::string ShippedLayerLog(std::string_view text) {
  return LayerLog<XmlDocument>(text);
}

std::string ReferenceLayerLog(std::string_view text) {
  return LayerLog<TreeDocument>(text);
}

std::string CompareLayers(std::string_view text) {
  const std::string shipped = ShippedLayerLog(text);
  const std::string streamed = StreamedLayerLog(text);
  if (streamed != shipped) return "shipped:\n" + shipped + "\nstreamed:\n" + streamed;
  const std::string reference = ReferenceLayerLog(text);
  if (shipped == reference) return {};
  return "shipped:\n" + shipped + "\nreference:\n" + reference;
}

}  // namespace velmora::reference
