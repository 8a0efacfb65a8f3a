#pragma once
// What the document layer needs from libxml2 beyond its parser and writer calls: setting it up
// once, keeping its messages off stderr, what differs between libxml2's releases (the options, the
// error handler's argument, how a parser's state is asked for, where an entity's content is
// parsed), and the parse error message. xml_libxml.cpp is the one source that knows which release
// it is built with.

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

#include "project/xml_document.h"

namespace velmora::xml_detail {

// White space as XML has it: space, tab, CR and LF.
inline bool IsBlankByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// No network, no DTD loading, no entity substitution, no validation; errors reach the parser's
// handler, never stderr.
int ParseOptions();

// The parser's private pointer, the document it is building (which the caller frees once the
// parse is done), whether the text was well formed, whether it was stopped before its end.
void SetPrivate(xmlParserCtxtPtr parser, void* data);
void* PrivateOf(xmlParserCtxtPtr parser);
xmlDocPtr DocumentOf(xmlParserCtxtPtr parser);
bool IsWellFormed(xmlParserCtxtPtr parser);
// The offset in the text's own bytes where the parser stands (xmlByteConsumed, which later
// releases keep but mark as going); -1 when it cannot tell.
long BytesConsumed(xmlParserCtxtPtr parser);
bool IsStopped(xmlParserCtxtPtr parser);

// Whether the parser reads an internal entity's content, where the text refers to the entity, on
// the document's own parser (libxml2 from 2.12 on), not on a parser of its own.
bool ParsesEntitiesInPlace();

// xmlInitParser, the Windows-1252 handler, no loading from outside the text; once per program.
void InitLibxml();

// The second argument of xmlStructuredErrorFunc: xmlErrorPtr up to libxml2 2.11, const xmlError*
// from 2.12.
template <typename F>
struct ErrorArgument;
template <typename R, typename A, typename B>
struct ErrorArgument<R (*)(A, B)> {
  using type = B;
};
using XmlErrorArg = ErrorArgument<xmlStructuredErrorFunc>::type;

// Keeps libxml2's messages that bypass the parser's handler (the encoders' ones) off stderr
// while a document is parsed or written; an out-of-memory report among them is kept. libxml2
// keeps these handlers per thread.
class QuietErrors {
 public:
  explicit QuietErrors(bool* out_of_memory = nullptr);
  ~QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  xmlGenericErrorFunc func_;
  void* context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

struct ParseErrors {
  // The first fatal error explains the failure; the first lesser one is kept for a failure that
  // has none.
  bool have_fatal = false;
  bool have_other = false;
  std::string fatal_reason, other_reason;
  int fatal_line = 0, other_line = 0;
  int fatal_column = 0, other_column = 0;
  // The encoding the parser read the text in when the error came (empty: UTF-8).
  std::string fatal_encoding, other_encoding;
  bool out_of_memory = false;

  // Notes error, met while the parser read the text in encoding.
  void Collect(XmlErrorArg error, const std::string& encoding);
};

// The encoding a parser reads text in: once it has read the declaration (declaration_read), the
// one that names; before, or when it names none, the one the text's first bytes show; empty for
// UTF-8.
std::string ReadingEncoding(std::string_view text, bool declaration_read);

// The message of a text that does not parse: the reason, "Line: N" and the start of that line.
std::string ParseErrorMessage(const ParseErrors& errors, std::string_view text);
// The same as the error to throw, with the place the parser stopped at.
XmlParseError ParseErrorOf(const ParseErrors& errors, std::string_view text);

// A byte the text's decoder refuses is a parse error where it stands. libxml2 decodes ahead of
// where it parses, and used to stop at such a byte with the reason of a text cut short (2.9), or
// not at all after the root, or at a line before it (2.14); so the parser is handed the text up
// to that byte only, and what it says of it counts where it lies before the byte.
// The offset of the first such byte in a text in an encoding whose decoder may refuse one (not
// UTF-8, which the parser checks where it reads, nor ISO-8859-1, all of whose bytes are
// characters, nor one that does not keep ASCII as it is); npos when there is none.
std::size_t FirstUndecodableByte(std::string_view text);
// Whether the parser's first fault lies before the byte at offset at.
bool FaultBefore(const ParseErrors& errors, std::string_view text, std::size_t at);
// The error of the byte at offset at: the bytes from it, its line and the start of that line.
XmlParseError EncodingErrorAt(std::string_view text, std::size_t at);

// A message in that form: reason (in UTF-8), "Line: " line, and the start of that line of text,
// read in encoding (UTF-8 when empty).
std::string NoteForm(std::string_view reason, int line, std::string_view text,
                     const std::string& encoding);

// The line (from 1) that the byte at offset of text is on, lines split as the parser splits them.
int LineAt(std::string_view text, std::size_t offset);

}  // namespace velmora::xml_detail
