#pragma once
// Runs the shipped document layer and the reference one through the same steps on one text: the
// parse, the conversion's reads and edits (the mission name, every root child, its TYPE_ID) and
// the written bytes.

#include <string>
#include <string_view>

namespace velmora::reference {

// What one layer did, step by step, as text.
std::string ShippedLayerLog(std::string_view text);
std::string ReferenceLayerLog(std::string_view text);
// The shipped layer read root child by root child (XmlDocument::Stream).
std::string StreamedLayerLog(std::string_view text);

// Empty when both layers did the same on text; otherwise both logs.
std::string CompareLayers(std::string_view text);

}  // namespace velmora::reference
