#pragma once
// The map formats the batch knows, one object a family: its extensions, its entry in the open
// dialog's filter, its description, MIME type and first bytes, what converting it takes in
// memory, what its converter sets up once and its converter. The driver, the look-ahead, the
// windows' dialogs, the help, Explorer's entries and the installed MIME file ask this table;
// adding a format is one object and one line of it. This is the only file of batch/ that names a
// converter.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/conversion.h"

namespace velmora {

// Bytes a file of the format holds at its start, as the MIME file says it: value found at an
// offset from 0 to last_offset.
struct Magic {
  std::string value;
  uint32_t last_offset = 0;
};

struct MapFormat {
  std::string name;                     // in plain words: "mission"
  std::vector<std::string> extensions;  // lower-cased, dot included
  std::string dialog_name;              // its part of the open dialog's filter name: "bms"
  std::string description;              // for file managers and Explorer: "TAVU mission"
  std::string mime_type;
  std::string mime_parent;   // the MIME type it is a kind of ("application/xml"); empty: none
  std::string xml_root;      // the root element of an XML format; empty: none
  std::vector<Magic> magic;  // what a file of it starts with; empty: known by its name alone
  int magic_priority = 50;   // how its first bytes rank against other types' (shared-mime-info)
  // What converting a file of it takes at its peak, from its first bytes (at least 16 when the
  // file has them) and its size.
  uint64_t (*memory)(std::string_view head, uint64_t size);
  // What its converter sets up once for the whole program, before threads use it (the libraries
  // it shares); nullptr: nothing.
  void (*prepare)();
  ConvertFn convert;
};

// Every format, in the order the dialog and the help list them.
const std::vector<MapFormat>& MapFormats();

// The format of a lower-cased extension (dot included), or nullptr.
const MapFormat* FormatForExtension(const std::string& lowerExtension);

// The converter for a lower-cased extension (dot included), or nullptr.
ConvertFn FindConverter(const std::string& lowerExtension);

// What converting a file is expected to take at its peak, from its first bytes (its whole content
// or at least its first 16 bytes) and its size: by the format whose first bytes it has (a project
// whose extension says otherwise is still converted as what it holds), else as a plain project.
uint64_t ConversionMemory(std::string_view head, uint64_t size);
uint64_t ConversionMemory(std::string_view bytes);

// The open dialog's filter: one entry for every format, "npj-, npz-, bms files" over the patterns
// "*.npj", "*.npz", "*.bms".
struct DialogFilterEntry {
  std::string name;
  std::vector<std::string> patterns;
};
DialogFilterEntry DialogFilter();

// The MIME file the installation puts in share/mime/packages: one mime-type a format, known by its
// extensions in either letter case and by its first bytes.
std::string SharedMimeInfo();

// The extensions as the help lists them: ".npj, .npz, .bms"; in words: ".npj, .npz and .bms".
std::string MapExtensionList();
std::string MapExtensionWords();

// Sets up what the formats' converters share (libxml2), as each format asks (MapFormat::prepare),
// once on the program's main thread before other threads use it. Each front end calls it first
// thing; a batch on several threads makes sure of it too before its threads start.
void PrepareConverters();

}  // namespace velmora
