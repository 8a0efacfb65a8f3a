#pragma once
// Where things stand in a project's text, for explaining a refusal: the TYPE_ID of each object. The
// text is read again by libxml2's reader, only when a map is refused, so a conversion never pays
// for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The TYPE_ID of one object (a child element of the root with a TYPE_ID child element): the line
// it stands on (from 1) and its element path, "NILE_PROJECT/UNIT[12]/TYPE_ID", the object being the
// root's 12th child element (counted from 1). Names are in Windows-1252.
struct TypeIdPlace {
  int64_t line = 0;
  std::string element;
};

// The places of the objects' TYPE_IDs in text, in document order; at most wanted of them (the
// objects after the last one asked for are not looked at). Empty when the text does not parse.
std::vector<TypeIdPlace> LocateTypeIds(std::string_view text, std::size_t wanted);

}  // namespace velmora
