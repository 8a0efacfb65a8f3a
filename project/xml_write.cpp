#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/cp1252.h"
#include "core/text.h"
#include "platform/thread_pool.h"
#include "project/xml_document.h"
#include "project/xml_libxml.h"
#include "project/xml_tree.h"

namespace velmora {

namespace xml_detail {
struct NodeAccess {
  static XmlNode Make(Tree* tree, uint32_t index) { return XmlNode(tree, index); }
};
}  // namespace xml_detail

namespace {

using xml_detail::Attribute;
using xml_detail::Extra;
using xml_detail::Kind;
using xml_detail::kNone;
using xml_detail::NamespaceDecl;
using xml_detail::Node;
using xml_detail::Tree;

// Encodings whose code units are 16 or 32 bits wide; such documents are written as UTF-8.
bool IsWideEncoding(std::string_view name) {
  // "UNICODE-1-1-UTF-7" is UTF-7, not UCS-2.
  for (const char* narrow : {"UTF-7", "UTF7", "UTF-8", "UTF8"}) {
    if (FindText(name, narrow) != std::string_view::npos) return false;
  }
  static const char* const kWide[] = {
      "UTF-16", "UTF16", "UTF-32",  "UTF32",           "UCS-2",          "UCS2",
      "UCS-4",  "UCS4",  "UNICODE", "ISO-10646-UCS-2", "ISO-10646-UCS-4"};
  for (const char* wide : kWide) {
    const std::string_view w(wide);
    if (name.size() >= w.size() && SameText(name.substr(0, w.size()), w)) return true;
  }
  return SameText(name, "CSUNICODE") || SameText(name, "CSUCS4");
}

struct SinkContext {
  const std::function<void(std::string_view)>* sink;
  std::exception_ptr failure;
  bool discard = false;  // writing was given up: nothing more reaches the sink
};

constexpr std::size_t kCacheLine = 128;

int WriteToSink(void* context, const char* bytes, int length) {
  auto* sink = static_cast<SinkContext*>(context);
  if (sink->discard || sink->failure) return length;
  try {
    (*sink->sink)(std::string_view(bytes, static_cast<std::size_t>(length)));
    return length;
  } catch (...) {  // libxml2's callback: nothing may unwind through C; raised after the write
    sink->failure = std::current_exception();
    return -1;
  }
}

// The document is written in UTF-8 into a buffer that goes on, full, either straight to the sink
// or through libxml2's encoder for the declared encoding (which writes "&#N;" for a character
// the encoding lacks). It may be written on a thread of its own while the parser works on
// another: it shares no cache line with anything else.
class alignas(kCacheLine) Output {
 public:
  Output(const std::function<void(std::string_view)>& sink, const std::string& encoding)
      : sink_{&sink, nullptr, false}, encoding_(encoding) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr) {
      throw std::runtime_error("Cannot write a document in the encoding " + encoding + ".");
    }
    // libxml2's UTF-8 encoder copies its input.
    if (handler == xmlFindCharEncodingHandler("UTF-8")) {
      xmlCharEncCloseFunc(handler);
    } else {
      latin1_ = handler == xmlFindCharEncodingHandler("ISO-8859-1");
      encoder_ = xmlOutputBufferCreateIO(&WriteToSink, nullptr, &sink_, handler);
      if (encoder_ == nullptr) {
        xmlCharEncCloseFunc(handler);
        throw std::bad_alloc();
      }
    }
    buffer_.reserve(kChunk + 64);
  }
  ~Output() {
    if (encoder_ == nullptr) return;
    sink_.discard = true;
    xmlOutputBufferClose(encoder_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kChunk) Flush();
    if (bytes.size() > kChunk) {
      Send(bytes);
    } else {
      buffer_.append(bytes);
    }
  }
  void Put(char c) {
    if (buffer_.size() >= kChunk) Flush();
    buffer_ += c;
  }

