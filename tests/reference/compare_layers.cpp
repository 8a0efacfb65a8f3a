#include "tests/reference/compare_layers.h"

#include <new>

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
    log += "written[" + doc.Serialize() + "]";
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
