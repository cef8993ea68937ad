/*
 * Turns a stream address into a connected source and a filled StreamHeader. An open parses the
 * address, picks the direct or proxy target, connects, sends the built request, and reads and
 * classifies the reply. A 401 makes it loop with new credentials, while a Darwin server or a
 * Location makes it call itself again, one level deeper. One deadline, held in the source, spans
 * the whole chain, and the credentials callback sits behind a mutex. Results are status codes with
 * 0 for success, and the address and reply parsers, Base64 encoder and relay header builder also
 * work on their own.
 */
#include "engine/icy_client.h"

#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/ripstream.h"
#include "engine/util.h"

#include "win32/control_bytes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::engine {

namespace {

// Longest value icy_header_value copies.
constexpr size_t kMaxHeaderValue = 4024;
// UDP port announced in the repeated request to a Darwin server.
constexpr int kDarwinUdpPort = 1277;
constexpr uint16_t kHttpPort = 80;
// Applies when an mms address has no port part at all; an empty or zero port text goes through
// parsePort, which gives 80 whatever the scheme.
constexpr uint16_t kMmsPort = 1755;
constexpr const char* kMaskedCredentials = "********";
constexpr const char* kHttpsRefused = "Secure (https) streams are not supported";
constexpr const char* kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The callback and its context belong together, so both are written and read under the one mutex;
// otherwise a reader could pair a new callback with an old context.
struct CredentialsTarget {
    std::mutex mutex;
    CredentialsCallback callback = nullptr;
    void* context = nullptr;
};

CredentialsTarget& credentials()
{
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe, so no set-up call is needed.
    static CredentialsTarget target;
    return target;
}

std::string lowercase(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The scheme in front of "://", lower case; empty when there is none.
std::string schemeOf(const char* text)
{
    const char* separator = strstr(text, "://");
    return separator != nullptr ? lowercase(std::string(text, separator)) : std::string();
}

// Copies the value with its terminator or refuses it whole: a value is never cut, since a
// shortened host or password would mean something else. An 8192-byte field takes at most 8191
// characters. On refusal the field keeps what it had.
bool copyField(char* field, size_t size, const std::string& value)
{
    if (value.size() >= size) {
        return false;
    }
    memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// A port text: empty or 0 give the default of 80; anything but digits, or
// a number past 65535, is refused.
bool parsePort(const std::string& text, uint16_t* port)
{
    // An empty text passes this test too, which is how "host:" reaches the default below. A sign
    // or a blank, which strtol would accept, is refused here.
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    // Five digits suffice for 65535 and hold strtol's result to 99999 at most, so it cannot
    // overflow. Leading zeros count: "00080" gives 80, "000080" is refused.
    if (text.size() > 5) {
        return false;
    }
    const long value = text.empty() ? 0 : strtol(text.c_str(), nullptr, 10);
    if (value > 65535) {
        return false;
    }
    *port = value == 0 ? kHttpPort : static_cast<uint16_t>(value);
    return true;
}

// An integer as the header gives it: decimal, hexadecimal after "0x", octal
// after a leading zero; clamped to int.
long headerInteger(const char* text)
{
    // Base 0 lets the prefix choose the base: "8192" and "0x2000" both give 8192, and "010" gives
    // 8. Leading blanks are skipped and reading stops at the first unfit character, so " 200 OK"
    // gives 200; text without a number gives 0.
    const long value = strtol(text, nullptr, 0);
    // Where long is wider than int, the clamp keeps the callers' casts to int from changing the
    // value.
    return std::clamp<long>(value, INT_MIN, INT_MAX);
}

// Replaces CR and LF so a value cannot start a header line of its own.
std::string oneLine(const char* text)
{
    std::string line(text);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

// Host for a Host line or a proxy target: an IPv6 address in brackets.
std::string hostForHeader(const char* host)
{
    // icy_parse_url stores an IPv6 address without its brackets, so they are put back here;
    // without them the port appended by the callers could not be told from the address. A colon is
    // a sure sign, as a host given without brackets is cut at its first colon.
    return strchr(host, ':') != nullptr ? "[" + std::string(host) + "]" : std::string(host);
}

bool containsAny(const std::string& text, const char* a, const char* b)
{
    return text.find(a) != std::string::npos || text.find(b) != std::string::npos;
}

// Gives a local file the same kind of result as a parsed reply, so callers need no separate case:
// code 200, MP3, and no metadata interval. The kind is set without looking at the file, and the
// whole address serves as name and URL.
void fillLocalFileHeader(StreamHeader* header, const char* url)
{
    memset(header, 0, sizeof *header);
    header->kind = STREAM_MP3;
    header->meta_interval = -1;
    header->http_code = 200;
    util_copy_cut(header->name, sizeof header->name, url);
    util_copy_cut(header->url, sizeof header->url, url);
    util_copy_cut(header->server, sizeof header->server, "Local file system");
    util_copy_cut(header->content_type, sizeof header->content_type, "audio/mpeg");
}

// A Location that is a path on the same server, made absolute.
std::string absoluteLocation(const char* location, const SourceUrl& from)
{
    if (location[0] != '/') {
        return location;
    }
    std::string url = "http://";
    // The credentials of the address that redirected go along, because the next openSource takes
    // its first login from the URL alone. With port 8000 on host h, "/live" becomes the http
    // address h:8000/live.
    if (from.user[0] != '\0' || from.password[0] != '\0') {
        url += std::string(from.user) + ":" + from.password + "@";
    }
    return url + hostForHeader(from.host) + ":" + std::to_string(from.port) + location;
}

// Does one open and calls itself for a Darwin repeat or a redirect; depth counts both, so the two
// share the kMaxRedirects limit. streamUrl is the address wanted, connection the address the
// socket goes to; they differ only behind a proxy. On success the source is left connected, just
// past the exchange of headers.
int openSource(SourceSocket* source, const std::string& url, const char* proxy, StreamHeader* header,
               const char* userAgent, int darwinVariant, bool allowLocalFile, int depth)
{
    // A SourceUrl takes about 29 KB, so keeping it on the heap matters in a function that can be
    // nested several levels deep.
    auto streamUrl = std::make_unique<SourceUrl>();
    int status = icy_parse_url(url.c_str(), streamUrl.get());
    if (status != 0) {
        // icy_parse_url gives the same INVALID_URL for each scheme it does not know, so the scheme
        // is looked at again to give https its own message.
        if (schemeOf(url.c_str()) == "https") {
            rip_post_message(kHttpsRefused, RIP_MESSAGE_INTERNAL);
            rip_note_failure(status, kHttpsRefused);
        }
        return status;
    }
    if (streamUrl->kind == URL_MMS) {
        return UNKNOWN_MEDIA_TYPE;
    }
    if (streamUrl->kind == URL_FILE && !allowLocalFile) {
        rip_post_message("A local file is opened only when its address is given directly", RIP_MESSAGE_INTERNAL);
        return INVALID_URL;
    }

    // A proxy is used for http addresses alone; a file address ignores the setting and is opened
    // directly.
    const bool viaProxy = proxy != nullptr && proxy[0] != '\0' && streamUrl->kind == URL_HTTP;
    std::string connectionText = url;
    if (viaProxy) {
        // The message shows what follows the last '@', so the proxy's user and password stay out
        // of it: "u:p@h:3128" is shown as "h:3128".
        const char* at = strrchr(proxy, '@');
        const std::string shown = at != nullptr ? at + 1 : proxy;
        char message[1024];
        snprintf(message, sizeof message, "Connecting via proxy server [%s] ...", shown.c_str());
        rip_post_message(message, RIP_MESSAGE_INTERNAL);
        connectionText = proxy;
    }
    auto connection = std::make_unique<SourceUrl>();
    status = icy_parse_url(connectionText.c_str(), connection.get());
    if (status != 0) {
        return status;
    }
    if (viaProxy && connection->kind == URL_MMS) {
        return UNKNOWN_MEDIA_TYPE;
    }
    if (viaProxy && connection->kind != URL_HTTP) {
        return INVALID_URL;
    }

    // Credentials given in the URL serve the first request.
    std::string login = streamUrl->user;
    std::string password = streamUrl->password;
    // Each round is a complete connection: startup, connect, send, read. Rounds end through break
    // with a reply other than 401, or through a return.
    for (int attempt = 0;; ++attempt) {
        status = socklib_startup();
        if (status != 0) {
            return status;
        }
        source->is_file = connection->kind == URL_FILE;
        status = socklib_connect(source, connection->host, connection->port);
        if (status != 0) {
            return status;
        }
        // A file needs no request or reply. The proxy was required to be http above, so this case
        // arises for a direct file address only.
        if (connection->kind == URL_FILE) {
            fillLocalFileHeader(header, url.c_str());
            return 0;
        }
        std::string request;
        status = icy_build_request(url.c_str(), viaProxy ? proxy : nullptr, login.c_str(), password.c_str(), request,
                                   userAgent, darwinVariant);
        if (status != 0) {
            return status;
        }
        // A partial send counts as a failure too, since a server cannot answer half a request.
        if (socklib_send(source, request.data(), request.size()) != static_cast<int>(request.size())) {
            return SEND_FAILED;
        }
        std::string text;
        status = icy_read_header(source, header, text);
        if (status != HTTP_401) {
            break;
        }
        // The pair is copied under the lock and called after its release, so a slow answer does
        // not block icy_set_credentials_callback, and a callback may call that function without
        // deadlock. It also means an old callback can still be running after a new one is set, so
        // its context must outlive the call.
        CredentialsCallback callback;
        void* context;
        {
            CredentialsTarget& target = credentials();
            std::lock_guard lock(target.mutex);
            callback = target.callback;
            context = target.context;
        }
        // A 401 whose text speaks of being unavailable is returned without asking for a login. The
        // attempt test stops at the eighth request: attempts 0 to 6 may ask, attempt 7 returns the
        // 401.
        if (containsAny(text, "Unavailable", "unavailable") || callback == nullptr ||
            attempt + 1 >= kMaxLoginAttempts) {
            return status;
        }
        // make_unique zeroes the request, so the realm is an empty string when the reply names
        // none.
        auto request401 = std::make_unique<CredentialsRequest>();
        util_copy_cut(request401->host, sizeof request401->host, streamUrl->host);
        if (const char* realm = strstr(text.c_str(), "realm=")) {
            util_copy_until(realm + strlen("realm="), "\n", request401->realm, sizeof request401->realm - 1);
            util_trim(request401->realm);
        }
        request401->kind = 1;
        char newLogin[kCredentialSize] = {};
        char newPassword[kCredentialSize] = {};
        if (callback(request401.get(), context, newLogin, newPassword) == 0) {
            return status;
        }
        // The time the user took to answer is not the station's.
        source->open_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(source->header_timeout_ms);
        // The callback fills raw buffers, so the last byte is forced to zero before they are read
        // as strings; a login has at most 1023 characters.
        newLogin[kCredentialSize - 1] = '\0';
        newPassword[kCredentialSize - 1] = '\0';
        login = newLogin;
        password = newPassword;
        // The refused connection is closed and this round's startup undone before the next round
        // starts both again.
        socklib_close(source);
        socklib_cleanup();
    }
    if (status != 0) {
        return status;
    }

    // A Darwin server is asked again with the other form of request. Passing 1 on makes this
    // happen once per open, as later levels, redirects included, keep the 1 and fail this test.
    // The address is unchanged, so allowLocalFile is passed as it was.
    if (strstr(header->server, "Darwin") != nullptr && darwinVariant == 0) {
        socklib_close(source);
        return openSource(source, url, proxy, header, userAgent, 1, allowLocalFile, depth + 1);
    }
    // The Location decides, not the status code: any reply below 400 that carries one is followed.
    // This comes after the Darwin test, so a Location in the first Darwin reply is not used.
    if (header->location[0] != '\0') {
        if (depth >= kMaxRedirects) {
            rip_post_message("Too many redirects", RIP_MESSAGE_INTERNAL);
            return NO_ICY_CODE;
        }
        const std::string location = absoluteLocation(header->location, *streamUrl);
        socklib_close(source);
        // Passing false for allowLocalFile keeps a server from steering the open to a file
        // address. A login obtained from the callback is not handed on; the next level begins with
        // the credentials in its own URL.
        return openSource(source, location, proxy, header, userAgent, darwinVariant, false, depth + 1);
    }
    return 0;
}

}  // namespace

void icy_set_credentials_callback(CredentialsCallback callback, void* context)
{
    CredentialsTarget& target = credentials();
    std::lock_guard lock(target.mutex);
    target.callback = callback;
    target.context = context;
}

int icy_open_source(SourceSocket* source, const char* url, const char* proxy, StreamHeader* header,
                    const char* userAgent, int darwinVariant, bool allowLocalFile)
{
    if (source == nullptr || url == nullptr || header == nullptr) {
        return INVALID_PARAM;
    }
    // Clears the noted reason first, so one left by an earlier open is not taken for this one's.
    rip_note_failure(0, nullptr);
    // One time-out for the headers of the whole open, redirects and the
    // Darwin request included.
    source->open_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(source->header_timeout_ms);
    const int status = openSource(source, url, proxy, header, userAgent, darwinVariant, allowLocalFile, 0);
    source->open_deadline = {};
    return status;
}

// Splits an address into its parts without decoding any percent signs. The fields are reset first,
// so they are defined even after a failure, though some may be filled by then. The text must not
// be null.
int icy_parse_url(const char* text, SourceUrl* url)
{
    memset(url, 0, sizeof *url);
    url->kind = URL_OTHER;
    url->path[0] = '/';
    const char* separator = strstr(text, "://");
    if (separator == nullptr) {
        return INVALID_URL;
    }
    // Host and path later go into the request as they stand; a CR or LF in them would end the line
    // and begin another.
    if (owin32::hasControlBytes(text)) {
        rip_note_failure(INVALID_URL, "The address holds control characters");
        return INVALID_URL;
    }
    const std::string scheme = schemeOf(text);
    if (scheme == "http") {
        url->kind = URL_HTTP;
    } else if (scheme == "mms" || scheme == "mmsh" || scheme == "mmst" || scheme == "mmsu") {
        url->kind = URL_MMS;
    } else if (scheme == "file") {
        url->kind = URL_FILE;
    } else {
        return INVALID_URL;  // https among them: no TLS here
    }
    const std::string rest = separator + 3;
    if (url->kind == URL_FILE) {
        // The whole rest is the local path and is stored in host; path stays "/" and port stays 0
        // for a file.
        return !rest.empty() && copyField(url->host, sizeof url->host, rest) ? 0 : INVALID_URL;
    }

    // Only the authority (up to the path) may hold credentials and a port.
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, authorityEnd);
    std::string pathRest = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
    // The last '@' splits credentials from host, while the first colon splits user from password,
    // so a password may hold both characters: "u:p@q@h:8000" gives user "u", password "p@q", host
    // "h" and port 8000. Without a colon the whole part is the user.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(':');
        if (!copyField(url->user, sizeof url->user, userInfo.substr(0, colon)) ||
            !copyField(url->password, sizeof url->password,
                       colon == std::string::npos ? std::string() : userInfo.substr(colon + 1))) {
            return INVALID_URL;
        }
        authority.erase(0, at + 1);
    }

    std::string host = authority;
    bool hasPort = false;
    std::string portText;
    // The brackets keep an address's own colons apart from the port colon: "[a::b]:90" gives host
    // "a::b" and port 90. After the closing bracket nothing but a colon may follow.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return INVALID_URL;
        }
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return INVALID_URL;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        hasPort = true;
        portText = authority.substr(colon + 1);
    }
    if (hasPort) {
        if (!parsePort(portText, &url->port)) {
            return INVALID_URL;
        }
    } else {
        url->port = url->kind == URL_MMS ? kMmsPort : kHttpPort;
    }
    if (host.empty() || host.find_first_of(" @") != std::string::npos ||
        !copyField(url->host, sizeof url->host, host)) {
        return INVALID_URL;
    }

    // The fragment is never sent; a blank would end the request target.
    pathRest = pathRest.substr(0, pathRest.find('#'));
    // An address may go straight from host to query, so "?x=1" becomes "/?x=1"; this keeps the
    // rule that path begins with "/".
    if (pathRest.empty() || pathRest[0] != '/') {
        pathRest.insert(0, "/");
    }
    // Blanks grow from one character to three, so the size is checked on the finished text, not on
    // the input.
    std::string path;
    for (char c : pathRest) {
        path += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return copyField(url->path, sizeof url->path, path) ? 0 : INVALID_URL;
}

