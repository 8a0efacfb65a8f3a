#include "project/xml_libxml.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/byte_buffer.h"
#include "core/cp1252.h"
#include "core/text.h"
#include "platform/memory.h"
#include "project/xml_cp1252.h"
#include "project/xml_document.h"

namespace velmora {
namespace xml_detail {
namespace {

constexpr std::size_t kSourceExcerpt = 40;

// Nothing outside the text is ever read, whatever the document asks for.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

void IgnoreGenericError(void*, const char*, ...) {}

// libxml2's memory. Its big buffers, the copy of a text it parses and that text decoded, come
// from BigBlocks: in a batch these are often blocks an earlier stage or file gave back, and a new
// one has its pages faulted in on several threads, as far as the text being parsed needs. The
// rest comes from the C library as before. What libxml2 had from the C library before these
// functions were set up is recognised as such, so the order of setting up does not matter.
struct BigAllocations {
  std::mutex mutex;
  std::vector<BigBlocks::Block> live;
  std::atomic<std::size_t> count{0};
};

// Never destroyed: libxml2 may free a buffer while the program ends.
BigAllocations& Bigs() {
  static BigAllocations* const bigs = new BigAllocations;
  return *bigs;
}

// How much of a new big buffer is faulted in ahead, while this thread parses a text.
thread_local std::size_t warm_bytes = 0;
thread_local unsigned warm_threads = 0;

void* AllocateBig(std::size_t size) {
  BigBlocks::Block block;
  try {
    block = BigBlocks::Take(size, std::min(size, warm_bytes), warm_threads);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  BigAllocations& bigs = Bigs();
  try {
    const std::lock_guard<std::mutex> lock(bigs.mutex);
    bigs.live.push_back(block);
    bigs.count.fetch_add(1, std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    BigBlocks::GiveBack(block);
    return nullptr;
  }
  return block.data;
}

// The big block at data, taken off the list when forget; false when data is not one.
bool FindBig(void* data, bool forget, BigBlocks::Block* found) {
  BigAllocations& bigs = Bigs();
  if (bigs.count.load(std::memory_order_relaxed) == 0) return false;
  const std::lock_guard<std::mutex> lock(bigs.mutex);
  for (std::size_t k = 0; k < bigs.live.size(); ++k) {
    if (bigs.live[k].data != data) continue;
    *found = bigs.live[k];
    if (forget) {
      bigs.live[k] = bigs.live.back();
      bigs.live.pop_back();
      bigs.count.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
  }
  return false;
}

void* LibxmlMalloc(std::size_t size) {
  return size >= ByteBuffer::kBigSize ? AllocateBig(size) : std::malloc(size);
}

void LibxmlFree(void* data) {
  if (data == nullptr) return;
  BigBlocks::Block block;
  if (FindBig(data, true, &block)) {
    BigBlocks::GiveBack(block);
  } else {
    std::free(data);
  }
}

void* LibxmlRealloc(void* data, std::size_t size) {
  if (data == nullptr) return LibxmlMalloc(size);
  BigBlocks::Block block;
  std::size_t old_size;
  if (FindBig(data, false, &block)) {
    if (size <= block.size) return data;
    old_size = block.size;
  } else if (size < ByteBuffer::kBigSize) {
    return std::realloc(data, size);
  } else {
    old_size = platform::UsableSize(data);
  }
  void* const grown = AllocateBig(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, data, std::min(old_size, size));
  LibxmlFree(data);
  return grown;
}

char* LibxmlStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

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
  std::string probe;
  for (char c = ' '; c <= '~'; ++c) probe += c;
  std::string probed;
  if (!ConvertToUtf8(probe, encoding, &probed) || probed != probe) return false;
  const std::size_t most = 4 * count + 4;
  if (line.size() <= most) return ConvertToUtf8(line, encoding, utf8);
  for (std::size_t cut = 0; cut < 4; ++cut) {
    if (ConvertToUtf8(line.substr(0, most - cut), encoding, utf8)) return true;
  }
  return false;
}

// Line n (from 1) of text, split where the parser counts lines.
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

// The reason on one line, in the program's own code page.
std::string OneLineReason(std::string_view reason) {
  std::string line = Utf8ToCp1252(reason);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlMemSetup(&LibxmlFree, &LibxmlMalloc, &LibxmlRealloc, &LibxmlStrdup);
    xmlInitParser();
    RegisterCp1252Encoding();
    xmlSetExternalEntityLoader(&RefuseExternalEntity);
  });
}

WarmParse::WarmParse(std::size_t text_size, unsigned threads)
    : before_(warm_bytes), threads_before_(warm_threads) {
  warm_bytes = text_size + text_size / 8;
  warm_threads = threads;
}

WarmParse::~WarmParse() {
  warm_bytes = before_;
  warm_threads = threads_before_;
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

void ParseErrors::Collect(xmlParserCtxtPtr parser, XmlErrorArg error, std::string_view text) {
  if (error == nullptr) return;
  if (error->code == XML_ERR_NO_MEMORY) out_of_memory = true;
  const char* message = error->message != nullptr ? error->message : "Unknown error";
  if (error->level == XML_ERR_FATAL && !have_fatal) {
    have_fatal = true;
    fatal_reason = message;
    fatal_line = error->line;
    fatal_column = error->int2;
    fatal_encoding = ReadingEncoding(parser, text);
  } else if (error->level == XML_ERR_ERROR && !have_other) {
    have_other = true;
    other_reason = message;
    other_line = error->line;
    other_column = error->int2;
    other_encoding = ReadingEncoding(parser, text);
  }
}

std::string ReadingEncoding(xmlParserCtxtPtr parser, std::string_view text) {
  const xmlParserInputPtr input = parser == nullptr ? nullptr : parser->input;
  if (input == nullptr || input->buf == nullptr || input->buf->encoder == nullptr) return {};
#if LIBXML_VERSION < 21400
  (void)text;
  const char* name = input->buf->encoder->name;
  return name == nullptr ? std::string() : std::string(name);
#else
  // The handler no longer tells its name: it is the one the declaration named, or, before the
  // parser has read that, the one the first bytes showed.
  if (const xmlChar* declared = xmlCtxtGetDeclaredEncoding(parser)) {
    return reinterpret_cast<const char*>(declared);
  }
  const int head = text.size() < 4 ? static_cast<int>(text.size()) : 4;
  const xmlCharEncoding detected =
      xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(text.data()), head);
  const char* name =
      detected == XML_CHAR_ENCODING_NONE ? nullptr : xmlGetCharEncodingName(detected);
  return name == nullptr ? std::string() : std::string(name);
#endif
}

XmlParseError ParseErrorOf(const ParseErrors& errors, std::string_view text) {
  const int line = errors.have_fatal   ? errors.fatal_line
                   : errors.have_other ? errors.other_line
                                       : 0;
  const int column = errors.have_fatal   ? errors.fatal_column
                     : errors.have_other ? errors.other_column
                                         : 0;
  return XmlParseError(ParseErrorMessage(errors, text), line, column);
}

std::string ParseErrorMessage(const ParseErrors& errors, std::string_view text) {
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
  return NoteForm(reason, line, text, encoding);
}

std::string NoteForm(std::string_view reason, int line, std::string_view text,
                     const std::string& encoding) {
  return OneLineReason(reason) + "\nLine: " + std::to_string(line) + "\n" +
         ParseErrorSource(SourceLine(text, line), encoding);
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
