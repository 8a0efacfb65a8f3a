#include "project/xml_libxml.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/cp1252.h"
#include "core/text.h"
#include "project/xml_cp1252.h"
#include "project/xml_document.h"

namespace velmora {
namespace xml_detail {
namespace {

constexpr std::size_t kSourceExcerpt = 40;
// The pieces a decoder is handed at a time in the search for a byte that does not decode.
constexpr std::size_t kDecodedPiece = std::size_t{1} << 16;

// Nothing outside the text is ever read, whatever the document asks for.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

void IgnoreGenericError(void*, const char*, ...) {}

void NoteOutOfMemory(void* out_of_memory, XmlErrorArg error) {
  if (out_of_memory != nullptr && error != nullptr && error->code == XML_ERR_NO_MEMORY) {
    *static_cast<bool*>(out_of_memory) = true;
  }
}

// The first count characters of a UTF-8 text (all of it when it is shorter); false when a byte
// among them is not valid UTF-8.
bool Utf8Prefix(std::string_view text, std::size_t count, std::string_view* prefix) {
  uint32_t cp = 0;
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const std::size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  *prefix = text.substr(0, i);
  return true;
}

// text in encoding as UTF-8; false when it does not convert whole.
bool ConvertToUtf8(std::string_view text, const std::string& encoding, std::string* utf8) {
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) return false;
  xmlBufferPtr in = xmlBufferCreateSize(text.size() + 1);
  xmlBufferPtr out = xmlBufferCreateSize(4 * text.size() + 16);
  bool whole = false;
  if (in != nullptr && out != nullptr &&
      xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(text.data()),
                   static_cast<int>(text.size())) == 0) {
    whole = xmlCharEncInFunc(handler, out, in) >= 0 && xmlBufferLength(in) == 0;
    if (whole) {
      utf8->assign(reinterpret_cast<const char*>(xmlBufferContent(out)),
                   static_cast<std::size_t>(xmlBufferLength(out)));
    }
  }
  if (in != nullptr) xmlBufferFree(in);
  if (out != nullptr) xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return whole;
}

// Whether encoding keeps ASCII as it is (UTF-16, UTF-32, EBCDIC and UTF-7 do not).
bool KeepsAscii(const std::string& encoding) {
  std::string probe;
  for (char c = ' '; c <= '~'; ++c) probe += c;
  std::string probed;
  return ConvertToUtf8(probe, encoding, &probed) && probed == probe;
}

// Whether the parser checks encoding itself where it reads (UTF-8), or every byte is a
// character in it (ISO-8859-1), under any of their names.
bool NeedsNoDecoderCheck(const std::string& encoding) {
  const char* alias = xmlGetEncodingAlias(encoding.c_str());
  const xmlCharEncoding known = xmlParseCharEncoding(alias != nullptr ? alias : encoding.c_str());
  return known == XML_CHAR_ENCODING_UTF8 || known == XML_CHAR_ENCODING_8859_1;
}

// The offset of the first byte of text that does not decode in encoding (libxml2's own decoder
// for it), taken a piece at a time; npos when all of it does, or the decoder cannot be had.
std::size_t FirstUndecodable(std::string_view text, const std::string& encoding) {
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) return std::string_view::npos;
  constexpr std::size_t kPiece = kDecodedPiece;
  xmlBufferPtr in = xmlBufferCreateSize(kPiece + 16);
  xmlBufferPtr out = xmlBufferCreateSize(4 * kPiece + 64);
  std::size_t found = std::string_view::npos;
  std::size_t fed = 0;  // bytes of text handed to in so far
  while (in != nullptr && out != nullptr && fed < text.size()) {
    const std::size_t piece = std::min(kPiece, text.size() - fed);
    if (xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(text.data() + fed),
                     static_cast<int>(piece)) != 0) {
      break;
    }
    fed += piece;
    const int ret = xmlCharEncInFunc(handler, out, in);
    xmlBufferEmpty(out);
    if (ret == -2 || (ret < 0 && ret != -3 && xmlBufferLength(in) != 0)) {
      found = fed - static_cast<std::size_t>(xmlBufferLength(in));
      break;
    }
  }
  // What is left at the end is a character cut short.
  if (found == std::string_view::npos && in != nullptr && fed == text.size() &&
      xmlBufferLength(in) != 0) {
    found = text.size() - static_cast<std::size_t>(xmlBufferLength(in));
  }
  if (in != nullptr) xmlBufferFree(in);
  if (out != nullptr) xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return found;
}

