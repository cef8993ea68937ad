// The station file and the imports of the station list: radios.xml beside
// the program, other station lists, playlists and addresses handed in.
#include "views/radio/location_list.h"
#include "views/radio/station_file.h"

#include "app/app_messages.h"
#include "app/app_paths.h"
#include "app/extract_urls.h"
#include "app/log_text.h"
#include "app/station_address.h"
#include "win32/atomic_file.h"
#include "xml/document.h"

#include <QAbstractItemModel>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include <sys/stat.h>

namespace {

// Reads the user's station file into the list at start, keeps it saved while rows change, and
// brings in stations from other sources. LoadLocations must fill the rows before it creates the
// saver: until then StationsChanged does nothing, so reading the file does not count as a change
// to it. ImportList sorts what it is handed into address, playlist or XML list and passes it to
// AddLocation, ImportPlaylist or ImportXml. Both importers skip addresses the list already holds.
// SaveLocations ends the cycle by dropping the saver.
constexpr const char* kStationFileName = "radios.xml";
constexpr const char* kRetrievedFrom = "Retrieved from ";
// Ids from here up turn negative when GetStationFileRows casts them to int, so ImportXml treats
// them as no id at all.
constexpr UINT kFirstInvalidStationId = 0x80000000u;

// The schemes a playlist is scanned for, in the order their addresses are added.
constexpr const char* kPlaylistSchemes[] = {"http:", "mms:", "mmst:", "mmsu:"};
// Takes the text only if all of it, apart from blanks around it, is one number that fits an int. "
// +42 " gives 42; "12abc", "" and 2147483648 are refused.
bool parseInt32(const std::string& text, int* value)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return false;
    // std::from_chars accepts a minus sign but no plus, so the plus is stepped over here.
    if (text[begin] == '+')
        ++begin;
    const char* last = text.data() + end + 1;
    auto [ptr, ec] = std::from_chars(text.data() + begin, last, *value);
    // The second test refuses trailing characters: for "12abc" the conversion succeeds but stops
    // at the "a", short of last.
    return ec == std::errc() && ptr == last;
}

