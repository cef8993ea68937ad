// Where a reader's ASF stream comes from: the ASF header and then one data
// packet after another, over MMS over HTTP (our own client: the describe
// and play requests, $H/$D/$E chunks, Basic logins, an HTTP proxy), a plain
// HTTP response that carries ASF, or MMS over TCP (libavformat's mmst
// protocol). mms: addresses try MMS over HTTP first, then MMS over TCP.
// Used by one reader thread; cancel ends every wait at once.
#pragma once

#include "asf_header.h"
#include "net.h"

#include "com/types.h"

#include <chrono>
#include <memory>
#include <string>

namespace owmf {

// The network time-outs: the whole open (connections, requests, response
// heads and the stream's header, redirects and the MMS over TCP attempt
// included; not the time a login prompt waits for its answer), and the
// window of the stall rule: a stream that sends less than one second of its
// bitrate (kStallMinBytes when it announces none) while the reader waited
// this long for it has stalled.
inline constexpr std::chrono::milliseconds kOpenTimeout{30000};
inline constexpr std::chrono::milliseconds kStallWindow{30000};
inline constexpr size_t kStallMinBytes = 1024;

struct ProxyChoice {
    std::string host;  // empty: no proxy
    uint16_t port = 0;
    bool bypassLocal = true;
};

struct SourceOptions {
    ProxyChoice httpProxy;  // for http: and mms: addresses
    std::string clientId;  // the "{...}" GUID a player sends
};

// Asks for a login for realm at site; false when none is given.
class LoginPrompt {
public:
    virtual bool askLogin(const std::string& realm, const std::string& site, bool again, std::string* user,
                          std::string* password) = 0;

protected:
    ~LoginPrompt() = default;
};

class AsfSource {
public:
    virtual ~AsfSource() = default;

    // The header object and the data object's head.
    const std::string& header() const { return header_; }
    const AsfHeader& parsed() const { return parsed_; }
    uint32_t packetSize() const { return parsed_.packetSize; }

    // The next data packet, padded to the packet size. Closed at the end of
    // the stream; Timeout when it stalled; Cancelled; Failed when what came
    // is no packet or the stream broke off before its end (*hr tells why).
    virtual IoResult nextPacket(std::string* packet, HRESULT* hr) = 0;

protected:
    std::string header_;
    AsfHeader parsed_;
};

// Connects and reads the header, within kOpenTimeout. Null with *hr set on
// failure (NS_E_TIMEOUT when the time ran out).
std::unique_ptr<AsfSource> openAsfSource(const std::string& url, const SourceOptions& options, LoginPrompt* prompt,
                                         const CancelSignal& cancel, HRESULT* hr);

// Why the last open or packet read on this thread failed, in words for the
// user ("the server answered "HTTP/1.0 503 Service Unavailable""); empty
// when it was not noted. Taking it forgets it.
std::string takeFailureReason();
// Notes a reason unless one was noted already.
void noteFailureReason(const std::string& reason);

}  // namespace owmf
