#include "tests/reference/tree_document.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_set>

#include "core/cp1252.h"
#include "core/text.h"
#include "project/xml_libxml.h"

namespace velmora::reference {
namespace {

// Nothing outside the text is ever read, whatever the document asks for.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// The entity loader is a setting of the whole process, so it also applies to other code there that
// uses libxml2. Both Parse and Serialize call this, and call_once makes the later calls cheap.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(&RefuseExternalEntity);
  });
}

void IgnoreGenericError(void*, const char*, ...) {}

// Keeps libxml2's messages that bypass the parser's handler (the encoders' ones) off stderr
// while a document is parsed or written.
class QuietGenericErrors {
 public:
  // Handler and context are saved together because one is of no use without the other. Restoring
  // in the destructor covers the paths that throw.
  QuietGenericErrors() : func_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, func_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc func_;
  void* context_;
};

struct ParseErrors {
  // The first fatal error explains the failure; the first lesser one is kept for a failure that
  // has none.
  bool have_fatal = false;
  bool have_other = false;
  std::string fatal_reason, other_reason;
  int fatal_line = 0, other_line = 0;
  int fatal_column = 0;
  std::string fatal_encoding, other_encoding;  // empty: the parser read UTF-8
  bool out_of_memory = false;
  std::string_view text;              // what is parsed
  xmlParserCtxtPtr parser = nullptr;  // the document's (an entity's own parser reads UTF-8)
  // The text nodes that hold a character reference: kept even when blank.
  std::unordered_set<const void*> with_reference;
};

std::string ReadingEncoding(xmlParserCtxtPtr parser, const ParseErrors& errors) {
  if (parser != errors.parser) return {};
  return xml_detail::ReadingEncoding(errors.text, xml_detail::DocumentOf(parser) != nullptr);
}

void CollectError(void* user, xml_detail::XmlErrorArg error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(user);
  if (parser == nullptr || parser->_private == nullptr || error == nullptr) return;
  auto* errors = static_cast<ParseErrors*>(parser->_private);
  if (error->code == XML_ERR_NO_MEMORY) errors->out_of_memory = true;
  const char* message = error->message != nullptr ? error->message : "Unknown error";
  if (error->level == XML_ERR_FATAL && !errors->have_fatal) {
    errors->have_fatal = true;
    errors->fatal_reason = message;
    errors->fatal_line = error->line;
    errors->fatal_column = error->int2;
    errors->fatal_encoding = ReadingEncoding(parser, *errors);
  } else if (error->level == XML_ERR_ERROR && !errors->have_other) {
    errors->have_other = true;
    errors->other_reason = message;
    errors->other_line = error->line;
    errors->other_encoding = ReadingEncoding(parser, *errors);
  }
}

struct FreeParser {
  void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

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
  // Breaks at the end have been removed by now, so only inner ones turn into blanks and none
  // trails the reason.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

std::string ParseErrorMessage(const ParseErrors& errors, std::string_view text) {
  std::string reason = "The text could not be parsed.";
  int line = 0;
  std::string encoding;
  if (errors.have_fatal) {
    reason = OneLineReason(errors.fatal_reason);
    line = errors.fatal_line;
    encoding = errors.fatal_encoding;
  } else if (errors.have_other) {
    reason = OneLineReason(errors.other_reason);
    line = errors.other_line;
    encoding = errors.other_encoding;
  }
  return reason + "\nLine: " + std::to_string(line) + "\n" +
         ParseErrorSource(SourceLine(text, line), encoding);
}

// Null and empty content count as blank. Only the four XML whitespace characters do, so a no-break
// space is content.
bool IsBlankText(const xmlChar* content) {
  if (content == nullptr) return true;
  for (; *content != 0; ++content) {
    if (*content != ' ' && *content != '\t' && *content != '\n' && *content != '\r') return false;
  }
  return true;
}

// Whether the text ends, at offset end, with a character reference ("&#32;", "&#x20;").
bool EndsWithCharacterReference(std::string_view text, long end) {
  if (end < 4 || static_cast<std::size_t>(end) > text.size() || text[end - 1] != ';') return false;
  std::size_t i = static_cast<std::size_t>(end) - 1;
  std::size_t digits = 0;
  while (i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])) != 0) {
    --i;
    ++digits;
  }
  if (digits == 0 || i == 0) return false;
  if (text[i - 1] == 'x') --i;
  return i >= 2 && text[i - 1] == '#' && text[i - 2] == '&';
}