// The start of a line in encoding, at least its first count characters where it has them, as
// UTF-8; false when it does not decode, or encoding is not one to decode it in. Only the start is
// converted, however long the line: no encoding takes more than four bytes a character, and a start
// cut inside a character is tried again a byte shorter.
bool DecodeStartToUtf8(std::string_view line, const std::string& encoding, std::size_t count,
                       std::string* utf8) {
  if (encoding.empty() || SameText(encoding, "UTF-8")) {
    std::string_view prefix;
    if (!Utf8Prefix(line, count, &prefix)) return false;
    utf8->assign(prefix);
    return true;
  }
  // A line is taken as its characters only in an encoding that keeps ASCII as it is: in one
  // that does not (EBCDIC, UCS-2, UTF-7), the line where the parser stopped is most often still
  // the declaration, in ASCII, or was split inside a character.
  if (!KeepsAscii(encoding)) return false;
  const std::size_t most = 4 * count + 4;
  if (line.size() <= most) return ConvertToUtf8(line, encoding, utf8);
  for (std::size_t cut = 0; cut < 4; ++cut) {
    if (ConvertToUtf8(line.substr(0, most - cut), encoding, utf8)) return true;
  }
  return false;
}

// The reason on one line, in the program's own code page.
std::string OneLineReason(std::string_view reason) {
  std::string line = Utf8ToCp1252(reason);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// At least as much of a line as its message shows: DecodeStartToUtf8 reads at most 4 bytes a
// character and 4 more.
constexpr std::size_t kLineStart = 4 * kSourceExcerpt + 64;

}  // namespace

std::string_view SourceLine(std::string_view text, int n) {
  if (n < 1) return {};
  std::size_t pos = 0;
  for (int line = 1; line < n; ++line) {
    const std::size_t brk = text.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) return {};
    pos = brk + 1;
    if (text[brk] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  const std::size_t end = text.find_first_of("\r\n", pos);
  return text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

LineOf LinesOf(std::string_view text) {
  return
      [text](int n, std::size_t most) { return std::string(SourceLine(text, n).substr(0, most)); };
}

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    RegisterCp1252Encoding();
    xmlSetExternalEntityLoader(&RefuseExternalEntity);
  });
}

QuietErrors::QuietErrors(bool* out_of_memory)
    : func_(xmlGenericError),
      context_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structured_context_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
  xmlSetStructuredErrorFunc(out_of_memory, &NoteOutOfMemory);
}

QuietErrors::~QuietErrors() {
  xmlSetGenericErrorFunc(context_, func_);
  xmlSetStructuredErrorFunc(structured_context_, structured_);
}

void ParseErrors::Collect(XmlErrorArg error, const std::string& encoding) {
  if (error == nullptr) return;
  if (error->code == XML_ERR_NO_MEMORY) out_of_memory = true;
  const char* message = error->message != nullptr ? error->message : "Unknown error";
  if (error->level == XML_ERR_FATAL && !have_fatal) {
    have_fatal = true;
    fatal_reason = message;
    fatal_line = error->line;
    fatal_column = error->int2;
    fatal_encoding = encoding;
  } else if (error->level == XML_ERR_ERROR && !have_other) {
    have_other = true;
    other_reason = message;
    other_line = error->line;
    other_column = error->int2;
    other_encoding = encoding;
  }
}

// --- What differs between libxml2's releases ----------------------------------------------------

int ParseOptions() {
  // libxml2's own bounds (ten million bytes at once, 50,000 letters a name, 256 levels of
  // elements) refuse valid maps; the document layer keeps bounds of its own.
#if LIBXML_VERSION >= 21200
  // XML_PARSE_NOERROR would keep the errors from the parser's handler too: the handler alone keeps
  // them quiet.
  return XML_PARSE_NONET | XML_PARSE_HUGE;
#else
  return XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
#endif
}

// Before 2.12 (2.14 for some) a parser's state has no functions to ask for it: the fields are
// its public face.
void SetPrivate(xmlParserCtxtPtr parser, void* data) {
#if LIBXML_VERSION >= 21400
  xmlCtxtSetPrivate(parser, data);
#else
  parser->_private = data;
#endif
}

void* PrivateOf(xmlParserCtxtPtr parser) {
#if LIBXML_VERSION >= 21400
  return xmlCtxtGetPrivate(parser);
#else
  return parser->_private;
#endif
}

// (xmlCtxtGetDocument hands the document over, to be called once the parse is done.)
xmlDocPtr DocumentOf(xmlParserCtxtPtr parser) {
  return parser->myDoc;
}

bool IsWellFormed(xmlParserCtxtPtr parser) {
#if LIBXML_VERSION >= 21400
  return (xmlCtxtGetStatus(parser) & XML_STATUS_NOT_WELL_FORMED) == 0;
#else
  return parser->wellFormed != 0;
#endif
}

long BytesConsumed(xmlParserCtxtPtr parser) {
#if LIBXML_VERSION >= 21400
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  return xmlByteConsumed(parser);
#if LIBXML_VERSION >= 21400
#pragma GCC diagnostic pop
#endif
}

