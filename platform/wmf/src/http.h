// The HTTP pieces of MMS over HTTP: stream addresses, request and response
// heads, and the Basic login.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace owmf {

// scheme://[user[:password]@]host[:port][/path][?query]; the scheme in lower
// case, user and password decoded from %XX, path with its query ("/" when
// the address has none).
struct StreamUrl {
    std::string scheme;
    std::string user;
    std::string password;
    bool hasLogin = false;
    std::string host;  // an IPv6 address without its brackets
    uint16_t port = 0;  // 0 when the address names none
    std::string path;

    // host, or [host] for an IPv6 address, with ":port" when one is named.
    std::string authority() const;
};

// nullopt for what is no such address, and for any control byte in it (a
// line end would reach the request).
std::optional<StreamUrl> parseStreamUrl(std::string_view text);
// The address with its password replaced by "***", for traces and messages.
std::string withoutPassword(std::string_view url);
// 127.0.0.0/8, ::1 and "localhost".
bool isLocalHost(std::string_view host);

struct HttpHead {
    std::string startLine;
    int status = 0;  // responses
    std::string method, target;  // requests
    std::vector<std::pair<std::string, std::string>> fields;  // names in lower case

    // The first field of that name (lower case), or "".
    std::string field(std::string_view name) const;
    std::vector<std::string> fieldsNamed(std::string_view name) const;
};

// "HTTP/1.x NNN reason" and its fields; false when it is not that.
bool parseResponseHead(std::string_view text, HttpHead* head);
// "METHOD target HTTP/1.x" and its fields.
bool parseRequestHead(std::string_view text, HttpHead* head);

// The realm of a "Basic" challenge; nullopt for any other scheme.
std::optional<std::string> basicRealm(std::string_view challenge);
std::string basicCredentials(std::string_view user, std::string_view password);

}  // namespace owmf