// Builds the text in request and a masked twin for display, then posts the twin. On failure
// request is empty. It opens no connection, so the caller must have connected to the same proxy or
// host that it names here.
int icy_build_request(const char* url, const char* proxy, const char* login, const char* password, std::string& request,
                      const char* userAgent, int darwinVariant)
{
    request.clear();
    auto streamUrl = std::make_unique<SourceUrl>();
    int status = icy_parse_url(url, streamUrl.get());
    if (status != 0) {
        return status;
    }
    const bool viaProxy = proxy != nullptr && proxy[0] != '\0';
    auto proxyUrl = std::make_unique<SourceUrl>();
    // A direct request names just the path, while a proxy needs the full address to know where to
    // go. Both are rebuilt from parsed parts, so a user and password in the URL do not appear in
    // the request line.
    std::string target = streamUrl->path;
    if (viaProxy) {
        status = icy_parse_url(proxy, proxyUrl.get());
        if (status != 0) {
            return status;
        }
        target = "http://" + hostForHeader(streamUrl->host) + ":" + std::to_string(streamUrl->port) + streamUrl->path;
    }
    const std::string agent = oneLine(userAgent != nullptr && userAgent[0] != '\0' ? userAgent : kDefaultUserAgent);
    const std::string hostLine = hostForHeader(streamUrl->host) + ":" + std::to_string(streamUrl->port);

    request = "GET " + target + " HTTP/1.0\r\nHost: " + hostLine + "\r\nUser-Agent: " + agent + "\r\n";
    if (darwinVariant == 0) {
        request += "Icy-MetaData:1\r\nAccept: */*\r\n";
    } else {
        request += "x-audiocast-udpport: " + std::to_string(kDarwinUdpPort) + "\r\n";
    }
    // The two texts part here: whatever is added to request from now on must be added to masked as
    // well, with secrets replaced.
    std::string masked = request;
    auto addCredentials = [&](const char* name, const std::string& user, const std::string& secret) {
        const std::string pair = user + ":" + secret;
        request += std::string(name) + ": Basic " +
            icy_base64_encode(reinterpret_cast<const unsigned char*>(pair.data()), pair.size()) + "\r\n";
        masked += std::string(name) + ": Basic " + kMaskedCredentials + "\r\n";
    };
    // The proxy login needs both user and password, whereas the station login below is sent when
    // either one is set.
    if (viaProxy && proxyUrl->user[0] != '\0' && proxyUrl->password[0] != '\0') {
        addCredentials("Proxy-Authorization", proxyUrl->user, proxyUrl->password);
    }
    const std::string loginText = login != nullptr ? login : "";
    const std::string passwordText = password != nullptr ? password : "";
    if (!loginText.empty() || !passwordText.empty()) {
        addCredentials("Authorization", oneLine(loginText.c_str()), oneLine(passwordText.c_str()));
    }
    // The empty line ends the header; without it the server would go on waiting for more lines.
    request += "\r\n";
    masked += "\r\n";
    if (request.size() >= kMaxRequestBytes) {
        request.clear();
        return INVALID_URL;
    }
    rip_post_message(masked.c_str(), RIP_MESSAGE_OUTGOING);
    return 0;
}

