#include "project/xml_cp1252.h"

#include <libxml/encoding.h>

#include <cstdint>
#include <cstring>

#include "core/cp1252.h"

namespace velmora {

namespace {

// Each byte's character in UTF-8: its length (0 for the five unassigned bytes) and its bytes.
struct Utf8Of {
  unsigned char length = 0;
  unsigned char bytes[3] = {0, 0, 0};
};

struct Cp1252Table {
  Utf8Of of[256];
  Cp1252Table() {
    for (int b = 0; b < 256; ++b) {
      const int32_t cp = Cp1252Character(static_cast<unsigned char>(b));
      Utf8Of& u = of[b];
      if (cp < 0) continue;
      if (cp < 0x80) {
        u.length = 1;
        u.bytes[0] = static_cast<unsigned char>(cp);
      } else if (cp < 0x800) {
        u.length = 2;
        u.bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        u.bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      } else {
        u.length = 3;
        u.bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        u.bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        u.bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      }
    }
  }
};

const Cp1252Table& Table() {
  static const Cp1252Table table;
  return table;
}

// What a conversion yields when out has no room for what is left of in (libxml2 from 2.12 on
// takes any other stop for the end of the text).
constexpr int kNoRoom = -3;

}  // namespace

std::size_t FirstUnassignedCp1252Byte(std::string_view text) {
  const Utf8Of* const of = Table().of;
  const std::size_t n = text.size();
  std::size_t at = 0;
  // Eight bytes at a time past the ASCII, the most of a map's text.
  while (at < n) {
    if (n - at >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80 && of[c].length == 0) return at;
    ++at;
  }
  return std::string_view::npos;
}

int Cp1252ToUtf8Chunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
  if (in == nullptr) {  // libxml2 starts a conversion so
    *outlen = 0;
    *inlen = 0;
    return 0;
  }
  const Utf8Of* const of = Table().of;
  const int in_size = *inlen, out_size = *outlen;
  int used = 0, made = 0;
  int result = 0;
  while (used < in_size) {
    // Runs of ASCII, the most of a map's text, are copied as they are.
    const int room = out_size - made;
    const int run_end = used + (in_size - used < room ? in_size - used : room);
    while (used < run_end && in[used] < 0x80) out[made++] = in[used++];
    if (used >= in_size) break;
    if (made >= out_size) {
      result = kNoRoom;
      break;
    }
    if (in[used] < 0x80) continue;
    const Utf8Of& u = of[in[used]];
    if (u.length == 0) {
      result = -2;
      break;
    }
    if (made + u.length > out_size) {
      result = kNoRoom;
      break;
    }
    out[made] = u.bytes[0];
    out[made + 1] = u.bytes[1];
    if (u.length == 3) out[made + 2] = u.bytes[2];
    made += u.length;
    ++used;
  }
  *inlen = used;
  *outlen = made;
  return result < 0 ? result : made;
}

int Utf8ToCp1252Chunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  if (out == nullptr || outlen == nullptr || inlen == nullptr) return -1;
  if (in == nullptr) {
    *outlen = 0;
    *inlen = 0;
    return 0;
  }
  int used = 0, made = 0;
  int result = 0;
  while (used < *inlen) {
    if (made >= *outlen) {
      result = kNoRoom;
      break;
    }
    const unsigned char lead = in[used];
    int length = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, cp = lead & 0x07;
    } else {
      result = -2;
      break;
    }
    if (used + length > *inlen) break;  // the rest comes with the next chunk
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const unsigned char next = in[used + k];
      if ((next & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) valid = false;  // overlong
    const int byte = valid ? Cp1252ByteFor(cp) : -1;
    if (byte < 0) {
      result = -2;
      break;
    }
    out[made++] = static_cast<unsigned char>(byte);
    used += length;
  }
  *inlen = used;
  *outlen = made;
  return result < 0 ? result : made;
}

void RegisterCp1252Encoding() {
  // libxml2 keeps the handler (and frees it at cleanup) and finds it before asking iconv.
  xmlNewCharEncodingHandler("WINDOWS-1252", &Cp1252ToUtf8Chunk, &Utf8ToCp1252Chunk);
  xmlAddEncodingAlias("WINDOWS-1252", "CP1252");
  xmlAddEncodingAlias("WINDOWS-1252", "MS-ANSI");
  RegisterLatin1Names();
}

void RegisterLatin1Names() {
  // Without iconv libxml2 knows Latin-1 only as "ISO-8859-1"; maps declare it by its other
  // common names too. A name that already leads to a handler (iconv's) is left to it.
  static const char* const kNames[] = {"LATIN1",     "L1",          "ISO_8859-1",
                                       "ISO8859-1",  "IBM819",      "CP819",
                                       "ISO-IR-100", "CSISOLATIN1", "ISO_8859-1:1987"};
  for (const char* name : kNames) {
    if (xmlGetEncodingAlias(name) != nullptr) continue;
    if (xmlCharEncodingHandlerPtr known = xmlFindCharEncodingHandler(name)) {
      xmlCharEncCloseFunc(known);
      continue;
    }
    xmlAddEncodingAlias("ISO-8859-1", name);
  }
}

}  // namespace velmora
