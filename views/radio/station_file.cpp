/*
 * Converts between the station list's data and its text forms. The XML text is built as a document
 * tree in memory and handed back as a string, whereas the two playlist exporters also write their
 * text to disk through one helper. Dates pass between OLE day numbers and a fixed text format,
 * with the same range limits applied to numbers in both directions. The last two functions
 * classify an entry or a path by its characters alone, without looking at the disk.
 */
#include "views/radio/station_file.h"

#include "win32/atomic_file.h"
#include "xml/document.h"

#include <QDateTime>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <strings.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kFirstDate = -657434.0;  // 1 January 100
constexpr double kLastDate = 2958465.0;  // 31 December 9999
constexpr const char* kDateFormat = "yyyy-MM-ddTHH:mm:ss";

const QDate& oleEpoch()
{
    // Day 0 of OLE dates; day 2 is 1 January 1900. Both conversions count from here, so they must
    // share it.
    static const QDate epoch(1899, 12, 30);
    return epoch;
}

int savePlaylist(const std::string& text, const std::string& path)
{
    return owin32::saveFileAtomically(path, text, 0666);
}

}  // namespace

int BuildStationFileText(const std::vector<STATION_FILE_ROW>& rows, std::string* pText)
{
    std::unique_ptr<xml::Document> document = xml::Document::create();
    if (!document || !document->appendProcessingInstruction("xml", "version=\"1.0\" encoding=\"utf-8\""))
        return ENOMEM;
    xml::Element root = document->createRoot("PlayList");
    if (!root || !root.setAttribute("ver", "1.0"))
        return ENOMEM;
    // The table's order is the order of the child elements in the file. ID stands apart below
    // because its member is an int, not a string.
    static constexpr std::pair<const char*, std::string STATION_FILE_ROW::*> kChildren[] = {
        {"URL", &STATION_FILE_ROW::url},         {"Description", &STATION_FILE_ROW::description},
        {"Bitrate", &STATION_FILE_ROW::bitrate}, {"Status", &STATION_FILE_ROW::status},
        {"Size", &STATION_FILE_ROW::size},       {"TrackInfo", &STATION_FILE_ROW::trackInfo},
        {"Genre", &STATION_FILE_ROW::genre},
    };
    for (const STATION_FILE_ROW& row : rows) {
        xml::Element location = root.appendChild("Location");
        if (!location)
            return ENOMEM;
        for (const auto& [name, member] : kChildren) {
            xml::Element child = location.appendChild(name);
            if (!child || !child.setText(row.*member))
                return ENOMEM;
        }
        xml::Element id = location.appendChild("ID");
        if (!id || !id.setText(std::to_string(row.id)))
            return ENOMEM;
        bool complete = location.setAttribute("TrackRecognition", std::to_string(row.trackRecognition)) &&
            location.setAttribute("Rating", row.rating) && location.setAttribute("RunCount", row.runCount);
        // A station with no last play, or one whose date cannot be formatted, is written without
        // LastRunned; that alone does not fail the whole list.
        if (complete && row.lastRunned) {
            const std::string date = FormatStationDate(*row.lastRunned);
            if (!date.empty())
                complete = location.setAttribute("LastRunned", date);
        }
        if (!complete)
            return ENOMEM;
    }
    *pText = document->toString();
    // An empty result is treated as a failure, since even a list without stations has its root
    // element.
    return pText->empty() ? ENOMEM : 0;
}

int SavePlaylistPls(const std::vector<std::string>& urls, const std::string& path)
{
    std::string text = "[playlist]\r\n";
    // Entries count from 1, so two addresses become File1 and File2 with NumberOfEntries=2. An
    // empty list still gives a header and a count of 0.
    for (size_t i = 0; i < urls.size(); ++i)
        text += "File" + std::to_string(i + 1) + "=" + urls[i] + "\r\n";
    text += "NumberOfEntries=" + std::to_string(urls.size()) + "\r\n";
    text += "Version=2\r\n";
    return savePlaylist(text, path);
}

int SavePlaylistM3u(const std::vector<std::string>& urls, const std::string& path)
{
    std::string text = "#EXTM3U\r\n";
    for (const std::string& url : urls)
        text += url + "\r\n";
    return savePlaylist(text, path);
}

std::string FormatStationDate(OLE_DATE date)
{
    // This must come before the casts below: converting NaN or a huge double to an integer is
    // undefined.
    if (!std::isfinite(date) || date < kFirstDate || date > kLastDate)
        return {};
    // The fraction is the time of day also before the epoch.
    const double whole = std::trunc(date);
    // The sign belongs to the day alone: -1.25 splits into day -1 (29 December 1899) and 0.25 of a
    // day, 21600 seconds or 06:00, just as 1.25 is 06:00 on day 1. Rounding absorbs the inexact
    // fraction and may reach 86400, which addSecs carries into the next day.
    const double seconds = std::round(std::fabs(date - whole) * kSecondsPerDay);
    QDateTime moment(oleEpoch().addDays(static_cast<qint64>(whole)), QTime(0, 0));
    moment = moment.addSecs(static_cast<qint64>(seconds));
    return moment.isValid() ? moment.toString(QLatin1String(kDateFormat)).toStdString() : std::string();
}

BOOL ParseStationDate(const std::string& text, OLE_DATE* pDate)
{
    const QString value = QString::fromStdString(text).trimmed();
    const QDateTime moment = QDateTime::fromString(value, QLatin1String(kDateFormat));
    if (moment.isValid()) {
        // Reverses the split in FormatStationDate: before the epoch the time is subtracted, so
        // 06:00 on 29 December 1899 is -1 - 0.25 = -1.25. Adding it would give -0.75, which is
        // 18:00 on day 0.
        const double days = static_cast<double>(oleEpoch().daysTo(moment.date()));
        const double fraction = moment.time().msecsSinceStartOfDay() / 1000.0 / kSecondsPerDay;
        *pDate = days < 0 ? days - fraction : days + fraction;
        return TRUE;
    }
    // Text that is not in the date format may still be a bare day number. On failure *pDate keeps
    // its old value.
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < kFirstDate || number > kLastDate)
        return FALSE;
    *pDate = number;
    return TRUE;
}

BOOL IsLocalFileEntry(const std::string& url)
{
    // Returning here also makes the read of url[0] below valid.
    if (url.empty())
        return FALSE;
    if (strncasecmp(url.c_str(), "file:", 5) == 0)
        return TRUE;
    const char first = url[0];
    if (first == '/' || first == '.' || first == '~' || first == '\\')
        return TRUE;
    // C:\music\a.mp3 or C:/music/a.mp3
    return url.size() >= 3 && std::isalpha(static_cast<unsigned char>(first)) && url[1] == ':' &&
            (url[2] == '\\' || url[2] == '/')
        ? TRUE
        : FALSE;
}

std::string FileExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
    // "/a.b/c.MP3" gives ".mp3". The dot is part of the result.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}