  void Finish() {
    Flush();
    if (encoder_ == nullptr) return;
    const int result = xmlOutputBufferClose(encoder_);
    encoder_ = nullptr;
    if (sink_.failure) std::rethrow_exception(sink_.failure);
    if (result < 0) Fail();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  void Flush() {
    if (buffer_.empty()) return;
    Send(buffer_);
    buffer_.clear();
  }
  void Send(std::string_view bytes) {
    if (encoder_ == nullptr) {
      (*sink_.sink)(bytes);
      return;
    }
    if (latin1_ && ToLatin1(bytes, &encoded_)) {
      // What went to the encoder before goes on first.
      if (in_encoder_ && xmlOutputBufferFlush(encoder_) < 0) Fail();
      if (sink_.failure) std::rethrow_exception(sink_.failure);
      in_encoder_ = false;
      (*sink_.sink)(encoded_);
      return;
    }
    in_encoder_ = true;
    while (!bytes.empty()) {
      const std::size_t piece = bytes.size() < kChunk ? bytes.size() : kChunk;
      const int written = xmlOutputBufferWrite(encoder_, static_cast<int>(piece), bytes.data());
      if (sink_.failure) std::rethrow_exception(sink_.failure);
      if (written < 0) Fail();
      bytes.remove_prefix(piece);
    }
  }
  [[noreturn]] void Fail() const {
    throw std::runtime_error("Cannot write the document in the encoding " + encoding_ + ".");
  }

  // Bytes in UTF-8 as ISO-8859-1, the way libxml2's encoder writes them, when each character is
  // one of the encoding's (a byte below 0x80, or two bytes for U+0080 to U+00FF) and the last is
  // whole; false, with *out unspecified, for anything else, which is left to libxml2.
  static bool ToLatin1(std::string_view bytes, std::string* out) {
    out->resize(bytes.size());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = in + bytes.size();
    char* to = &(*out)[0];
    while (in < end) {
      // Runs of ASCII are copied eight bytes at a time.
      uint64_t word;
      if (end - in >= 8 && (std::memcpy(&word, in, 8), (word & 0x8080808080808080ull) == 0)) {
        std::memcpy(to, in, 8);
        in += 8;
        to += 8;
        continue;
      }
      const unsigned char c = *in;
      if (c < 0x80) {
        *to++ = static_cast<char>(c);
        ++in;
        continue;
      }
      if ((c != 0xC2 && c != 0xC3) || end - in < 2 || (in[1] & 0xC0) != 0x80) return false;
      *to++ = static_cast<char>(((c & 0x03) << 6) | (in[1] & 0x3F));
      in += 2;
    }
    out->resize(static_cast<std::size_t>(to - out->data()));
    return true;
  }

  SinkContext sink_;
  std::string encoding_;
  xmlOutputBufferPtr encoder_ = nullptr;
  bool latin1_ = false;      // the encoding is libxml2's own ISO-8859-1
  bool in_encoder_ = false;  // bytes were handed to the encoder since it was last flushed
  std::string buffer_;
  std::string encoded_;
};

// A part of the document written on another thread, in UTF-8, to be put out in its turn.
class PartOutput {
 public:
  explicit PartOutput(std::string* text) : text_(text) {}
  void Put(std::string_view bytes) { text_->append(bytes); }
  void Put(char c) { *text_ += c; }

 private:
  std::string* text_;
};

// A quoted value as libxml2 writes one: in double quotes, in single quotes when it holds a double
// quote, and with &quot; when it holds both.
template <typename Out>
void PutQuoted(Out& out, std::string_view value) {
  if (value.find('"') == std::string_view::npos) {
    out.Put('"');
    out.Put(value);
    out.Put('"');
  } else if (value.find('\'') == std::string_view::npos) {
    out.Put('\'');
    out.Put(value);
    out.Put('\'');
  } else {
    out.Put('"');
    std::size_t from = 0;
    for (std::size_t q; (q = value.find('"', from)) != std::string_view::npos; from = q + 1) {
      out.Put(value.substr(from, q - from));
      out.Put("&quot;");
    }
    out.Put(value.substr(from));
    out.Put('"');
  }
}

// Writes text with each character that Reference names as that reference.
template <const char* (*Reference)(char), typename Out>
void PutReplacing(Out& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* ref = Reference(text[i]);
    if (ref == nullptr) continue;
    out.Put(text.substr(from, i - from));
    out.Put(ref);
    from = i + 1;
  }
  out.Put(text.substr(from));
}

// In text content: the three markup characters and CR.
const char* TextReference(char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '\r': return "&#13;";
    default: return nullptr;
  }
}

// In attribute text: also the double quote and the white space that a parser would normalise.
const char* AttributeReference(char c) {
  switch (c) {
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    case '\t': return "&#9;";
    case '"': return "&quot;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    default: return nullptr;
  }
}