// The parser's text event, noting a text node that took a character reference: the parser then
// stands just past its ';' (or the text goes on right after one).
void Characters(void* user, const xmlChar* ch, int len) {
  auto* parser = static_cast<xmlParserCtxtPtr>(user);
  xmlSAX2Characters(user, ch, len);
  auto* errors = static_cast<ParseErrors*>(parser->_private);
  if (errors == nullptr || parser != errors->parser || parser->inputNr != 1 ||
      parser->node == nullptr || parser->node->last == nullptr) {
    return;
  }
  if (EndsWithCharacterReference(errors->text, xml_detail::BytesConsumed(parser))) {
    errors->with_reference.insert(parser->node->last);
  }
}

// The parser keeps whitespace in places (an element holding only whitespace, next to text);
// the document is meant to hold none but under xml:space="preserve" and where a character
// reference stands. A text node is complete once the next event in its parent comes, so each
// such event first drops its parent's last child when that is whitespace-only text, while the
// node is still fresh.
void DropBlankLastChild(void* user) {
  auto* parser = static_cast<xmlParserCtxtPtr>(user);
  const xmlNodePtr parent = parser->node;
  if (parent == nullptr) return;
  const xmlNodePtr last = parent->last;
  if (last == nullptr || last->type != XML_TEXT_NODE || !IsBlankText(last->content)) return;
  auto* errors = static_cast<ParseErrors*>(parser->_private);
  if (errors != nullptr && errors->with_reference.count(last) != 0) return;
  if (xmlNodeGetSpacePreserve(parent) == 1) return;
  xmlUnlinkNode(last);
  xmlFreeNode(last);
}

void StartElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                  int nb_defaulted, const xmlChar** attributes) {
  // This must precede the builder's call, which makes the new element the current node; the
  // whitespace before the tag would then be out of reach.
  DropBlankLastChild(user);
  xmlSAX2StartElementNs(user, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                        nb_defaulted, attributes);
}

void EndElement(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  // The closing element is still the current node here, so whitespace before its end tag goes, and
  // an element holding nothing else ends up without children.
  DropBlankLastChild(user);
  xmlSAX2EndElementNs(user, localname, prefix, uri);
}

void Comment(void* user, const xmlChar* value) {
  DropBlankLastChild(user);
  xmlSAX2Comment(user, value);
}

void ProcessingInstruction(void* user, const xmlChar* target, const xmlChar* data) {
  DropBlankLastChild(user);
  xmlSAX2ProcessingInstruction(user, target, data);
}

// Each section is a node of its own: libxml2's tree builder would join it to a section right
// before it.
void CdataBlock(void* user, const xmlChar* value, int length) {
  DropBlankLastChild(user);
  auto* parser = static_cast<xmlParserCtxtPtr>(user);
  const xmlNodePtr parent = parser->node;
  if (parent == nullptr) return;
  bool stored = false;
  if (const xmlNodePtr section = xmlNewCDataBlock(parent->doc, value, length)) {
    stored = xmlAddChild(parent, section) != nullptr;
    // A failed xmlAddChild leaves the section with the caller, so it is freed here.
    if (!stored) xmlFreeNode(section);
  }
  // A handler has no return value, so the failure travels as a flag. Stopping the parser ends the
  // parse early, and Parse turns the flag into XmlStoppedError.
  if (!stored) {
    if (parser->_private != nullptr)
      static_cast<ParseErrors*>(parser->_private)->out_of_memory = true;
    xmlStopParser(parser);
  }
}

void Reference(void* user, const xmlChar* name) {
  DropBlankLastChild(user);
  xmlSAX2Reference(user, name);
}

void DropBlankTextWhileParsing(xmlSAXHandler* sax) {
  sax->startElementNs = &StartElement;
  sax->endElementNs = &EndElement;
  sax->comment = &Comment;
  sax->processingInstruction = &ProcessingInstruction;
  sax->cdataBlock = &CdataBlock;
  sax->reference = &Reference;
  sax->characters = &Characters;
  sax->ignorableWhitespace = &Characters;
}

// The element's name as written: with its namespace prefix, if it has one.
bool NameEquals(const xmlNode* node, std::string_view name) {
  std::string_view local(reinterpret_cast<const char*>(node->name));
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    const std::string_view prefix(reinterpret_cast<const char*>(node->ns->prefix));
    // Equal sizes also keep the index of the colon in range. For prefix "ns" and local name "ID",
    // only a name of 2 + 1 + 2 = 5 characters goes on to the comparison.
    if (name.size() != prefix.size() + 1 + local.size()) return false;
    return name.substr(0, prefix.size()) == prefix && name[prefix.size()] == ':' &&
           name.substr(prefix.size() + 1) == local;
  }
  return name == local;
}

