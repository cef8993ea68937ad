/*
 * Turns HTML into rows through a small state machine: the tag callbacks open rows and count table
 * cells, and the text between two tags reaches OnText as one piece, whose meaning depends on the
 * current cell and the pending flags. A playlist link opens a row, and the first text in the last
 * cell closes it, so the outcome depends on the order in which tags and texts arrive. Parse resets
 * the whole state before each page, then feeds the parser and returns a copy of the collected
 * page.
 */
#include "views/search/directory_scraper.h"

#include <libxml/HTMLparser.h>

#include <cstring>
#include <strings.h>

namespace {

// Longest text taken from one run of character data, in bytes.
constexpr size_t kMaxTextBytes = 1023;
constexpr const char* kPlaylistMarker = "shoutcast-playlist.pls";
constexpr const char* kNameAnchorId = "listlinks";
constexpr const char* kNowPlaying = "Now Playing:";
// The cell whose first text ends a row, and the cells read on the way.
constexpr int kTitleCell = 1;
constexpr int kParityCell = 3;
constexpr int kBitrateCell = 5;
constexpr int kLastCell = 6;

bool sameName(const xmlChar* a, const char* b) { return strcasecmp(reinterpret_cast<const char*>(a), b) == 0; }

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cutUtf8(std::string& text, size_t max)
{
    if (text.size() <= max)
        return;
    size_t end = max;
    // text[end] is the first byte dropped. While it is a continuation byte, the cut would fall
    // inside a character, so the end moves back to that character's lead byte, which goes too.
    // With max 1023 and a two-byte character at 1022 and 1023, 1022 bytes remain.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The decimal number at pos after blanks; 0 without digits.
int numberAt(const std::string& text, size_t pos)
{
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    long value = 0;
    // The bound stops at seven digits, so the result is at most 9999999 and fits an int.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 1000000)
        value = value * 10 + (text[pos++] - '0');
    return static_cast<int>(value);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement is not searched again.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

CDirectoryScraper::CDirectoryScraper(std::string host) : m_strHost(std::move(host)) {}

DIRECTORY_PAGE CDirectoryScraper::Parse(const std::string& body)
{
    m_page = {};
    m_strText.clear();
    m_row.reset();
    m_bNamePending = m_bInsideRow = m_bNowPlayingPending = m_bBitrateParity = m_bTrackTaken = false;
    m_bNameTaken = m_bBitrateTaken = false;
    m_nCell = 0;
    if (body.empty())
        return m_page;

    // The first layout of the handler: only the callbacks set here run.
    htmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = &CDirectoryScraper::OnSaxStartElement;
    handler.endElement = &CDirectoryScraper::OnSaxEndElement;
    handler.characters = &CDirectoryScraper::OnSaxCharacters;
    handler.error = &CDirectoryScraper::OnSaxError;
    handler.warning = &CDirectoryScraper::OnSaxError;

    htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(body.data(), static_cast<int>(body.size()));
    if (!context)
        return m_page;
    htmlCtxtUseOptions(context, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    // The context frees its own handler table, while ours lives on the stack. The original pointer
    // is therefore kept and put back before htmlFreeParserCtxt.
    htmlSAXHandlerPtr own = reinterpret_cast<htmlSAXHandlerPtr>(context->sax);
    context->sax = reinterpret_cast<xmlSAXHandlerPtr>(&handler);
    // The parser passes userData to the callbacks as ctx.
    context->userData = this;
    htmlParseDocument(context);
    if (context->myDoc)
        xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    context->sax = reinterpret_cast<xmlSAXHandlerPtr>(own);
    context->userData = context;
    htmlFreeParserCtxt(context);
    // Text after the last tag has no further tag callback to flush it.
    FlushText();
    return m_page;
}

void CDirectoryScraper::OnSaxStartElement(void* ctx, const xmlChar* name, const xmlChar** atts)
{
    auto* self = static_cast<CDirectoryScraper*>(ctx);
    self->FlushText();
    self->StartElement(reinterpret_cast<const char*>(name), atts);
}

void CDirectoryScraper::OnSaxEndElement(void* ctx, const xmlChar*)
{
    static_cast<CDirectoryScraper*>(ctx)->FlushText();
}

void CDirectoryScraper::OnSaxCharacters(void* ctx, const xmlChar* text, int len)
{
    auto* self = static_cast<CDirectoryScraper*>(ctx);
    // The size is tested before appending, so one piece may overshoot the limit; FlushText cuts it
    // back.
    if (len <= 0 || self->m_strText.size() > kMaxTextBytes)
        return;
    self->m_strText.append(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
}

void CDirectoryScraper::OnSaxError(void*, const char*, ...) {}

void CDirectoryScraper::StartElement(const char* name, const xmlChar** atts)
{
    if (strcasecmp(name, "a") == 0) {
        // atts is null for a tag without attributes. Otherwise it alternates name and value up to
        // a null name, and a value may be null.
        for (const xmlChar** pair = atts; pair && pair[0]; pair += 2) {
            const xmlChar* value = pair[1];
            if (!value)
                continue;
            const char* text = reinterpret_cast<const char*>(value);
            if (sameName(pair[0], "id") && std::strcmp(text, kNameAnchorId) == 0)
                m_bNamePending = true;
            if (sameName(pair[0], "href") && std::strstr(text, kPlaylistMarker)) {
                // A playlist link opens a row; a row still open was broken
                // and is dropped, so no later station gets its cells.
                m_row.emplace();
                m_row->url = PlaylistAddress(text);
                m_bInsideRow = true;
                m_nCell = 0;
                // m_bNamePending is left alone, so an anchor with both the name id and a playlist
                // link still delivers its name.
                m_bNowPlayingPending = m_bBitrateParity = m_bTrackTaken = false;
                m_bNameTaken = m_bBitrateTaken = false;
            }
        }
    } else if (strcasecmp(name, "td") == 0 && m_bInsideRow) {
        ++m_nCell;
    }
}

void CDirectoryScraper::FlushText()
{
    if (m_strText.empty())
        return;
    std::string text;
    text.swap(m_strText);
    cutUtf8(text, kMaxTextBytes);
    OnText(text);
}

void CDirectoryScraper::OnText(const std::string& text)
{
    if (m_bNamePending) {
        if (m_row) {
            m_row->name = trimmed(text);
            m_bNameTaken = true;
        }
        m_bNamePending = false;
        m_nCell = kTitleCell;
    }
    if (m_nCell == 0 && text.find("Page ") != std::string::npos)
        ReadPageText(text);
    if (m_nCell == kTitleCell) {
        // Tested before the marker below, so "Now Playing:" itself is not taken as the track; the
        // cell's next text is.
        if (m_bNowPlayingPending) {
            if (m_row)
                m_row->track = trimmed(text);
            m_bTrackTaken = true;
            m_bNowPlayingPending = false;
        }
        if (text == kNowPlaying)
            m_bNowPlayingPending = true;
    }
    // Each text here flips the flag, which decides which text of the bitrate cell counts. After
    // one text in this cell the flag is set, so the bitrate cell's first text is skipped and its
    // second is taken; after two texts the first is taken.
    if (m_nCell == kParityCell)
        m_bBitrateParity = !m_bBitrateParity;
    if (m_nCell == kBitrateCell) {
        if (!m_bBitrateParity) {
            if (m_row) {
                m_row->bitrate = trimmed(text);
                m_bBitrateTaken = true;
            }
            m_bBitrateParity = true;
        } else {
            m_bBitrateParity = false;
        }
    }
    if (m_nCell == kLastCell) {
        m_nCell = 0;
        m_bInsideRow = false;
        m_bNowPlayingPending = false;
        if (m_row && !m_bTrackTaken)
            m_row->track.clear();
        m_bTrackTaken = false;
        // A row without a name or bitrate is dropped; a missing track is accepted.
        if (m_row && m_bNameTaken && m_bBitrateTaken)
            m_page.rows.push_back(std::move(*m_row));
        m_row.reset();
        m_bNameTaken = m_bBitrateTaken = false;
    }
}

void CDirectoryScraper::ReadPageText(const std::string& text)
{
    const size_t page = text.find("Page ");
    // In "Page 3 of 12" the page number is read from offset 5, "of " is found at 7 and the count
    // is read from 10.
    const size_t of = text.find("of ", page + 5);
    if (of == std::string::npos)
        return;
    const int nPage = numberAt(text, page + 5);
    const int nCount = numberAt(text, of + 3);
    // "Page 0 of 0" or a page past the count is no page text.
    if (nPage < 1 || nCount < nPage)
        return;
    m_page.nPage = nPage;
    m_page.nCount = nCount;
}

std::string CDirectoryScraper::PlaylistAddress(std::string href) const
{
    replaceAll(href, " file=filename", "&file=filename");
    if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0)
        return href;
    // This test must precede the one for a single slash, which would also match and put the host
    // in front of an address that already names one.
    if (href.rfind("//", 0) == 0)
        return "http:" + href;
    if (!href.empty() && href[0] == '/')
        return "http://" + m_strHost + href;
    return "http://" + m_strHost + "/" + href;
}
