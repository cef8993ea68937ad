// A small XML document model over libxml2, in place of the platform's
// document interface: load, save, elements, processing instructions,
// attributes, child iteration and text. A document and its elements are
// used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#define OXML_API __attribute__((visibility("default")))

struct _xmlDoc;
struct _xmlNode;

namespace xml {

// A borrowed reference to an element node; valid while its document lives.
class OXML_API Element {
public:
    Element() = default;
    explicit Element(_xmlNode* node) : m_node(node) {}

    explicit operator bool() const { return m_node != nullptr; }
    std::string name() const;
    // False when the attribute is missing.
    bool attribute(const std::string& name, std::string* value) const;
    // A character XML cannot hold (a control character other than tab, line
    // feed and carriage return; a byte that is not UTF-8) is stored as
    // U+FFFD, so a saved document always reads back.
    bool setAttribute(const std::string& name, const std::string& value);
    std::string text() const;
    // As setAttribute.
    bool setText(const std::string& text);
    // Element children only, in document order.
    Element firstChild() const;
    Element nextSibling() const;
    // Appends a new child element; an empty Element on failure.
    Element appendChild(const std::string& name);

private:
    _xmlNode* m_node = nullptr;
};

class OXML_API Document {
public:
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // An empty document; null only when memory runs out.
    static std::unique_ptr<Document> create();
    // Parses a file without network access or entity expansion; null on any error.
    static std::unique_ptr<Document> load(const std::string& path);
    static std::unique_ptr<Document> parse(const std::string& text);

    // A processing instruction before the root. Target "xml" sets the
    // declaration (its "version" and "encoding" pseudo-attributes).
    bool appendProcessingInstruction(const std::string& target, const std::string& content);
    Element root() const;
    // Creates the root element, replacing any old one.
    Element createRoot(const std::string& name);
    // Replaces the file as a whole (win32/atomic_file.h): a reader sees the
    // old document or the new one, and the file keeps its permission bits.
    // False with errno set when it could not be written.
    bool save(const std::string& path) const;
    std::string toString() const;

private:
    explicit Document(_xmlDoc* doc);
    _xmlDoc* m_doc;
    std::string m_encoding = "utf-8";
};

}  // namespace xml
