/*
 * Builds, reads and writes XML through a libxml2 tree. A Document owns the tree and frees it,
 * while an Element is a bare pointer into it. The methods of an empty Element return empty or
 * false, so lookups can be chained without a check at each step. Text and attribute values go
 * through xmlCharacters on the way in; names and processing instructions go in as given. Saving
 * dumps the whole tree to a string in m_encoding and hands that to the atomic file writer.
 */
#include "xml/document.h"

#include "win32/atomic_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <string>

namespace xml {

namespace {

// The pointer is into s and dies with it. A temporary argument is fine within a single call, as it
// lives until the full expression ends.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Copies the text and leaves its ownership with the caller; null becomes an empty string.
std::string fromXml(const xmlChar* text)
{
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// XML_PARSE_NOENT is absent, so entity references stay unexpanded; adding it would put their
// contents into the tree. The last two flags silence the parser's messages, which leaves a null
// document as the sign of failure.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// U+FFFD in UTF-8: what stands for a character XML cannot hold.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at text[at] when it is a character that
// XML 1.0 holds (tab, line feed, carriage return, U+0020 up, no surrogate,
// no U+FFFE or U+FFFF); 0 otherwise.
size_t xmlCharacterAt(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    // Leads from 0x80 to 0xC1 are continuation bytes or could only start an overlong two-byte
    // form, so they get length 0. Leads above 0xF4 would pass U+10FFFF.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    // The mask keeps the lead's own bits: 0x0F for three bytes. E2 82 AC gives 2, then 0x82, then
    // 0x20AC, so the result is U+20AC with length 3.
    char32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Two-byte forms need no test,
    // since leads C0 and C1 were refused above.
    const bool shortest = (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000) || length == 2;
    const bool allowed = (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE && code != 0xFFFF && code <= 0x10FFFF;
    return shortest && allowed ? length : 0;
}

// The text with every byte that is no character XML holds (a control
// character, a byte that is not UTF-8) written as U+FFFD, so that a saved
// document always reads back.
std::string xmlCharacters(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = xmlCharacterAt(text, at);
        if (length == 0) {
            kept += kReplacement;
            // Moves on by one byte only, so a good character right after a bad byte is kept. A
            // surrogate written as ED A0 80 becomes three replacements.
            ++at;
        } else {
            kept.append(text, at, length);
            at += length;
        }
    }
    return kept;
}

// Reads one pseudo-attribute (name="value") of a declaration's content.
bool pseudoAttribute(const std::string& content, const std::string& name, std::string* value)
{
    const size_t at = content.find(name + "=");
    // Makes sure a character follows the equals sign before it is read as the quote. Spaces around
    // the sign are not accepted.
    if (at == std::string::npos || at + name.size() + 1 >= content.size())
        return false;
    const char quote = content[at + name.size() + 1];
    if (quote != '"' && quote != '\'')
        return false;
    const size_t start = at + name.size() + 2;
    const size_t end = content.find(quote, start);
    if (end == std::string::npos)
        return false;
    *value = content.substr(start, end - start);
    return true;
}

}  // namespace

std::string Element::name() const { return m_node ? fromXml(m_node->name) : std::string(); }

bool Element::attribute(const std::string& name, std::string* value) const
{
    if (!m_node)
        return false;
    // libxml2 returns a copy that must be freed here. An attribute that is present but empty still
    // gives true, and a null value pointer just tests for presence.
    xmlChar* text = xmlGetProp(m_node, X(name));
    if (!text)
        return false;
    if (value)
        *value = fromXml(text);
    xmlFree(text);
    return true;
}

bool Element::setAttribute(const std::string& name, const std::string& value)
{
    return m_node && xmlSetProp(m_node, X(name), X(xmlCharacters(value))) != nullptr;
}

std::string Element::text() const
{
    if (!m_node)
        return std::string();
    // Gathers the text of all descendants, not only the element's own text nodes.
    xmlChar* text = xmlNodeGetContent(m_node);
    std::string result = fromXml(text);
    xmlFree(text);
    return result;
}

bool Element::setText(const std::string& text)
{
    if (!m_node)
        return false;
    // xmlNodeSetContent reads entity references in its input, so a bare ampersand must be escaped
    // first. The call also frees the old children, and Elements that point to them become invalid.
    xmlChar* escaped = xmlEncodeSpecialChars(m_node->doc, X(xmlCharacters(text)));
    if (!escaped)
        return false;
    xmlNodeSetContent(m_node, escaped);
    xmlFree(escaped);
    return true;
}

Element Element::firstChild() const
{
    if (!m_node)
        return Element();
    // Skips the whitespace text and comments that lie between elements in an indented file.
    for (xmlNode* child = m_node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            return Element(child);
    return Element();
}

Element Element::nextSibling() const
{
    if (!m_node)
        return Element();
    for (xmlNode* next = m_node->next; next; next = next->next)
        if (next->type == XML_ELEMENT_NODE)
            return Element(next);
    return Element();
}

Element Element::appendChild(const std::string& name)
{
    if (!m_node)
        return Element();
    // With a null namespace the child takes over its parent's.
    return Element(xmlNewChild(m_node, nullptr, X(name), nullptr));
}

Document::Document(_xmlDoc* doc) : m_doc(doc) {}

Document::~Document() { xmlFreeDoc(m_doc); }

std::unique_ptr<Document> Document::create()
{
    xmlDoc* doc = xmlNewDoc(X("1.0"));
    if (!doc)
        return nullptr;
    return std::unique_ptr<Document>(new Document(doc));
}

std::unique_ptr<Document> Document::load(const std::string& path)
{
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, kParseOptions);
    if (!doc)
        return nullptr;
    return std::unique_ptr<Document>(new Document(doc));
}

std::unique_ptr<Document> Document::parse(const std::string& text)
{
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "memory.xml", nullptr, kParseOptions);
    if (!doc)
        return nullptr;
    return std::unique_ptr<Document>(new Document(doc));
}

bool Document::appendProcessingInstruction(const std::string& target, const std::string& content)
{
    // The declaration is not a node of the tree; libxml2 writes it at dump time, so its values are
    // only remembered. A missing pseudo-attribute leaves the earlier value, and the call still
    // succeeds.
    if (target == "xml") {
        std::string version, encoding;
        if (pseudoAttribute(content, "version", &version)) {
            // The tree owns its version string and frees it later, so the new one must be a
            // libxml2 allocation too.
            xmlFree(const_cast<xmlChar*>(m_doc->version));
            m_doc->version = xmlStrdup(X(version));
        }
        if (pseudoAttribute(content, "encoding", &encoding))
            m_encoding = encoding;
        return true;
    }
    xmlNode* pi = xmlNewDocPI(m_doc, X(target), X(content));
    if (!pi)
        return false;
    // Each instruction goes directly before the root, hence after the earlier ones, which keeps
    // the order of the calls. Without a root it goes to the end, and a root created later follows
    // it.
    xmlNode* root = xmlDocGetRootElement(m_doc);
    if (root)
        return xmlAddPrevSibling(root, pi) != nullptr;
    return xmlAddChild(reinterpret_cast<xmlNode*>(m_doc), pi) != nullptr;
}

Element Document::root() const { return Element(xmlDocGetRootElement(m_doc)); }

Element Document::createRoot(const std::string& name)
{
    xmlNode* node = xmlNewDocNode(m_doc, nullptr, X(name), nullptr);
    if (!node)
        return Element();
    // The old root comes back detached and is freed here, so Elements pointing into it must not be
    // used again.
    xmlNode* old = xmlDocSetRootElement(m_doc, node);
    if (old) {
        xmlUnlinkNode(old);
        xmlFreeNode(old);
    }
    return Element(node);
}

std::string Document::toString() const
{
    xmlChar* text = nullptr;
    int size = 0;
    // The size is used because an encoding such as UTF-16 puts zero bytes in the output. If the
    // dump fails, text stays null and the result is empty, which save takes as a failure.
    xmlDocDumpFormatMemoryEnc(m_doc, &text, &size, m_encoding.c_str(), 1);
    std::string result =
        text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
    xmlFree(text);
    return result;
}

bool Document::save(const std::string& path) const
{
    const std::string text = toString();
    if (text.empty())
        return false;
    const int error = owin32::saveFileAtomically(path, text);
    if (error != 0)
        errno = error;
    return error == 0;
}

}  // namespace xml
