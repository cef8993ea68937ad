/*
 * Builds the markup and the matching expectations for the scraper tests. resultPage wraps the
 * output of rowMarkup for each row, while numberedRows and playlistUrl supply rows and addresses
 * that agree on the rn number. Texts are inserted without escaping, so callers write entities
 * themselves.
 */
#include "result_pages.h"

namespace search_test {

// The line feed after each cell matters: the scraper takes no bitrate from cells that run
// together. The bitrate is the sixth of seven cells.
std::string rowMarkup(const PageRow& row)
{
    std::string title = "<td><a id=\"listlinks\" href=\"http://station.test/\">" + row.name + "</a>";
    if (!row.track.empty())
        title += "<br><b>Now Playing:</b> " + row.track;
    title += "</td>\n";
    return "<tr>\n<td><a href=\"" + row.href + "\">Tune In</a></td>\n" + title + "<td>Genre</td>\n" +
        "<td>12/100</td>\n<td>x</td>\n<td>" + row.bitrate + "</td>\n<td>end</td>\n</tr>\n";
}

std::string resultPage(const std::vector<PageRow>& rows, const std::string& pageText, const std::string& charset)
{
    std::string page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
        "\"><title>Directory</title></head><body>\n";
    if (!pageText.empty())
        page += "<table><tr><td>" + pageText + "</td></tr></table>\n";
    page += "<table>\n";
    for (const PageRow& row : rows)
        page += rowMarkup(row);
    page += "</table>\n</body></html>\n";
    return page;
}

std::vector<PageRow> numberedRows(int n, int first)
{
    static const char* const bitrates[] = {"32", "64", "128"};
    std::vector<PageRow> rows;
    for (int i = 0; i < n; ++i) {
        const int number = first + i;
        PageRow row;
        row.name = "Station " + std::to_string(number);
        row.href = "sbin/shoutcast-playlist.pls?rn=" + std::to_string(1000 + number) + "&amp;file=filename.pls";
        // Picked by the station's number, not by its place on the page: 1 gives 64, 2 gives 128,
        // and 3 gives 32 and no track.
        row.bitrate = bitrates[number % 3];
        row.track = number % 3 == 0 ? "" : "Song " + std::to_string(number);
        rows.push_back(row);
    }
    return rows;
}

std::string playlistUrl(const std::string& host, int rn)
{
    return "http://" + host + "/sbin/shoutcast-playlist.pls?rn=" + std::to_string(rn) + "&file=filename.pls";
}

}  // namespace search_test
