#pragma once
// What the document layer needs from libxml2 beyond its parser and writer calls: setting it up
// once, keeping its messages off stderr, the error handler's argument (whose type differs between
// libxml2 releases), the encoding a parser reads in, and the parse error message.

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

#include "core/byte_buffer.h"
#include "project/xml_document.h"

namespace velmora::xml_detail {

// White space as XML has it: space, tab, CR and LF.
inline bool IsBlankByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// No network, no DTD loading, no entity substitution, no validation; whitespace-only text is
// dropped; errors reach the parser's handler, never stderr. From libxml2 2.12 on,
// XML_PARSE_NOERROR keeps them from the handler too: the handler alone then keeps them quiet.
#if LIBXML_VERSION >= 21200
constexpr int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
#else
constexpr int kParseOptions =
    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
#endif

// xmlInitParser, the Windows-1252 handler, no loading from outside the text, libxml2's big
// buffers from BigBlocks; once per program.
void InitLibxml();

// While a text of text_size bytes is parsed on this thread, libxml2's new big buffers (its copy
// of the text, the text decoded) are faulted in ahead on several threads (at most threads, 0: one
// per CPU), as far as such a text needs.
class WarmParse {
 public:
  WarmParse(std::size_t text_size, unsigned threads);
  ~WarmParse();
  WarmParse(const WarmParse&) = delete;
  WarmParse& operator=(const WarmParse&) = delete;

 private:
  std::size_t before_;
  unsigned threads_before_;
};

// A text whose declaration names ISO-8859-1 or Windows-1252 (by "WINDOWS-1252", "CP1252" or
// "MS-ANSI"), decoded to UTF-8 on every core, with the name as the declaration writes it. libxml2
// would decode it on one thread, into a buffer of its own beside its copy of the text. False for
// any other text (another encoding, no declaration, a declaration that does not open the text
// with its version and encoding in plain ASCII, a byte without a character): libxml2 then
// decodes it as it reads. The decoded text goes into the memory of *spare (a buffer given up,
// whose pages are in use already) where that holds it; *spare is given up then, and left as it
// is for a text not decoded. Throws std::bad_alloc.
struct DecodedText {
  ByteBuffer utf8;
  std::string declared;
};
bool DecodeAhead(std::string_view text, DecodedText* decoded, ByteBuffer* spare = nullptr,
                 unsigned threads = 0);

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

  // Notes error, met by parser while it read text.
  void Collect(xmlParserCtxtPtr parser, XmlErrorArg error, std::string_view text);
};

// The encoding parser converts text from at the moment; empty while it reads UTF-8.
std::string ReadingEncoding(xmlParserCtxtPtr parser, std::string_view text);

// The message of a text that does not parse: the reason, "Line: N" and the start of that line.
std::string ParseErrorMessage(const ParseErrors& errors, std::string_view text);
// The same as the error to throw, with the place the parser stopped at.
XmlParseError ParseErrorOf(const ParseErrors& errors, std::string_view text);

// A message in that form: reason (in UTF-8), "Line: " line, and the start of that line of text,
// read in encoding (UTF-8 when empty).
std::string NoteForm(std::string_view reason, int line, std::string_view text,
                     const std::string& encoding);

// The line (from 1) that the byte at offset of text is on, lines split as the parser splits them.
int LineAt(std::string_view text, std::size_t offset);

}  // namespace velmora::xml_detail
