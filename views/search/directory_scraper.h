// Reads a result page of the station directory with libxml2's HTML SAX
// parser: one row per station (name, playlist address, bitrate, track) and
// the page number and count the page shows. Each search parses with its own
// scraper, on its worker.
#pragma once

#include <libxml/parser.h>

#include <optional>
#include <string>
#include <vector>

// One station of a result page.
struct DIRECTORY_ROW {
    std::string name;
    std::string url;  // the station's playlist on the directory
    std::string bitrate;
    std::string track;  // what it plays now; empty when the page does not say
};

struct DIRECTORY_PAGE {
    std::vector<DIRECTORY_ROW> rows;  // in page order
    // From the page's "Page n of m" text; 0 when the page shows none.
    int nPage = 0;
    int nCount = 0;
};

class CDirectoryScraper {
public:
    // host: the directory's host, put in front of the page's playlist links.
    explicit CDirectoryScraper(std::string host);

    // Parses a whole page (parser errors are ignored: what was read counts).
    DIRECTORY_PAGE Parse(const std::string& body);

    // The parser's callbacks; ctx is the scraper.
    static void OnSaxStartElement(void* ctx, const xmlChar* name, const xmlChar** atts);
    static void OnSaxEndElement(void* ctx, const xmlChar* name);
    static void OnSaxCharacters(void* ctx, const xmlChar* text, int len);
    static void OnSaxError(void* ctx, const char* msg, ...);

private:
    void StartElement(const char* name, const xmlChar** atts);
    // The text gathered since the last tag, as one piece (libxml2 hands an
    // entity or a long text over in several).
    void FlushText();
    void OnText(const std::string& text);
    void ReadPageText(const std::string& text);
    std::string PlaylistAddress(std::string href) const;

    std::string m_strHost;
    DIRECTORY_PAGE m_page;
    std::string m_strText;
    std::optional<DIRECTORY_ROW> m_row;  // the row being read
    bool m_bNamePending = false;
    int m_nCell = 0;
    bool m_bInsideRow = false;
    bool m_bNowPlayingPending = false;
    bool m_bBitrateParity = false;
    bool m_bTrackTaken = false;
    bool m_bNameTaken = false;  // the row being read has its name
    bool m_bBitrateTaken = false;  // and its bitrate
};