template <typename Out>
void PutEscapedText(Out& out, std::string_view text) {
  PutReplacing<TextReference>(out, text);
}

template <typename Out>
void PutEscapedAttributeText(Out& out, std::string_view text) {
  PutReplacing<AttributeReference>(out, text);
}

// A value the parser rewrote: character references become text, entity references stay. The
// text between references is escaped where it stands, a character at a time as the whole would be.
template <typename Out>
void PutAttributeWithReferences(Out& out, std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t amp = value.find('&', i);
    const std::size_t semi =
        amp == std::string_view::npos ? std::string_view::npos : value.find(';', amp);
    if (semi == std::string_view::npos) break;
    PutEscapedAttributeText(out, value.substr(i, amp - i));
    const std::string_view ref = value.substr(amp + 1, semi - amp - 1);
    if (!ref.empty() && ref[0] == '#') {
      const bool hex = ref.size() > 1 && ref[1] == 'x';
      uint32_t c = 0;
      for (std::size_t k = hex ? 2 : 1; k < ref.size(); ++k) {
        const char d = ref[k];
        const uint32_t digit = d >= '0' && d <= '9'   ? static_cast<uint32_t>(d - '0')
                               : d >= 'a' && d <= 'f' ? static_cast<uint32_t>(d - 'a' + 10)
                                                      : static_cast<uint32_t>(d - 'A' + 10);
        c = c * (hex ? 16 : 10) + digit;
        if (c > 0x10FFFF) break;
      }
      std::string character;
      if (c != 0 && c <= 0x10FFFF) AppendUtf8(character, c);
      PutEscapedAttributeText(out, character);
    } else {
      out.Put('&');
      out.Put(ref);
      out.Put(';');
    }
    i = semi + 1;
  }
  PutEscapedAttributeText(out, value.substr(i));
}

template <typename Out>
void PutCdata(Out& out, std::string_view content) {
  if (content.empty()) {
    out.Put("<![CDATA[]]>");
    return;
  }
  // A "]]>" inside is split between two sections, as libxml2 does.
  std::size_t start = 0;
  for (std::size_t end = 0; end < content.size(); ++end) {
    if (content.compare(end, 3, "]]>") == 0) {
      end += 2;
      out.Put("<![CDATA[");
      out.Put(content.substr(start, end - start));
      out.Put("]]>");
      start = end;
    }
  }
  if (start != content.size()) {
    out.Put("<![CDATA[");
    out.Put(content.substr(start));
    out.Put("]]>");
  }
}

// A node as libxml2 writes it, in UTF-8.
std::string DumpText(xmlDoc* doc, xmlNodePtr node) {
  xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
  if (buffer == nullptr) throw std::bad_alloc();
  xmlNodeDumpOutput(buffer, doc, node, 0, 0, "UTF-8");
  std::string text;
  const xmlChar* content = xmlOutputBufferGetContent(buffer);
  if (content != nullptr) {
    text.assign(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer));
  }
  const bool failed = buffer->error != 0;
  xmlOutputBufferClose(buffer);
  if (failed) throw std::bad_alloc();
  return text;
}

