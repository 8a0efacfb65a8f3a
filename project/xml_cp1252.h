#pragma once
// Windows-1252 for libxml2, the code page of the maps' own text. libxml2 takes it from iconv
// where it has iconv; this handler takes its place everywhere, so that every build reads and
// writes such documents alike: the five bytes the code page leaves unassigned are errors, and a
// character it lacks is written as a character reference.

#include <cstddef>
#include <string_view>

namespace velmora {

// Registers the handler under "WINDOWS-1252" with the aliases "CP1252" and "MS-ANSI". Call once,
// after xmlInitParser and before any document is parsed or written.
// Also registers the common other names of Latin-1 where nothing else knows them
// (RegisterLatin1Names).
void RegisterCp1252Encoding();
void RegisterLatin1Names();

// The handler's two directions, as libxml2 calls them: convert *inlen bytes of in into at most
// *outlen bytes of out, set both to what was consumed and produced, and yield the bytes produced,
// -2 at a byte (or character) that has no counterpart, which then comes first in what is left, or
// -3 when out has no room for the rest. A character cut off at the end of in is left for the
// next call.
// The offset of text's first byte the code page leaves unassigned; npos when there is none.
std::size_t FirstUnassignedCp1252Byte(std::string_view text);

int Cp1252ToUtf8Chunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);
int Utf8ToCp1252Chunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen);

}  // namespace velmora