int icy_read_header(SourceSocket* source, StreamHeader* header, std::string& text)
{
    text.clear();
    // The vector starts zeroed, and text takes the bytes up to the first zero. When receiving
    // fails, text is empty and the header is not touched.
    std::vector<char> buffer(kMaxHeaderBytes);
    const int status = socklib_recv_header(source, buffer.data(), buffer.size());
    if (status != 0) {
        return status;
    }
    text = buffer.data();
    return icy_parse_response(text.c_str(), header);
}

void icy_header_value(const char* text, const char* key, char* value, size_t valueSize)
{
    // Returns early because valueSize - 1 would wrap round to a huge size below.
    if (valueSize == 0) {
        return;
    }
    const size_t keyLength = strlen(key);
    // The search is case-sensitive and the first matching line wins, which is why callers try
    // several spellings. The value starts right after the key, so a leading blank and the CR
    // before the line feed are still in it.
    for (const char* found = strstr(text, key); found != nullptr; found = strstr(found + 1, key)) {
        // A key counts only at the start of a line: "Location:" must not be
        // read out of "Content-Location:".
        if (found != text && found[-1] != '\n') {
            continue;
        }
        util_copy_until(found + keyLength, "\n", value, std::min(valueSize - 1, kMaxHeaderValue));
        return;
    }
}

