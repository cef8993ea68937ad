// The ICY/HTTP client that reaches a stream source when a rip starts:
// parses the stream URL, connects directly or through an HTTP proxy, sends
// the request, reads and parses the response header into a StreamHeader,
// follows redirects and answers 401 through the credentials callback. Local
// files given as file URLs get a made-up header. Runs on the thread that
// starts the rip; keeps no state between calls but the credentials callback.
#pragma once

#include "engine/socklib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::engine {

enum SourceUrlKind : int { URL_HTTP = 1, URL_MMS = 2, URL_FILE = 4, URL_OTHER = 5 };

struct SourceUrl {
    int kind;
    char host[5120];  // host name or address; for a file URL the local path
    char path[8192];  // always begins with "/"
    uint16_t port;
    char user[8192];
    char password[8192];
};

enum StreamKind : int {
    STREAM_MP3 = 1,  // MP3 stream, with or without ICY metadata
    STREAM_ASF = 2,  // Windows Media packet stream
    STREAM_TEXT = 3,  // a page
    STREAM_PLAYLIST = 4,  // playlist or file to download
    STREAM_UNKNOWN = 5,
};

struct StreamHeader {
    int kind;
    int meta_interval;  // -1 when the stream carries no metadata
    char name[4024];
    int http_code;
    int bitrate;  // kbit/s; 0 when not announced
    char genre[4024];
    char url[4024];
    char location[5120];
    char server[1024];
    char content_type[5120];
};

struct CredentialsRequest {
    char host[5120];
    char realm[1025];  // at most 1024 characters
    int kind;  // 1 HTTP, 2 Windows Media
};

inline constexpr size_t kCredentialSize = 1024;
inline constexpr size_t kMaxHeaderBytes = 8192;
inline constexpr size_t kMaxRequestBytes = 21504;
// Redirects followed in a row before the open gives up.
inline constexpr int kMaxRedirects = 8;
// Credentials asked for in a row before the open gives up.
inline constexpr int kMaxLoginAttempts = 8;
inline constexpr const char* kDefaultUserAgent = "xmms/1.2.5";

// Answers a 401: fills login and password (kCredentialSize bytes each) and
// returns nonzero to retry with them.
using CredentialsCallback = int (*)(CredentialsRequest* request, void* context, char* login, char* password);

// The rip manager installs the callback it was given at each start.
void icy_set_credentials_callback(CredentialsCallback callback, void* context);

// Opens the source named by url (see the header comment). allowLocalFile is
// false for addresses the user did not type (taken from a playlist), so they
// cannot make the engine read a local file; redirects never may.
[[nodiscard]] int icy_open_source(SourceSocket* source, const char* url, const char* proxy, StreamHeader* header,
                                  const char* userAgent, int darwinVariant, bool allowLocalFile = true);
[[nodiscard]] int icy_parse_url(const char* text, SourceUrl* url);
// Builds the request text (posting a copy with the credentials masked).
[[nodiscard]] int icy_build_request(const char* url, const char* proxy, const char* login, const char* password,
                                    std::string& request, const char* userAgent, int darwinVariant);
[[nodiscard]] int icy_read_header(SourceSocket* source, StreamHeader* header, std::string& text);
[[nodiscard]] int icy_parse_response(const char* text, StreamHeader* header);
// Notes why a metadata interval (its text as the station sent it) fails
// the open with NO_META_INTERVAL (rip_note_failure).
void icy_note_unusable_meta_interval(const char* value);
// The value after key, at the start of a line, up to the line feed; value
// (of valueSize bytes) is left untouched when the key is absent.
void icy_header_value(const char* text, const char* key, char* value, size_t valueSize);
// The relay server's response header: the status line with its reason
// phrase, the content type (audio/mpeg when the source named none), then
// the source's set fields; INVALID_PARAM for a missing header or output or a
// size below 1.
[[nodiscard]] int icy_build_relay_header(const StreamHeader* header, char* output, size_t size);
// Standard Base64 on one line (no line feeds, however long).
std::string icy_base64_encode(const unsigned char* data, size_t length);
// The URL with any user:password@ part removed, for names and logs.
std::string icy_strip_credentials(const char* url);

}  // namespace orvane::engine
