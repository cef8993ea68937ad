// Result pages of the station directory as the search reads them, made by
// hand for the tests: rows of the directory's table and its page text.
#pragma once

#include <string>
#include <vector>

namespace search_test {

struct PageRow {
    std::string name;  // markup allowed (entities)
    std::string href;  // the playlist link as the page writes it
    std::string bitrate;
    std::string track;  // empty: the row has no "Now Playing:"
};

// One row of the directory's table, cells on lines of their own.
std::string rowMarkup(const PageRow& row);
// A whole page: the page text (none when empty) above the table of rows.
std::string resultPage(const std::vector<PageRow>& rows, const std::string& pageText,
                       const std::string& charset = "utf-8");
// n rows named "Station <first + i>", playlist rn=<1000 + first + i>,
// bitrates cycling through 32, 64, 128, every third without a track.
std::vector<PageRow> numberedRows(int n, int first = 1);
// The address the search makes of a row's relative playlist link.
std::string playlistUrl(const std::string& host, int rn);

}  // namespace search_test