// Fills the header from a reply, working from general to specific: status line, plain fields,
// kind, server-specific fields, then the interval. An error code returns early with little more
// than kind and http_code set. The header can also be partly filled when the interval is refused
// at the end.
int icy_parse_response(const char* text, StreamHeader* header)
{
    memset(header, 0, sizeof *header);
    header->kind = STREAM_UNKNOWN;

    // The status line is the first line with text on it.
    const char* line = text;
    while (*line == '\r' || *line == '\n') {
        ++line;
    }
    const char* code = nullptr;
    if (strncmp(line, "ICY ", 4) == 0) {
        header->kind = STREAM_MP3;
        code = line + 4;
    } else if (strncmp(line, "HTTP/1.", 7) == 0) {
        // The code is looked for after the first blank, which must lie on the status line itself;
        // otherwise a number from a later header line could be read as the code.
        code = strchr(line, ' ');
        const char* lineEnd = strchr(line, '\n');
        if (code == nullptr || (lineEnd != nullptr && code > lineEnd)) {
            return NO_ICY_CODE;
        }
    } else {
        return NO_RESPOSE_HEADER;
    }
    header->http_code = static_cast<int>(headerInteger(code));

    if (header->http_code >= 400) {
        switch (header->http_code) {
        case 400: return HTTP_400;
        case 401: {
            std::string shown = text;
            if (shown.size() > 5) {
                shown.resize(shown.size() - 3);  // the rest of the blank line
            }
            rip_post_error_text(HTTP_401, shown.c_str());
            return HTTP_401;
        }
        case 403: return HTTP_403;
        case 404: return HTTP_404;
        case 407: return HTTP_407;
        case 502: return HTTP_502;
        default: return NO_ICY_CODE;
        }
    }
    // "ICY OK" ends here, since text without a number reads as 0. Codes from 100 to 399 go on, so
    // that a redirect's Location is read.
    if (header->http_code < 100) {
        return NO_ICY_CODE;  // no status code at all
    }

    icy_header_value(text, "Location:", header->location, sizeof header->location);
    icy_header_value(text, "Server:", header->server, sizeof header->server);
    icy_header_value(text, "icy-name:", header->name, sizeof header->name);
    icy_header_value(text, "icy-url:", header->url, sizeof header->url);
    char value[kMaxHeaderValue + 1] = {};
    icy_header_value(text, "icy-br:", value, sizeof value);
    header->bitrate = std::max(0, atoi(value));
    // The first spelling that yields a value is kept, as the later ones are tried only while the
    // field is empty.
    for (const char* key : {"Content-Type:", "content-type:", "Content-type:", "content-Type:"}) {
        if (header->content_type[0] == '\0') {
            icy_header_value(text, key, header->content_type, sizeof header->content_type);
        }
    }
    // Length and entity tag are not stored; only their presence counts, as a sign of a finite file
    // in the choice of kind below.
    char contentLength[kMaxHeaderValue + 1] = {};
    for (const char* key : {"Content-Length:", "content-Length:", "Content-length:", "content-length:"}) {
        if (contentLength[0] == '\0') {
            icy_header_value(text, key, contentLength, sizeof contentLength);
        }
    }
    char entityTag[kMaxHeaderValue + 1] = {};
    icy_header_value(text, "ETag:", entityTag, sizeof entityTag);

    // Later tests override earlier ones, so their order matters. An ICY reply starts as MP3 but
    // becomes text when its type says "text". An HTTP reply of type "text/html" with a
    // Content-Length ends as a playlist, while "audio/mpeg" with a length stays MP3.
    if (strstr(header->content_type, "audio/mpeg") != nullptr) {
        header->kind = STREAM_MP3;
    }
    if (strstr(header->content_type, "text") != nullptr) {
        header->kind = STREAM_TEXT;
    }
    if (strstr(header->content_type, "asf") != nullptr) {
        header->kind = STREAM_ASF;
    }
    if (header->kind != STREAM_MP3 &&
        (entityTag[0] != '\0' || contentLength[0] != '\0' || strstr(header->content_type, "pls") != nullptr)) {
        header->kind = STREAM_PLAYLIST;
    }

    // The product name is searched in the whole reply, not in one field. A notice such as
    // "SHOUTcast Server/Linux v1<BR>" gives the server "SHOUTcast/Linux v1", replacing any value
    // from a Server line.
    if (const char* shoutcast = strstr(text, "SHOUTcast")) {
        std::string server = "SHOUTcast/";
        if (const char* product = strstr(shoutcast, "Server/")) {
            char version[sizeof header->server];
            util_copy_until(product + strlen("Server/"), "<", version, sizeof version - 1);
            server += version;
        }
        util_copy_cut(header->server, sizeof header->server, server.c_str());
    } else if (strstr(text, "icecast") != nullptr) {
        if (header->server[0] == '\0') {
            std::string server = "icecast/";
            if (const char* version = strstr(text, "version ")) {
                char number[sizeof header->server];
                util_copy_until(version + strlen("version "), "<", number, sizeof number - 1);
                server += number;
            }
            util_copy_cut(header->server, sizeof header->server, server.c_str());
        }
        // A missing key leaves its field alone, so the values read from the icy- lines above stay
        // as a fallback.
        icy_header_value(text, "x-audiocast-server-url:", header->url, sizeof header->url);
        icy_header_value(text, "x-audiocast-name:", header->name, sizeof header->name);
        icy_header_value(text, "x-audiocast-genre:", header->genre, sizeof header->genre);
        value[0] = '\0';
        icy_header_value(text, "x-audiocast-bitrate:", value, sizeof value);
        if (value[0] != '\0') {
            header->bitrate = std::max(0, atoi(value));
        }
    } else if (const char* zwitterion = strstr(text, "Zwitterion v")) {
        util_copy_until(zwitterion, "<", header->server, sizeof header->server - 1);
    }

    // Trimming waits until the fields have their final values. It matters most for location, where
    // a leftover CR would make icy_parse_url refuse the redirect.
    util_trim(header->url);
    util_trim(header->genre);
    util_trim(header->name);
    util_trim(header->location);
    util_trim(header->server);

    header->meta_interval = -1;
    // The buffer is shared with the bitrate and must be emptied first, because an absent key
    // leaves it untouched: after "icy-br:128" a reply without an interval would otherwise seem to
    // announce one of 128.
    value[0] = '\0';
    icy_header_value(text, "icy-metaint:", value, sizeof value);
    if (value[0] != '\0') {
        // An interval that is announced but unusable fails the open instead of counting as no
        // metadata: the metadata blocks would otherwise be taken for audio. "0" and text without a
        // number both end here.
        const long interval = headerInteger(value);
        // A server's word cannot size our buffers without bound.
        if (interval <= 0 || interval > kMaxMetaInterval) {
            util_trim(value);
            icy_note_unusable_meta_interval(value);
            return NO_META_INTERVAL;
        }
        header->meta_interval = static_cast<int>(interval);
    }
    return 0;
}

