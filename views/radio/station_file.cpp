#include "views/radio/station_file.h"

#include "win32/atomic_file.h"
#include "win32/unique_fd.h"

#include <QDateTime>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kFirstDate = -657434.0;  // 1 January 100
constexpr double kLastDate = 2958465.0;  // 31 December 9999
constexpr const char* kDateFormat = "yyyy-MM-ddTHH:mm:ss";

const QDate& oleEpoch()
{
    static const QDate epoch(1899, 12, 30);
    return epoch;
}

// Bytes that end an address: any control or blank, every byte from 0x80 up
// (a signed char of 32 or less), and the separators of the list formats.
bool endsUrl(char c) { return static_cast<signed char>(c) <= 32 || std::strchr("\n\r,><|;\"", c) != nullptr; }

bool startsWithNoCase(const char* text, size_t length, const std::string& prefix)
{
    return length >= prefix.size() && strncasecmp(text, prefix.data(), prefix.size()) == 0;
}

// The whole file, or an error text.
bool readPlaylist(const std::string& path, std::string* text, std::string* error)
{
    owin32::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a file";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > kMaxPlaylistBytes) {
        *error = "the file is larger than " + std::to_string(kMaxPlaylistBytes / (1024 * 1024)) + " MB";
        return false;
    }
    text->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < text->size()) {
        const ssize_t got = read(fd.get(), text->data() + done, text->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = got < 0 ? std::strerror(errno) : "the file ended early";
            return false;
        }
        done += static_cast<size_t>(got);
    }
    if (text->empty()) {
        *error = "the file is empty";
        return false;
    }
    if (text->find('\0') != std::string::npos) {
        *error = "the file is not text";
        return false;
    }
    return true;
}

}  // namespace

BOOL ExtractUrls(const std::string& path, const std::string& prefix, std::vector<std::string>* urls,
                 std::string* pError)
{
    std::string error;
    std::string text;
    if (path.empty() || prefix.empty())
        error = "no file or scheme";
    else
        readPlaylist(path, &text, &error);
    if (!error.empty()) {
        if (pError)
            *pError = error;
        return FALSE;
    }

    const size_t length = text.size();
    bool collecting = true;
    bool atTokenStart = true;
    std::string token;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Near the end of the text no address fits: the flag keeps its value.
        if (atTokenStart && length - i > prefix.size() + 2)
            collecting = startsWithNoCase(text.data() + i, length - i, prefix);
        if (!collecting)
            continue;
        const bool last = i + 1 == length;
        if (!endsUrl(c) && !last) {
            token += c;
            atTokenStart = false;
            continue;
        }
        if (last && c != '\n' && c != '\r')
            token += c;
        // Only a token that is an address of the scheme: a short file read
        // whole is no address.
        if (startsWithNoCase(token.data(), token.size(), prefix) &&
            token.find(':', prefix.size() - 1) != std::string::npos)
            urls->push_back(token);
        collecting = false;
        atTokenStart = true;
        token.clear();
    }
    return TRUE;
}

namespace {

int savePlaylist(const std::string& text, const std::string& path)
{
    return owin32::saveFileAtomically(path, text, 0666);
}

}  // namespace

int SavePlaylistPls(const std::vector<std::string>& urls, const std::string& path)
{
    std::string text = "[playlist]\r\n";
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
    if (!std::isfinite(date) || date < kFirstDate || date > kLastDate)
        return {};
    // The fraction is the time of day also before the epoch.
    const double whole = std::trunc(date);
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
        const double days = static_cast<double>(oleEpoch().daysTo(moment.date()));
        const double fraction = moment.time().msecsSinceStartOfDay() / 1000.0 / kSecondsPerDay;
        *pDate = days < 0 ? days - fraction : days + fraction;
        return TRUE;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < kFirstDate || number > kLastDate)
        return FALSE;
    *pDate = number;
    return TRUE;
}

BOOL IsLocalFileEntry(const std::string& url)
{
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}