std::string QualifiedName(const xmlNode* node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  if (node->name != nullptr) name += reinterpret_cast<const char*>(node->name);
  return name;
}

// Encodings whose code units are 16 or 32 bits wide; such documents are written as UTF-8.
bool IsWideEncoding(std::string_view name) {
  // The narrow names are tested first because "UNICODE-1-1-UTF-7" would otherwise match the wide
  // entry "UNICODE" by its beginning.
  for (const char* narrow : {"UTF-7", "UTF7", "UTF-8", "UTF8"}) {
    if (FindText(name, narrow) != std::string_view::npos) return false;
  }
  static const char* const kWide[] = {
      "UTF-16", "UTF16", "UTF-32",  "UTF32",           "UCS-2",          "UCS2",
      "UCS-4",  "UCS4",  "UNICODE", "ISO-10646-UCS-2", "ISO-10646-UCS-4"};
  for (const char* wide : kWide) {
    const std::string_view w(wide);
    // Comparing beginnings lets variants with a byte order through, such as "UTF-16LE" for
    // "UTF-16".
    if (name.size() >= w.size() && SameText(name.substr(0, w.size()), w)) return true;
  }
  return SameText(name, "CSUNICODE") || SameText(name, "CSUCS4");
}

struct SaveSink {
  const std::function<void(std::string_view)>* sink;
  std::exception_ptr failure;
};

// No exception may pass through libxml2's C code. It is stored instead, -1 reports a failed write,
// and Serialize rethrows it once the save context is closed.
int WriteToSink(void* context, const char* bytes, int length) {
  auto* save = static_cast<SaveSink*>(context);
  try {
    (*save->sink)(std::string_view(bytes, static_cast<std::size_t>(length)));
    return length;
  } catch (...) {
    save->failure = std::current_exception();
    return -1;
  }
}

}  // namespace

bool TreeNode::HasChildNodes() const {
  return node_->children != nullptr;
}

// Looks at direct children only and returns the first match in document order. The empty TreeNode
// for no match tests as false.
TreeNode TreeNode::FindChild(std::string_view name) const {
  for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && NameEquals(child, name)) return TreeNode(child);
  }
  return TreeNode();
}

// No child at all is accepted as empty text. "a<!-- c -->b" gives three children and throws, so an
// edit cannot silently lose the comment.
void TreeNode::RequireTextContent() const {
  const xmlNode* child = node_->children;
  if (child == nullptr) return;
  if (child->next == nullptr &&
      (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
    return;
  }
  throw XmlContentError("Element \"" + Utf8ToCp1252(QualifiedName(node_)) +
                        "\" does not hold a single text node.");
}

std::string TreeNode::Text() const {
  RequireTextContent();
  const xmlNode* child = node_->children;
  // Text and comment nodes have no children, so those among RootChildNodes read as empty too.
  if (child == nullptr || child->content == nullptr) return {};
  return Utf8ToCp1252(reinterpret_cast<const char*>(child->content));
}

void TreeNode::SetText(std::string_view text) {
  RequireTextContent();
  const std::string utf8 = Cp1252ToUtf8(text);
  // libxml2 takes the length as an int, and the UTF-8 form can be longer than the text passed in.
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long");
  // The text is taken literally, so '&' and '<' are escaped on writing. Creating the node before
  // the old one is removed leaves the element unchanged if memory runs out.
  const xmlNodePtr node = xmlNewDocTextLen(
      node_->doc, reinterpret_cast<const xmlChar*>(utf8.data()), static_cast<int>(utf8.size()));
  if (node == nullptr) throw std::bad_alloc();
  if (node_->children != nullptr) {
    // The old child has to go before the new one is added, since xmlAddChild would join two
    // adjacent texts. A CDATA section is replaced by plain text here.
    const xmlNodePtr old = node_->children;
    xmlUnlinkNode(old);
    xmlFreeNode(old);
  }
  xmlAddChild(node_, node);
}

void TreeDocument::FreeDoc::operator()(_xmlDoc* doc) const {
  xmlFreeDoc(doc);
}

TreeDocument TreeDocument::Parse(std::string_view text) {
  InitLibxml();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlParseError("The project text is too large to parse (" + std::to_string(text.size()) +
                        " bytes).");
  }
  // The same bound on a tag as the program's own layer: without it, libxml2 alone takes minutes
  // over such a tag.
  CheckTagSizes(text);
  const std::unique_ptr<xmlParserCtxt, FreeParser> parser(xmlNewParserCtxt());
  if (!parser) throw std::bad_alloc();
  ParseErrors errors;
  errors.text = text;
  errors.parser = parser.get();
  parser->_private = &errors;
  parser->sax->serror = &CollectError;
  DropBlankTextWhileParsing(parser->sax);

  QuietGenericErrors quiet;
  // The parser reads the text up to a byte its decoder would refuse, as the program's own layer.
  const std::size_t undecodable = xml_detail::FirstUndecodableByte(text);
  const std::size_t read = std::min(text.size(), undecodable);
  const xmlDocPtr doc = xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(read),
                                          nullptr, nullptr, xml_detail::ParseOptions());
  // A parse that ran short of memory or stopped is no refusal, whatever it returned.
  if (errors.out_of_memory || parser->errNo == XML_ERR_NO_MEMORY) {
    if (doc != nullptr) xmlFreeDoc(doc);
    throw XmlStoppedError("Not enough memory to read the project text.");
  }
  if (undecodable != std::string_view::npos) {
    xml_detail::ParseErrors first;
    first.have_fatal = errors.have_fatal;
    first.fatal_line = errors.fatal_line;
    first.fatal_column = errors.fatal_column;
    if (!xml_detail::FaultBefore(first, text, undecodable)) {
      if (doc != nullptr) xmlFreeDoc(doc);
      throw XmlParseError(xml_detail::EncodingErrorAt(text, undecodable).what());
    }
  }
  if (doc == nullptr) throw XmlParseError(ParseErrorMessage(errors, text));
  TreeDocument document(doc);
  if (parser->disableSAX != 0)
    throw XmlStoppedError("The project text could not be read to its end.");
  if (xmlDocGetRootElement(doc) == nullptr) throw XmlParseError(ParseErrorMessage(errors, text));
  return document;
}