bool IsStopped(xmlParserCtxtPtr parser) {
#if LIBXML_VERSION >= 21400
  return xmlCtxtIsStopped(parser) != 0;
#else
  return parser->disableSAX != 0;
#endif
}

bool ParsesEntitiesInPlace() {
  return LIBXML_VERSION >= 21200;
}

namespace {

// The encoding the declaration that opens text names, as written; empty when there is none (or
// the text's first bytes are not ASCII: the parser then goes by them).
std::string DeclaredEncoding(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !IsBlankByte(text[5])) return {};
  const std::size_t end = text.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = text.substr(0, end);
  for (std::size_t at = decl.find("encoding"); at != std::string_view::npos;
       at = decl.find("encoding", at + 1)) {
    if (!IsBlankByte(static_cast<unsigned char>(decl[at - 1]))) continue;
    std::size_t i = at + 8;
    while (i < decl.size() && IsBlankByte(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && IsBlankByte(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    const std::size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos) return {};
    return std::string(decl.substr(i + 1, close - i - 1));
  }
  return {};
}

}  // namespace

std::string ReadingEncoding(std::string_view text, bool declaration_read) {
  if (declaration_read) {
    std::string declared = DeclaredEncoding(text);
    if (!declared.empty()) return declared;
  }
  const int head = text.size() < 4 ? static_cast<int>(text.size()) : 4;
  const xmlCharEncoding detected =
      xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(text.data()), head);
  if (detected == XML_CHAR_ENCODING_NONE || detected == XML_CHAR_ENCODING_UTF8) return {};
  const char* name = xmlGetCharEncodingName(detected);
  return name == nullptr ? std::string() : std::string(name);
}

std::size_t FirstUndecodableByte(std::string_view text) {
  const std::string encoding = ReadingEncoding(text, true);
  if (encoding.empty() || NeedsNoDecoderCheck(encoding)) return std::string_view::npos;
  const char* alias = xmlGetEncodingAlias(encoding.c_str());
  if (SameText(alias != nullptr ? alias : encoding, "WINDOWS-1252")) {
    return FirstUnassignedCp1252Byte(text);
  }
  const QuietErrors quiet;
  if (!KeepsAscii(encoding)) return std::string_view::npos;
  return FirstUndecodable(text, encoding);
}

bool FaultBefore(const ParseErrors& errors, std::string_view text, std::size_t at) {
  if (!errors.have_fatal) return false;
  const int line = LineAt(text, at);
  if (errors.fatal_line != line) return errors.fatal_line < line;
  std::size_t start = at;
  while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
  // The parser counts columns in characters.
  std::string before;
  std::size_t characters = at - start;
  const std::string encoding = ReadingEncoding(text, true);
  if (ConvertToUtf8(text.substr(start, at - start), encoding, &before)) {
    characters = 0;
    for (const char c : before) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return errors.fatal_column < static_cast<int>(characters) + 1;
}

XmlParseError EncodingErrorAt(std::string_view text, std::size_t at) {
  const std::string encoding = ReadingEncoding(text, true);
  std::string bytes;
  for (std::size_t k = at; k < text.size() && k < at + 4; ++k) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02X", static_cast<unsigned char>(text[k]));
    bytes += hex;
  }
  const int line = LineAt(text, at);
  std::size_t start = at;
  while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
  return XmlParseError(
      NoteForm("The text holds bytes that are no character in " + encoding + ":" + bytes, line,
               text, encoding),
      line, static_cast<int>(at - start) + 1);
}

XmlParseError ParseErrorOf(const ParseErrors& errors, std::string_view text) {
  return ParseErrorOf(errors, LinesOf(text));
}

std::string ParseErrorMessage(const ParseErrors& errors, std::string_view text) {
  return ParseErrorMessage(errors, LinesOf(text));
}

XmlParseError ParseErrorOf(const ParseErrors& errors, const LineOf& lines) {
  const int line = errors.have_fatal   ? errors.fatal_line
                   : errors.have_other ? errors.other_line
                                       : 0;
  const int column = errors.have_fatal   ? errors.fatal_column
                     : errors.have_other ? errors.other_column
                                         : 0;
  return XmlParseError(ParseErrorMessage(errors, lines), line, column);
}

std::string ParseErrorMessage(const ParseErrors& errors, const LineOf& lines) {
  std::string reason = "The text could not be parsed.";
  int line = 0;
  std::string encoding;
  if (errors.have_fatal) {
    reason = errors.fatal_reason;
    line = errors.fatal_line;
    encoding = errors.fatal_encoding;
  } else if (errors.have_other) {
    reason = errors.other_reason;
    line = errors.other_line;
    encoding = errors.other_encoding;
  }
  return NoteForm(reason, line, lines, encoding);
}