namespace {

const char* reasonPhrase(int code)
{
    switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    // Codes not listed get a phrase by range: 206 gives "OK", 500 gives "Error".
    default: return code >= 200 && code < 300 ? "OK" : "Error";
    }
}

}  // namespace

void icy_note_unusable_meta_interval(const char* value)
{
    char reason[256];
    // The precision of 24 bounds the station's own text, so a long value cannot crowd the limits
    // out of the message.
    snprintf(reason, sizeof reason,
             "The station's metadata interval of %.24s bytes cannot be recorded (%d to %d bytes can)", value,
             kMinMetaInterval, kMaxMetaInterval);
    rip_note_failure(NO_META_INTERVAL, reason);
}

// Collects the whole header in a string first and copies it at the end, so output never holds a
// partial header: it gets the full text or, when too small, an empty string.
int icy_build_relay_header(const StreamHeader* header, char* output, size_t size)
{
    if (header == nullptr || output == nullptr || size < 1) {
        return INVALID_PARAM;
    }
    // A status line with its reason phrase, and the type of what follows:
    // players that go by the type take the stream.
    std::string text = "HTTP/1.0 " + std::to_string(header->http_code) + " " + reasonPhrase(header->http_code) + "\r\n";
    // Each value passes through oneLine, so a line break in a station's field cannot add a header
    // line to the relay's reply.
    auto line = [&text](const char* key, const std::string& value) { text += key + oneLine(value.c_str()) + "\r\n"; };
    std::string type = header->content_type;
    // Blank-only types need no special case: the first erase removes everything, then npos + 1
    // wraps to 0 and the second erase does nothing, leaving the default to apply.
    type.erase(0, type.find_first_not_of(" \t"));
    type.erase(type.find_last_not_of(" \t\r\n") + 1);
    line("Content-Type: ", !type.empty() ? type : "audio/mpeg");
    if (header->location[0] != '\0') {
        // Listeners receive this header, so a login inside the address must not go out with it.
        line("Location:", icy_strip_credentials(header->location));
    }
    if (header->server[0] != '\0') {
        line("Server:", header->server);
    }
    if (header->name[0] != '\0') {
        line("icy-name:", header->name);
    }
    if (header->url[0] != '\0') {
        line("icy-url:", header->url);
    }
    if (header->bitrate != 0) {
        line("icy-br:", std::to_string(header->bitrate));
    }
    if (header->genre[0] != '\0') {
        line("icy-genre:", header->genre);
    }
    if (header->meta_interval > 0) {
        line("icy-metaint:", std::to_string(header->meta_interval));
    }
    text += "\r\n";
    // The terminator needs a byte as well, so a text exactly as long as the buffer is already too
    // large.
    if (text.size() >= size) {
        output[0] = '\0';
        return BUFFER_TOO_SMALL;
    }
    memcpy(output, text.c_str(), text.size() + 1);
    return 0;
}

