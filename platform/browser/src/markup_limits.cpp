/*
 * Cuts surplus attributes out of raw HTML before it is parsed. TagScanner goes over the text once
 * with a single cursor, m_at, and collects the byte ranges to drop; LimitAttributes then joins
 * what lies between them. Each scanning step starts at the cursor and leaves it behind what it
 * consumed, so the order of the steps matters. Comments and the contents of script and style are
 * stepped over, so text there that looks like a tag is not altered.
 */
#include "markup_limits.h"

#include "html_text.h"

#include <cctype>
#include <utility>
#include <vector>

namespace browser {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '.' || c == '-';
}

class TagScanner {
public:
    TagScanner(std::string_view html, size_t maxAttributes) : m_html(html), m_max(maxAttributes) {}

    // The ranges to leave out: attributes past the limit, up to the tag's end.
    std::vector<std::pair<size_t, size_t>> excess()
    {
        while (m_at < m_html.size()) {
            if (m_html.compare(m_at, 4, "<!--") == 0)
                skipPast("-->", m_at + 4);
            else if (m_html[m_at] == '<' && m_at + 1 < m_html.size() && isLetter(m_html[m_at + 1]))
                startTag();
            else
                ++m_at;
        }
        // The ranges are in ascending order and do not overlap, which LimitAttributes relies on.
        // The list is moved out and the cursor stays at the end, so a scanner serves one call.
        return std::move(m_excess);
    }

private:
    void skipPast(std::string_view end, size_t from)
    {
        size_t found = m_html.find(end, from);
        // An unclosed comment takes up the rest of the text.
        m_at = found == std::string_view::npos ? m_html.size() : found + end.size();
    }
    void skipBlanks()
    {
        while (m_at < m_html.size() && isBlank(m_html[m_at]))
            ++m_at;
    }
    bool atTagEnd() const
    {
        // The end of the text counts as a tag end, so a tag cut short still stops the loops. A
        // slash counts only when '>' follows directly.
        return m_at >= m_html.size() || m_html[m_at] == '>' ||
            (m_html[m_at] == '/' && m_at + 1 < m_html.size() && m_html[m_at + 1] == '>');
    }

    void startTag()
    {
        size_t nameStart = ++m_at;
        while (m_at < m_html.size() && isNameCharacter(m_html[m_at]))
            ++m_at;
        std::string name = TrimmedLower(m_html.substr(nameStart, m_at - nameStart));

        size_t count = 0;
        size_t cutFrom = std::string_view::npos;
        for (;;) {
            skipBlanks();
            if (atTagEnd())
                break;
            // The cut starts at the first attribute past the limit and runs to the tag's end. With
            // a limit of 2, "<a x=1 y=2 z=3 w=4>" becomes "<a x=1 y=2 >".
            if (++count > m_max && cutFrom == std::string_view::npos)
                cutFrom = m_at;
            attribute();
        }
        if (cutFrom != std::string_view::npos)
            m_excess.emplace_back(cutFrom, m_at);
        if (m_at < m_html.size())
            m_at += m_html[m_at] == '>' ? 1 : 2;
        // The parser takes the text of these elements as it stands.
        if (name == "script" || name == "style")
            skipRawText(name);
    }

    void attribute()
    {
        // Every call must move the cursor, or startTag would loop forever. A leading '=' is
        // consumed as the sign of an attribute with an empty name.
        size_t start = m_at;
        while (m_at < m_html.size() && !isBlank(m_html[m_at]) && m_html[m_at] != '=' && !atTagEnd())
            ++m_at;
        if (m_at == start && !atTagEnd() && m_html[m_at] != '=')
            ++m_at;
        // Blanks may surround the sign: "x = 1" is one attribute. In "x y" the cursor stops at y,
        // which counts as the next one.
        skipBlanks();
        if (m_at >= m_html.size() || m_html[m_at] != '=')
            return;
        ++m_at;
        skipBlanks();
        if (m_at < m_html.size() && (m_html[m_at] == '"' || m_html[m_at] == '\'')) {
            char quote = m_html[m_at];
            // A quoted value may contain blanks and '>'. Without a closing quote it runs to the
            // end of the text.
            size_t end = m_html.find(quote, m_at + 1);
            m_at = end == std::string_view::npos ? m_html.size() : end + 1;
            return;
        }
        // A slash belongs to an unquoted value: in "href=a/>" the value is "a/" and '>' alone ends
        // the tag.
        while (m_at < m_html.size() && !isBlank(m_html[m_at]) && m_html[m_at] != '>')
            ++m_at;
    }

    void skipRawText(const std::string& name)
    {
        while (m_at < m_html.size()) {
            size_t found = m_html.find("</", m_at);
            if (found == std::string_view::npos) {
                m_at = m_html.size();
                return;
            }
            m_at = found + 2;
            if (EqualsIgnoringCase(m_html.substr(m_at, name.size()), name)) {
                // Goes back to the "</" so that the main loop passes over the end tag. A "</"
                // before another name is skipped as content.
                m_at = found;
                return;
            }
        }
    }

    std::string_view m_html;
    size_t m_max;
    size_t m_at = 0;
    std::vector<std::pair<size_t, size_t>> m_excess;
};

}  // namespace

std::optional<std::string> LimitAttributes(std::string_view html, size_t maxAttributes)
{
    std::vector<std::pair<size_t, size_t>> excess = TagScanner(html, maxAttributes).excess();
    // No value means that nothing was cut, and the caller can go on with its own text without a
    // copy.
    if (excess.empty())
        return std::nullopt;
    std::string limited;
    limited.reserve(html.size());
    // kept is the end of the last range dropped, and so the start of the next piece to copy.
    size_t kept = 0;
    for (auto [from, to] : excess) {
        limited.append(html.substr(kept, from - kept));
        kept = to;
    }
    limited.append(html.substr(kept));
    return limited;
}

}  // namespace browser