// A value quoted as libxml2 writes one in a declaration (see PutQuoted).
std::string QuotedText(std::string_view value) {
  std::string out;
  if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  out += '"';
  for (const char c : value) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string_view View(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// The notations, one declaration a line, in the order given.
std::string NotationsText(xmlDtdPtr dtd, const std::vector<std::string>& order) {
  std::string text;
  for (const std::string& name : order) {
    const xmlNotationPtr notation =
        xmlGetDtdNotationDesc(dtd, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (notation == nullptr) continue;
    text += "<!NOTATION " + name;
    if (notation->PublicID != nullptr) {
      text += " PUBLIC " + QuotedText(View(notation->PublicID));
      if (notation->SystemID != nullptr) text += " " + QuotedText(View(notation->SystemID));
    } else {
      text += " SYSTEM " + QuotedText(View(notation->SystemID));
    }
    text += " >\n";
  }
  return text;
}

// The DOCTYPE with its declarations, as libxml2 writes it (in UTF-8), but with the notations,
// which libxml2 writes first in no fixed order, in the order declared.
std::string DocumentTypeText(xmlDoc* holder, const std::vector<std::string>& notations) {
  if (holder == nullptr || holder->intSubset == nullptr) return {};
  const xmlDtdPtr dtd = holder->intSubset;
  const xmlNodePtr node = reinterpret_cast<xmlNodePtr>(dtd);
  if (dtd->notations == nullptr || notations.empty()) return DumpText(holder, node);
  // The rest as libxml2 writes it, and the bare "<!DOCTYPE ...>" to tell where its own
  // notations would stand: right after " [\n".
  struct Detached {
    xmlDtdPtr dtd;
    void* saved[5];
    Detached(xmlDtdPtr d, bool all) : dtd(d) {
      void** fields[5] = {&d->notations, &d->elements, &d->attributes, &d->entities, &d->pentities};
      for (int i = 0; i < 5; ++i) {
        saved[i] = *fields[i];
        if (i == 0 || all) *fields[i] = nullptr;
      }
    }
    ~Detached() {
      void** fields[5] = {&dtd->notations, &dtd->elements, &dtd->attributes, &dtd->entities,
                          &dtd->pentities};
      for (int i = 0; i < 5; ++i) *fields[i] = saved[i];
    }
  };
  std::string rest, bare;
  {
    const Detached detached(dtd, false);
    rest = DumpText(holder, node);
  }
  {
    const Detached detached(dtd, true);
    bare = DumpText(holder, node);
  }
  const std::string block = NotationsText(dtd, notations);
  if (bare.empty() || bare.back() != '>') return rest;
  const std::string head = bare.substr(0, bare.size() - 1) + " [\n";
  if (rest == bare) return head + block + "]>";
  if (rest.compare(0, head.size(), head) != 0) return rest;
  return head + block + rest.substr(head.size());
}

template <typename Out>
class Writer {
 public:
  // threads: what a big root may be written on.
  Writer(const Tree& tree, Out& out, ThreadShare threads = ThreadShare())
      : tree_(tree), out_(out), threads_(threads) {}

  void Document(const std::string& encoding) {
    Declaration(encoding);
    for (uint32_t child = tree_.nodes[0].first; child != kNone; child = tree_.nodes[child].next) {
      if (child == tree_.root) {
        Root();
      } else {
        Subtree(child);
      }
      out_.Put('\n');
    }
  }

  void Declaration(const std::string& encoding) {
    out_.Put("<?xml version=");
    PutQuoted(out_, tree_.version);
    out_.Put(" encoding=");
    PutQuoted(out_, encoding);
    if (tree_.standalone == 0) out_.Put(" standalone=\"no\"");
    if (tree_.standalone == 1) out_.Put(" standalone=\"yes\"");
    out_.Put("?>\n");
  }

  // The root's start tag, before its first child.
  void OpenRoot() {
    StartTag(tree_.nodes[tree_.root]);
    out_.Put('>');
  }
  // Its end: the end tag after its children, or the whole of a root that had none.
  void CloseRoot(bool opened) {
    const Node root = tree_.nodes[tree_.root];
    if (!opened) {
      StartTag(root);
      out_.Put("/>");
      return;
    }
    out_.Put("</");
    out_.Put(tree_.Name(root.name));
    out_.Put('>');
  }

  // Depth first without recursion: a deep document must not exhaust the stack.
  void Subtree(uint32_t top) {
    std::vector<uint32_t>& open = open_;
    open.clear();
    uint32_t at = top;
    while (true) {
      const Node& node = tree_.nodes[at];
      if (node.kind == Kind::Element && node.first != kNone) {
        StartTag(node);
        out_.Put('>');
        open.push_back(at);
        at = node.first;
        continue;
      }
      Leaf(node);
      while (true) {
        if (at == top) return;
        if (tree_.nodes[at].next != kNone) {
          at = tree_.nodes[at].next;
          break;
        }
        at = open.back();
        open.pop_back();
        out_.Put("</");
        out_.Put(tree_.Name(tree_.nodes[at].name));
        out_.Put('>');
      }
    }
  }

 private:
  // The root element. A big one's children are written a window at a time, the window's parts
  // on several threads at once, and put out in order.
  void Root() {
    const Node& root = tree_.nodes[tree_.root];
    // Where each part's children begin.
    std::vector<uint32_t> starts;
    std::size_t count = 0;
    for (uint32_t child = root.first; child != kNone; child = tree_.nodes[child].next, ++count) {
      if (count % kPartChildren == 0) starts.push_back(child);
    }
    const std::size_t parts = threads_.most();
    if (count < kParallelFrom || parts < 2) {
      Subtree(tree_.root);
      return;
    }
    StartTag(root);
    out_.Put('>');
    std::vector<std::string> texts(parts);
    for (std::size_t begin = 0; begin < starts.size(); begin += parts) {
      const std::size_t end = std::min(starts.size(), begin + parts);
      ParallelFor(
          parts,
          [&](std::size_t part) {
            std::string& text = texts[part];
            text.clear();
            if (begin + part >= end) return;
            PartOutput out(&text);
            Writer<PartOutput> writer(tree_, out);
            uint32_t child = starts[begin + part];
            for (std::size_t k = 0; k < kPartChildren && child != kNone;
                 ++k, child = tree_.nodes[child].next) {
              writer.Subtree(child);
            }
          },
          threads_);
      for (const std::string& text : texts) out_.Put(text);
    }
    out_.Put("</");
    out_.Put(tree_.Name(root.name));
    out_.Put('>');
  }

  // A root with fewer children is written on this thread alone.
  static constexpr std::size_t kParallelFrom = 1 << 14;
  // The children of the root one thread writes in one go: about a quarter of a MiB in a map.
  static constexpr std::size_t kPartChildren = 1024;

  void StartTag(const Node& element) {
    out_.Put('<');
    out_.Put(tree_.Name(element.name));
    if (element.extra == kNone) return;
    const Extra& extra = tree_.extras[element.extra];
    for (uint32_t i = 0; i < extra.namespaces; ++i) {
      const NamespaceDecl& decl = tree_.namespaces[extra.first_namespace + i];
      out_.Put(" xmlns");
      if (decl.prefix != kNone) {
        out_.Put(':');
        out_.Put(tree_.Name(decl.prefix));
      }
      out_.Put('=');
      PutQuoted(out_, decl.uri.view());
    }
    for (uint32_t i = 0; i < extra.attributes; ++i) {
      const Attribute& attribute = tree_.attributes[extra.first_attribute + i];
      out_.Put(' ');
      out_.Put(tree_.Name(attribute.name));
      out_.Put("=\"");
      if (attribute.has_references) {
        PutAttributeWithReferences(out_, attribute.value.view());
      } else {
        PutEscapedAttributeText(out_, attribute.value.view());
      }
      out_.Put('"');
    }
  }

  void Leaf(const Node& node) {
    const std::string_view text(node.text == nullptr ? "" : node.text, node.size);
    switch (node.kind) {
      case Kind::Element:
        StartTag(node);
        if (node.text == nullptr) {
          out_.Put("/>");
          break;
        }
        out_.Put('>');
        PutEscapedText(out_, text);
        out_.Put("</");
        out_.Put(tree_.Name(node.name));
        out_.Put('>');
        break;
      case Kind::Text: PutEscapedText(out_, text); break;
      case Kind::Cdata: PutCdata(out_, text); break;
      case Kind::Comment:
        out_.Put("<!--");
        out_.Put(text);
        out_.Put("-->");
        break;
      case Kind::Pi:
        out_.Put("<?");
        out_.Put(tree_.Name(node.name));
        if (node.flag) {
          out_.Put(' ');
          out_.Put(text);
        }
        out_.Put("?>");
        break;
      case Kind::EntityRef:
        out_.Put('&');
        out_.Put(tree_.Name(node.name));
        out_.Put(';');
        break;
      case Kind::Dtd:
        out_.Put(DocumentTypeText(tree_.dtd_holder ? tree_.dtd_holder.get() : tree_.frame,
                                  tree_.notations));
        break;
      case Kind::Document: break;
    }
  }

  const Tree& tree_;
  Out& out_;
  ThreadShare threads_;
  std::vector<uint32_t> open_;  // Subtree's open elements
};

// Writes a document read root child by root child (see xml_detail::StreamTo). What writing meets
// is kept, and nothing more is written. When a thread is to be had, the root's children are read
// into trees of their own, a few hundred children each, which are written on that thread while the
// next are read; the declaration, the root's start and its end are written on the reader's, with
// no tree of children left to write.
class alignas(kCacheLine) StreamWriter : public xml_detail::Stream {
 public:
  StreamWriter(XmlRootVisitor& visitor, const std::function<void(std::string_view)>& sink,
               XmlThreads* threads)
      : visitor_(visitor), sink_(sink), threads_(threads) {}
  ~StreamWriter() override { Stop(); }

  void RootStarts(Tree& tree) override {
    tree_ = &tree;
    tree_->place.root = Utf8ToCp1252(tree_->Name(tree_->nodes[tree_->root].name));
    Write([&] {
      const std::string encoding =
          xml_detail::WrittenEncoding(tree_->has_encoding, tree_->encoding);
      out_ = std::make_unique<Output>(sink_, encoding);
      writer_ = std::make_unique<Writer<Output>>(*tree_, *out_);
      writer_->Declaration(encoding);
      // The nodes before the root, each on a line of its own.
      for (uint32_t child = tree_->nodes[0].first; child != tree_->root;
           child = tree_->nodes[child].next) {
        writer_->Subtree(child);
        out_->Put('\n');
      }
    });
    if (threads_ != nullptr && !failure_) {
      try {
        // The names are read on the writer's thread while new ones are added.
        tree_->names.reserve(kMaxDocumentNames + 2);
        batch_ = NewBatch();
      } catch (const std::bad_alloc&) {  // no room for a tree of children: written here, then
        batch_.reset();
        return;
      }
      if (!threads_->Start(&thread_, [this] { Run(); })) batch_.reset();
    }
  }

  Tree& ChildTree() override { return batch_ != nullptr ? batch_->tree : *tree_; }

  void RootChild(uint32_t child) override {
    XmlChildPlace place = tree_->place;
    Tree& tree = ChildTree();
    if (tree.nodes[child].kind != Kind::Element) {
      place.element = 0;
      place.located_line = 0;
    }
    visitor_.Child(xml_detail::NodeAccess::Make(&tree, child), place);
    if (!opened_) {
      Write([&] { writer_->OpenRoot(); });
      opened_ = true;
    }
    if (batch_ == nullptr) {
      Write([&] { writer_->Subtree(child); });
      return;
    }
    batch_->children.push_back(child);
    // A tree that outgrew its block is written before the next children are read, so that no
    // more than one such is held.
    const xml_detail::Chunks::Mark here = batch_->tree.chunks.Here();
    const xml_detail::Chunks::Mark& empty = batch_->empty.chunks;
    const bool big = here.big > empty.big || here.heap_bytes > empty.heap_bytes;
    if (!big && batch_->children.size() < kBatchChildren &&
        batch_->tree.nodes.size() < kBatchNodes) {
      return;
    }
    Hand();
    if (big) {
      Drain();
      // Its memory goes now, not once the tree is used again.
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const std::unique_ptr<Batch>& written : written_) written->tree.Rewind(written->empty);
    }
    batch_ = NextBatch();
  }

  void RootEnds() override {
    if (batch_ != nullptr) {
      if (!batch_->children.empty()) Hand();
      Drain();
      Recycle(std::move(batch_));
    }
    const std::string added = visitor_.AddedAtEnd();
    if (!added.empty()) {
      Node element;
      element.kind = Kind::Element;
      element.name = tree_->Intern(added);
      const uint32_t index = tree_->nodes.Add(element);
      tree_->nodes.SetFirst(tree_->root, index);
      visitor_.Added(xml_detail::NodeAccess::Make(tree_, index));
      Write([&] {
        if (!opened_) writer_->OpenRoot();
        opened_ = true;
        writer_->Subtree(index);
      });
    }
    Write([&] {
      writer_->CloseRoot(opened_);
      out_->Put('\n');
    });
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The nodes after the root, and the encoder's last bytes.
  std::exception_ptr Finish(Tree& tree) {
    Stop();
    if (tree.frame_changed && !failure_) {
      failure_ = std::make_exception_ptr(std::runtime_error(
          "Cannot write the document: its declaration read otherwise at its end than as its "
          "root began."));
    }
    Write([&] {
      bool after = false;
      for (uint32_t child = tree.nodes[0].first; child != kNone; child = tree.nodes[child].next) {
        if (after) {
          writer_->Subtree(child);
          out_->Put('\n');
        }
        after = after || child == tree.root;
      }
      out_->Finish();
    });
    return failure_;
  }

 private:
  // Some of the root's children, read into a tree of their own.
  struct alignas(kCacheLine) Batch {
    Tree tree;
    Tree::Mark empty;  // the tree with its root alone
    std::vector<uint32_t> children;
  };
  static constexpr std::size_t kBatchChildren = 4096;
  static constexpr uint32_t kBatchNodes = 65536;
  static constexpr std::size_t kBatchesAtMost = 4;
  static constexpr std::size_t kBatchBlock = std::size_t{4} << 20;

  template <typename F>
  void Write(F&& f) {
    if (failure_) return;
    try {
      f();
    } catch (...) {  // what writing met is the output's, raised where the caller says
      failure_ = std::current_exception();
    }
  }

  std::unique_ptr<Batch> NewBatch() {
    auto batch = std::make_unique<Batch>();
    // The tree is carved from a block of its own, kept as the tree is used again.
    batch->tree.chunks.Adopt(BigBlocks::Take(kBatchBlock));
    batch->tree.names_of = tree_;
    Node root;
    root.kind = Kind::Element;
    root.name = tree_->nodes[tree_->root].name;
    batch->tree.root = batch->tree.nodes.Add(root);
    batch->empty = batch->tree.Here();
    ++batches_;
    return batch;
  }
  // A tree for the next children: a new one while there are few, else one written already.
  std::unique_ptr<Batch> NextBatch() {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (written_.empty() && batches_ < kBatchesAtMost) {
        lock.unlock();
        return NewBatch();
      }
      changed_.wait(lock, [this] { return !written_.empty(); });
      batch = std::move(written_.front());
      written_.pop_front();
    }
    batch->tree.Rewind(batch->empty);
    batch->children.clear();
    return batch;
  }
  // A tree no longer read, to be used again.
  void Recycle(std::unique_ptr<Batch> batch) {
    const std::lock_guard<std::mutex> lock(mutex_);
    written_.push_back(std::move(batch));
  }
  void Hand() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      to_write_.push_back(std::move(batch_));
    }
    changed_.notify_all();
  }
  // Returns once every tree handed over is written.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return to_write_.empty() && !writing_; });
  }

  // The writer's thread: the trees handed over, in order, until stopped.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !to_write_.empty(); });
      if (to_write_.empty()) return;
      std::unique_ptr<Batch> batch = std::move(to_write_.front());
      to_write_.pop_front();
      writing_ = true;
      lock.unlock();
      Write([&] {
        Writer<Output> writer(batch->tree, *out_);
        for (const uint32_t child : batch->children) writer.Subtree(child);
      });
      lock.lock();
      writing_ = false;
      written_.push_back(std::move(batch));
      changed_.notify_all();
    }
  }

  XmlRootVisitor& visitor_;
  const std::function<void(std::string_view)>& sink_;
  XmlThreads* threads_;
  Tree* tree_ = nullptr;
  std::unique_ptr<Output> out_;
  std::unique_ptr<Writer<Output>> writer_;
  bool opened_ = false;
  std::exception_ptr failure_;  // on the writer's thread while it writes, else on the reader's

  std::unique_ptr<Batch> batch_;  // being read, with a writer's thread
  std::size_t batches_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> to_write_;
  std::deque<std::unique_ptr<Batch>> written_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

namespace xml_detail {

std::string WrittenEncoding(bool has_encoding, const std::string& encoding) {
  return !has_encoding || IsWideEncoding(encoding) ? "UTF-8" : encoding;
}

std::unique_ptr<Stream> StreamTo(XmlRootVisitor& visitor,
                                 const std::function<void(std::string_view)>& sink,
                                 XmlThreads* threads) {
  return std::make_unique<StreamWriter>(visitor, sink, threads);
}

std::exception_ptr FinishStream(Stream& stream, Tree& tree) {
  return static_cast<StreamWriter&>(stream).Finish(tree);
}

}  // namespace xml_detail

void XmlDocument::Serialize(const std::function<void(std::string_view)>& sink,
                            ThreadShare threads) const {
  xml_detail::InitLibxml();
  const std::string encoding = xml_detail::WrittenEncoding(tree_->has_encoding, tree_->encoding);
  xml_detail::QuietErrors quiet;
  Output out(sink, encoding);
  Writer<Output>(*tree_, out, threads).Document(encoding);
  out.Finish();
}

std::string XmlDocument::Serialize() const {
  std::string out;
  Serialize([&out](std::string_view bytes) { out.append(bytes); });
  return out;
}

}  // namespace velmora