std::string icy_base64_encode(const unsigned char* data, size_t length)
{
    std::string encoded;
    // Each started group of three bytes gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    encoded.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form one 24-bit number that is read as four 6-bit indexes. "a:b" is
        // 0x613A62, giving 24, 19, 41 and 34, which is "YTpi".
        const unsigned group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        encoded += kBase64Alphabet[(group >> 18) & 63];
        encoded += kBase64Alphabet[(group >> 12) & 63];
        encoded += kBase64Alphabet[(group >> 6) & 63];
        encoded += kBase64Alphabet[group & 63];
    }
    // One or two bytes left over are filled up with zero bits, and "=" makes the group four
    // characters long: "a" gives "YQ==" and "a:" gives "YTo=".
    if (length - i == 1) {
        const unsigned group = data[i] << 16;
        encoded += kBase64Alphabet[(group >> 18) & 63];
        encoded += kBase64Alphabet[(group >> 12) & 63];
        encoded += "==";
    } else if (length - i == 2) {
        const unsigned group = (data[i] << 16) | (data[i + 1] << 8);
        encoded += kBase64Alphabet[(group >> 18) & 63];
        encoded += kBase64Alphabet[(group >> 12) & 63];
        encoded += kBase64Alphabet[(group >> 6) & 63];
        encoded += '=';
    }
    return encoded;
}

// Works on the text alone, without icy_parse_url, so it also takes addresses that parser refuses.
// Null gives an empty string, and text without "://" comes back unchanged.
std::string icy_strip_credentials(const char* url)
{
    std::string text = url != nullptr ? url : "";
    const size_t separator = text.find("://");
    if (separator == std::string::npos) {
        return text;
    }
    const size_t authorityStart = separator + 3;
    const size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    // Searching backwards from the end of the authority finds the same '@' that icy_parse_url
    // splits at and leaves one in the path alone: after the scheme, "u:p@h/x@y" becomes "h/x@y".
    const size_t at = text.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at >= authorityStart) {
        text.erase(authorityStart, at + 1 - authorityStart);
    }
    return text;
}

}  // namespace orvane::engine