std::string NoteForm(std::string_view reason, int line, std::string_view text,
                     const std::string& encoding) {
  return NoteForm(reason, line, LinesOf(text), encoding);
}

std::string NoteForm(std::string_view reason, int line, const LineOf& lines,
                     const std::string& encoding) {
  return OneLineReason(reason) + "\nLine: " + std::to_string(line) + "\n" +
         ParseErrorSource(lines(line, kLineStart), encoding);
}

UndecodableScan::UndecodableScan(std::string_view start) {
  const std::string encoding = ReadingEncoding(start, true);
  if (encoding.empty() || NeedsNoDecoderCheck(encoding)) return;
  const char* alias = xmlGetEncodingAlias(encoding.c_str());
  if (SameText(alias != nullptr ? alias : encoding, "WINDOWS-1252")) {
    way_ = Way::Cp1252;
    return;
  }
  const QuietErrors quiet;
  if (!KeepsAscii(encoding)) return;
  handler_ = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler_ == nullptr) return;
  in_ = xmlBufferCreateSize(kDecodedPiece + 16);
  out_ = xmlBufferCreateSize(4 * kDecodedPiece + 64);
  if (in_ != nullptr && out_ != nullptr) way_ = Way::Decoder;
}

UndecodableScan::~UndecodableScan() {
  if (in_ != nullptr) xmlBufferFree(in_);
  if (out_ != nullptr) xmlBufferFree(out_);
  if (handler_ != nullptr) xmlCharEncCloseFunc(handler_);
}

std::size_t UndecodableScan::Scan(std::string_view piece) {
  if (way_ == Way::Cp1252) {
    const std::size_t found = FirstUnassignedCp1252Byte(piece);
    scanned_ += piece.size();
    return found == std::string_view::npos ? found : scanned_ - piece.size() + found;
  }
  if (way_ != Way::Decoder) return std::string_view::npos;
  const QuietErrors quiet;
  for (std::size_t at = 0; at < piece.size();) {
    const std::size_t size = std::min(kDecodedPiece, piece.size() - at);
    if (xmlBufferAdd(in_, reinterpret_cast<const xmlChar*>(piece.data() + at),
                     static_cast<int>(size)) != 0) {
      way_ = Way::None;
      return std::string_view::npos;
    }
    at += size;
    scanned_ += size;
    const int ret = xmlCharEncInFunc(handler_, out_, in_);
    xmlBufferEmpty(out_);
    if (ret == -2 || (ret < 0 && ret != -3 && xmlBufferLength(in_) != 0)) {
      way_ = Way::None;
      return scanned_ - static_cast<std::size_t>(xmlBufferLength(in_));
    }
  }
  return std::string_view::npos;
}

std::size_t UndecodableScan::Waiting() const {
  return way_ == Way::Decoder ? static_cast<std::size_t>(xmlBufferLength(in_)) : 0;
}

std::size_t UndecodableScan::End() const {
  return Waiting() != 0 ? scanned_ - Waiting() : std::string_view::npos;
}

bool FaultBefore(const ParseErrors& errors, const UndecodableByte& byte, const LineOf& lines,
                 const std::string& encoding) {
  if (!errors.have_fatal) return false;
  if (errors.fatal_line != byte.line) return errors.fatal_line < byte.line;
  // The parser counts columns in characters.
  std::string before;
  std::size_t characters = byte.column_bytes;
  if (ConvertToUtf8(lines(byte.line, byte.column_bytes), encoding, &before)) {
    characters = 0;
    for (const char c : before) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return errors.fatal_column < static_cast<int>(characters) + 1;
}

XmlParseError EncodingErrorAt(const UndecodableByte& byte, const LineOf& lines,
                              const std::string& encoding) {
  std::string bytes;
  for (const char c : byte.bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02X", static_cast<unsigned char>(c));
    bytes += hex;
  }
  return XmlParseError(
      NoteForm("The text holds bytes that are no character in " + encoding + ":" + bytes, byte.line,
               lines, encoding),
      byte.line, static_cast<int>(byte.column_bytes) + 1);
}

int LineAt(std::string_view text, std::size_t offset) {
  int line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

}  // namespace xml_detail

void PrepareXmlParser() {
  xml_detail::InitLibxml();
}

std::string ParseErrorSource(std::string_view line, const std::string& encoding) {
  xml_detail::InitLibxml();
  std::string utf8;
  bool decoded = false;
  {
    xml_detail::QuietErrors quiet;
    decoded = xml_detail::DecodeStartToUtf8(line, encoding, xml_detail::kSourceExcerpt, &utf8);
  }
  if (!decoded) return std::string(line.substr(0, xml_detail::kSourceExcerpt));
  return Utf8ToCp1252(utf8).substr(0, xml_detail::kSourceExcerpt);
}

}  // namespace velmora