// Returns nodes of whatever kind, not just elements, in document order. The list is a snapshot: an
// element that RootChildElement appends later is not in it.
std::vector<TreeNode> TreeDocument::RootChildNodes() const {
  std::vector<TreeNode> nodes;
  const xmlNodePtr root = xmlDocGetRootElement(doc_.get());
  if (root == nullptr) return nodes;
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    nodes.push_back(TreeNode(child));
  }
  return nodes;
}

// A missing element is created empty as the root's last child, so merely asking for a name can
// change what Serialize writes.
TreeNode TreeDocument::RootChildElement(std::string_view name) {
  const xmlNodePtr root = xmlDocGetRootElement(doc_.get());
  if (root == nullptr) throw XmlContentError("The document has no root element.");
  if (TreeNode found = TreeNode(root).FindChild(name)) return found;
  // A string_view need not end in a zero byte, which libxml2 expects of a name.
  const std::string owned(name);
  const xmlNodePtr element =
      xmlNewDocNode(doc_.get(), nullptr, reinterpret_cast<const xmlChar*>(owned.c_str()), nullptr);
  if (element == nullptr) throw std::bad_alloc();
  xmlAddChild(root, element);
  return TreeNode(element);
}

void TreeDocument::Serialize(const std::function<void(std::string_view)>& sink) const {
  InitLibxml();
  const char* declared = reinterpret_cast<const char*>(doc_->encoding);
  // A document without a declared encoding is written as UTF-8, like the wide ones.
  const char* encoding = declared == nullptr || IsWideEncoding(declared) ? "UTF-8" : declared;
  SaveSink save{&sink, nullptr};
  QuietGenericErrors quiet;
  const xmlSaveCtxtPtr context = xmlSaveToIO(&WriteToSink, nullptr, &save, encoding, 0);
  if (context == nullptr) {
    throw std::runtime_error(std::string("Cannot write a document in the encoding ") + encoding +
                             ".");
  }
  xmlSaveDoc(context, doc_.get());
  // Closing flushes what is still buffered, so WriteToSink can run, and fail, during this call.
  // Both checks therefore come after it.
  const int result = xmlSaveClose(context);
  // The sink's own exception goes first, as the negative result would only report it as an
  // encoding failure.
  if (save.failure) std::rethrow_exception(save.failure);
  if (result < 0) {
    throw std::runtime_error(std::string("Cannot write the document in the encoding ") + encoding +
                             ".");
  }
}

std::string TreeDocument::Serialize() const {
  std::string out;
  Serialize([&out](std::string_view bytes) { out.append(bytes); });
  return out;
}

}  // namespace velmora::reference