// The damaged file moved aside as "<path>.damaged-YYYYMMDD-HHMMSS"; "" when
// it could not be moved.
std::string moveAside(const std::string& path)
{
    // The format below fills 15 characters and the terminator, well within the buffer; a longer
    // format must still fit, or strftime leaves the contents undefined.
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string aside = path + ".damaged-" + stamp;
    return std::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

// These are the texts ActivityText writes while a station plays, records or reconnects. Finished
// and failed are not among them, so ImportXml keeps those as the last result.
bool isRunningStatus(const std::string& status)
{
    for (const char* running :
         {kStatusPlay, kStatusRecord, kStatusRecordPlay, kStatusNoSound, kStatusRecordNoSound, kStatusReconnecting})
        if (status == running)
            return true;
    return false;
}

std::string unquoted(const std::string& text)
{
    // The size test keeps a lone quote mark, which is both front and back, from reaching substr
    // with a length that wraps below zero. A quoted name of 7 characters becomes substr(1, 5).
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

std::string CLocationList::GetStationFilePath() { return GetUserFilesFolder() + "/" + kStationFileName; }

void CLocationList::LoadLocations()
{
    // Painting stays off while rows are added one by one. Each way out of this method must pass
    // the matching call at the end, or the list stays frozen.
    setUpdatesEnabled(false);
    const std::string path = GetStationFilePath();
    // Set only when an unreadable file could not be moved away. No saver is created then, so
    // neither StationsChanged nor SaveLocations can replace that file.
    bool keepFile = false;
    struct stat info {};
    // A first start has no file: the list starts empty.
    if (stat(path.c_str(), &info) == 0) {
        std::unique_ptr<xml::Document> document = xml::Document::load(path);
        // A file that does not parse gives an empty element, so it takes the same branch below as
        // well-formed XML with another root.
        const xml::Element root = document ? document->root() : xml::Element();
        if (root && root.name() == "PlayList") {
            ImportXml(*document, path, TRUE);
        } else {
            // Never written over: what it holds may be all the user's stations.
            const std::string aside = moveAside(path);
            if (aside.empty()) {
                keepFile = true;
                Log("The station list " + path + " cannot be read (" + std::strerror(errno) +
                        "); it is left as it is and will not be saved over, and the list starts empty",
                    LOG_ERROR, TRUE);
            } else {
                Log("The station list " + path + " cannot be read; it was kept as " + aside +
                        ", and the list starts empty",
                    LOG_ERROR, TRUE);
            }
        }
    }
    // The saver's callbacks hold this view by pointer, so the saver must not outlive it.
    if (!keepFile) {
        // The rows are taken here; their text is made and written beside the UI.
        m_pSaver = std::make_unique<CStationFileSaver>(
            path,
            [this]() -> CStationFileSaver::TextJob {
                // The job owns its copy of the rows and captures nothing else, so it can run while
                // the list goes on changing. Keep the view out of this inner capture.
                return [rows = GetStationFileRows()](std::string* pText) { return BuildStationFileText(rows, pText); };
            },
            [this](const std::string& text, int nKind) { Log(text, nKind, nKind == LOG_ERROR); });
    }
    // This comes after the user's own stations are loaded, so an address already among them is
    // found rather than added twice, and after the saver exists, so a new station counts as a
    // change to be saved.
    const std::string commandLine = m_pHost->GetCommandLineLocation();
    if (!commandLine.empty())
        ImportList(commandLine, FALSE);
    setUpdatesEnabled(true);
    viewport()->update();
}

void CLocationList::SaveLocations()
{
    // There is no saver when an unreadable file was left in place, or when this method has already
    // run; a second call does nothing.
    if (!m_pSaver)
        return;
    m_pSaver->Save(true);
    // Nothing is saved after the view went.
    m_pSaver.reset();
}

void CLocationList::StationsChanged(CStationFileSaver::Urgency urgency)
{
    if (m_pSaver)
        m_pSaver->Changed(urgency);
}

void CLocationList::WatchRowChanges()
{
    // Rows that come, go or move by any road (an import, a removal, the
    // drop target's move, a sort by a column) change the file.
    const auto changed = [this] { StationsChanged(CStationFileSaver::Urgency::Soon); };
    // The connections belong to the model the view has now, so this must run after the model is
    // set, and again if it is replaced. Changed cell text (dataChanged) is not watched here; code
    // that edits a cell has to call StationsChanged itself.
    QAbstractItemModel* rows = model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, changed);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(rows, &QAbstractItemModel::rowsMoved, this, changed);
    connect(rows, &QAbstractItemModel::layoutChanged, this, changed);
    connect(rows, &QAbstractItemModel::modelReset, this, changed);
}

// Returns 0 or an error code. The whole text is built before the target is touched, so a failed
// build leaves an existing file as it was.
int CLocationList::SaveLocationsXml(const std::string& path)
{
    std::string text;
    if (const int error = BuildStationFile(&text))
        return error;
    return owin32::saveFileAtomically(path, text);
}

std::vector<STATION_FILE_ROW> CLocationList::GetStationFileRows() const
{
    // Rows are taken in list order, so the file keeps the order the user sees. Most values are the
    // cell texts; the id, track recognition and last run come from the row's data.
    std::vector<STATION_FILE_ROW> rows(static_cast<size_t>(GetItemCount()));
    for (int row = 0; row < GetItemCount(); ++row) {
        STATION_FILE_ROW& station = rows[static_cast<size_t>(row)];
        station.url = GetCellText(row, COLUMN_LOCATION);
        station.description = GetCellText(row, COLUMN_DESCRIPTION);
        station.bitrate = GetCellText(row, COLUMN_BITRATE);
        station.status = GetCellText(row, COLUMN_STATUS);
        station.size = GetCellText(row, COLUMN_SIZE);
        station.trackInfo = GetCellText(row, COLUMN_TRACK_INFO);
        station.genre = GetCellText(row, COLUMN_GENRE);
        station.rating = GetCellText(row, COLUMN_RATING);
        station.runCount = GetCellText(row, COLUMN_PLAY_COUNT);
        // A row without data keeps the default id, track recognition and last run of
        // STATION_FILE_ROW.
        if (const ITEM_DATA* data = GetRowData(row)) {
            station.id = static_cast<int>(data->ID);
            station.trackRecognition = data->TrackRecognition;
            station.lastRunned = data->LastRunned;
        }
    }
    return rows;
}

int CLocationList::BuildStationFile(std::string* pText) const
{
    return BuildStationFileText(GetStationFileRows(), pText);
}

// Returns 0 or an error code, EINVAL for an extension it does not write. XML carries the full rows
// through the same builder the saver uses; the playlists get addresses only.
int CLocationList::ExportList(const std::string& path)
{
    const std::string extension = FileExtension(path);
    if (extension == ".xml")
        return SaveLocationsXml(path);
    if (extension != ".m3u" && extension != ".pls")
        return EINVAL;
    // A playlist is read line by line: a station kept with an address the
    // check refuses (a line break in it, say) is left out.
    std::vector<std::string> urls;
    for (int row = 0; row < GetItemCount(); ++row) {
        const std::string url = GetCellText(row, COLUMN_LOCATION);
        if (CheckStationAddress(url).IsValid())
            urls.push_back(url);
        else
            Log("The station " + PrintableAddress(url) + " cannot be played and was left out of " + path, LOG_NOTE);
    }
    return extension == ".m3u" ? SavePlaylistM3u(urls, path) : SavePlaylistPls(urls, path);
}

// The order of the tests decides: an address with a known scheme is a station even if it ends in
// .m3u, unless a file of that very name exists. Only then does the extension choose the importer.
void CLocationList::ImportList(const std::string& pathOrUrl, BOOL bOwnList)
{
    const std::string path = unquoted(pathOrUrl);
    if (path.empty())
        return;
    // An address handed in (command line, second start) is a station, or
    // is refused as one with the reason; a file of such a name is a file.
    struct stat info {};
    if (!StationAddressScheme(path).empty() && stat(path.c_str(), &info) != 0) {
        LOCATION_ENTRY entry;
        entry.URL = path;
        const int row = AddLocation(&entry);
        if (row != -1)
            RunDefaultAction(row);
        return;
    }

    const std::string extension = FileExtension(path);
    if (extension == ".m3u" || extension == ".pls" || extension == ".asx" || extension == ".asf" ||
        extension == ".ram") {
        // All five playlist kinds go the same way, since ImportPlaylist scans the text for
        // addresses instead of reading each format.
        ImportPlaylist(path, bOwnList);
        return;
    }
    if (extension != ".xml") {
        Log("Cannot import " + path + ": not a playlist or station list (.xml, .m3u, .pls, .asx, .asf, .ram)",
            LOG_ERROR, TRUE);
        return;
    }
    // Asked again because the first stat is skipped when the text has no scheme; the size check
    // below needs info filled in.
    if (stat(path.c_str(), &info) != 0) {
        Log("Cannot import " + path + ": " + std::strerror(errno), LOG_ERROR, TRUE);
        return;
    }
    // Only lists from elsewhere are limited in size; the user's own list is read whatever its
    // length.
    if (!bOwnList && static_cast<unsigned long long>(info.st_size) > kMaxStationListBytes) {
        Log("Cannot import " + path + ": the file is larger than " +
                std::to_string(kMaxStationListBytes / (1024 * 1024)) + " MB",
            LOG_ERROR, TRUE);
        return;
    }
    std::unique_ptr<xml::Document> document = xml::Document::load(path);
    const xml::Element root = document ? document->root() : xml::Element();
    if (!root || root.name() != "PlayList") {
        Log("Cannot import " + path + ": it is not a station list", LOG_ERROR, TRUE);
        return;
    }
    ImportXml(*document, path, bOwnList);
}

// Both callers have checked that the root is "PlayList". With bOwnList the stored ids, rating, run
// count and last run are restored and nothing starts; otherwise those are ignored, local files are
// left out and the default action runs at the end.
void CLocationList::ImportXml(const xml::Document& document, const std::string& path, BOOL bOwnList)
{
    static constexpr std::pair<const char*, std::string LOCATION_ENTRY::*> kFields[] = {
        {"URL", &LOCATION_ENTRY::URL},         {"Description", &LOCATION_ENTRY::Description},
        {"Bitrate", &LOCATION_ENTRY::Bitrate}, {"Status", &LOCATION_ENTRY::Status},
        {"Size", &LOCATION_ENTRY::Size},       {"TrackInfo", &LOCATION_ENTRY::TrackInfo},
        {"Genre", &LOCATION_ENTRY::Genre},
    };
    // Ids already used by rows of this import, both those read from the file and those the list
    // handed out.
    std::set<UINT> seenIds;
    int lastRow = 0;
    bool added = false;
    bool anyLocation = false;
    int localEntries = 0;
    for (xml::Element location = document.root().firstChild(); location; location = location.nextSibling()) {
        if (location.name() != "Location")
            continue;
        anyLocation = true;
        LOCATION_ENTRY entry;
        std::string idText;
        bool hasId = false;
        for (xml::Element child = location.firstChild(); child; child = child.nextSibling()) {
            const std::string name = child.name();
            // The first ID element counts, even an empty one. For the text fields below, the first
            // one that is not empty counts.
            if (name == "ID" && !hasId) {
                idText = child.text();
                hasId = true;
                continue;
            }
            for (const auto& [field, member] : kFields)
                if (name == field && (entry.*member).empty())
                    entry.*member = child.text();
        }
        if (const int row = FindByUrl(entry.URL); row != -1 || entry.URL.empty()) {
            // A known station is remembered only until a new one is added. With known row 3, new
            // row 7 and known row 2 in that order, lastRow ends at 7.
            if (row != -1 && !added)
                lastRow = row;
            continue;
        }
        if (bOwnList) {
            int id = 0;
            if (hasId && !parseInt32(idText, &id))
                Log("Warning: The station " + entry.URL + " has an id that is not a number (" + idText +
                        "); it gets a new id",
                    LOG_INFO);
            // A missing id stays 0, which asks the list for a new one. An id of -5 becomes
            // 4294967291 here, lies above the limit and is set to 0 as well.
            entry.ID = static_cast<UINT>(id);
            if (entry.ID >= kFirstInvalidStationId)
                entry.ID = 0;  // the list gives it a valid one
            // The first station with an id keeps it and later ones are renumbered. For ids 3, 3
            // the second is set to 0 before AddStation.
            if (entry.ID != 0 && seenIds.contains(entry.ID)) {
                char line[160];
                std::snprintf(line, sizeof line, "Warning: Duplicate location id (%d) found. Setting up new id (%d)",
                              static_cast<int>(entry.ID), static_cast<int>(m_nNextId));
                Log(line, LOG_INFO);
                entry.ID = 0;
            }
            // Keeps the next free id above every id accepted from the file: with m_nNextId at 5,
            // an id of 9 moves it to 10.
            if (entry.ID != 0 && m_nNextId <= entry.ID)
                m_nNextId = entry.ID + 1;
            std::string value;
            int number = 0;
            // A missing or malformed attribute leaves the entry's default, and the station still
            // comes in.
            if (location.attribute("TrackRecognition", &value) && parseInt32(value, &number))
                entry.TrackRecognition = number;
            if (location.attribute("Rating", &value) && parseInt32(value, &number))
                entry.Rating = number;
            if (location.attribute("RunCount", &value) && parseInt32(value, &number))
                entry.RunCount = number;
            OLE_DATE date = 0;
            if (location.attribute("LastRunned", &value) && ParseStationDate(value, &date))
                entry.LastRunned = date;
        } else {
            if (IsLocalFileEntry(entry.URL)) {
                ++localEntries;
                continue;
            }
            // A genre the list gives is kept; only an empty one is filled with where the station
            // came from.
            if (entry.Genre.empty())
                entry.Genre = kRetrievedFrom + path;
        }
        // Nothing runs at start: the state of a run the list was saved in
        // (its status, size and track) is not shown; the next run writes it.
        if (isRunningStatus(entry.Status)) {
            entry.Status.clear();
            entry.Size.clear();
            entry.TrackInfo.clear();
        }
        const int row = AddStation(&entry, bOwnList);
        if (row == -1)
            continue;
        // The id the list gave is taken in this file too.
        if (const ITEM_DATA* data = GetRowData(row))
            seenIds.insert(data->ID);
        lastRow = row;
        added = true;
    }
    if (localEntries > 0)
        Log(CountText(localEntries, "entry", "entries") + " of " + path +
                (localEntries == 1 ? " names a file on this computer rather than a station and was left out"
                                   : " name files on this computer rather than stations and were left out"),
            LOG_NOTE, TRUE);
    // Row 0 is lastRow's starting value, so the calls below need at least one row in the list.
    if (!anyLocation || GetItemCount() == 0)
        return;
    if (bOwnList) {
        // The program opens its list at the top, the first station chosen.
        SelectOnly(0);
        return;
    }
    // When every address was already known, the last of them is selected and its default action
    // runs all the same.
    SelectOnly(lastRow);
    RunDefaultAction(lastRow);
}

void CLocationList::ImportPlaylist(const std::string& path, BOOL bOwnList)
{
    std::vector<std::string> urls;
    std::vector<CUT_SHORT_ADDRESS> cutShort;
    // The file is scanned once for each scheme, so stations come in grouped by scheme, not in file
    // order. Rows are added only after all scans succeed; an error in any of them leaves the list
    // unchanged.
    for (const char* scheme : kPlaylistSchemes) {
        std::string error;
        if (!ExtractUrls(path, scheme, &urls, &error, &cutShort)) {
            Log("Cannot import the playlist " + path + ": " + error, LOG_ERROR, TRUE);
            return;
        }
    }
    // Refused as the add dialog refuses them; the other entries still come in.
    for (const CUT_SHORT_ADDRESS& cut : cutShort)
        Log("The station " + PrintableAddress(cut.entry) + " was not added: " + cut.reason, LOG_ERROR, TRUE);
    if (urls.empty()) {
        // If cut-short addresses were found, their own messages above have already told the user
        // why nothing came in.
        if (cutShort.empty())
            Log("The playlist " + path + " holds no station address", LOG_ERROR, TRUE);
        return;
    }
    int lastRow = -1;
    bool added = false;
    for (const std::string& url : urls) {
        if (const int row = FindByUrl(url); row != -1) {
            if (!added)
                lastRow = row;
            continue;
        }
        LOCATION_ENTRY entry;
        entry.URL = url;
        if (!bOwnList)
            entry.Genre = kRetrievedFrom + path;
        const int row = AddLocation(&entry);
        if (row == -1)
            continue;
        lastRow = row;
        added = true;
    }
    // Still -1 when no address was known before and AddLocation refused each one; there is then no
    // row to select or start.
    if (lastRow == -1)
        return;
    SelectOnly(lastRow);
    RunDefaultAction(lastRow);
}
