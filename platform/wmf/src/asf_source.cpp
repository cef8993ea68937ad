/*
 * Opens a Windows Media stream by its address and yields its ASF header, then packets of one fixed
 * size, whatever protocol carried them. The scheme picks the way: HTTP requests with redirects and
 * logins, or MMS over TCP through libavformat, with "mms" trying HTTP first. A source is handed
 * out only after its header was parsed, since packet size and stall limits come from there; the
 * caller then pulls packets until a result other than Ok. The sources keep a reference to the
 * cancel signal, which must outlive them, and failures leave their reason in a per-thread string.
 */
#include "asf_source.h"

#include "http.h"
#include "mmsh_chunk.h"

#include "wmf/nserror.h"

#include "win32/control_bytes.h"
#include "win32/debug.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>

namespace owmf {

namespace {

constexpr char kUserAgent[] = "NSPlayer/7.10.0.3059";
constexpr size_t kHeadLimit = 16 * 1024;
constexpr int kMaxRedirects = 5;
constexpr int kMaxLoginAttempts = 3;
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kMmstPort = 1755;

void trace(const std::string& text) { OutputDebugString(("owmf: " + text).c_str()); }

// Why an open or a stream failed, in words for the user: noted where the
// failure is found (on the reader's thread), the first one kept.
thread_local std::string t_failureReason;

// Gives hr back unchanged, so a caller can note the reason and return in one expression. Because
// the first text stays, the place closest to the fault wins: when readChunk() notes bad framing,
// the broader text that readHeader() adds afterwards is dropped.
HRESULT failing(HRESULT hr, const std::string& reason)
{
    if (t_failureReason.empty())
        t_failureReason = reason;
    return hr;
}

// A server's text as a message shows it: on one line, not too long.
std::string shown(std::string_view text)
{
    constexpr size_t kLongest = 160;
    std::string line;
    // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 text, would
    // otherwise be negative, count as below 0x20 and turn into spaces.
    for (const char c : text.substr(0, kLongest))
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return "\"" + line + (text.size() > kLongest ? "...\"" : "\"");
}

// Whole seconds only, the rest is cut off: 1500 ms reads "1 s".
std::string seconds(std::chrono::milliseconds span) { return std::to_string(span.count() / 1000) + " s"; }

// What a read that failed inside a stream's header says of it.
std::string headerReadFailure(const std::string& what, IoResult result)
{
    switch (result) {
    case IoResult::Closed: return what + " ended in the middle of its ASF header";
    case IoResult::Timeout: return what + " did not bring its whole ASF header in " + seconds(kOpenTimeout);
    default: return what + " broke off in the middle of its ASF header";
    }
}

// Closed counts as a read error here, so a caller for which the end of the stream is normal has to
// sort it out first.
HRESULT failureOf(IoResult result)
{
    switch (result) {
    case IoResult::Ok: return S_OK;
    case IoResult::Cancelled: return E_ABORT;
    case IoResult::Timeout: return NS_E_TIMEOUT;
    case IoResult::Closed:
    case IoResult::Failed: return NS_E_NET_READ;
    }
    return E_FAIL;
}

// True for both MMS over HTTP types, the description and the stream. It searches in a lowered copy
// rather than comparing, since a content type may come in any letter case and with parameters
// behind it.
bool isMmshContentType(const std::string& contentType)
{
    std::string lowered = contentType;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered.find(mmsh::kHeaderContentType) != std::string::npos ||
        lowered.find(mmsh::kStreamContentType) != std::string::npos;
}

// True for the stream type alone. open() uses the difference between the two checks to tell
// whether a second request is needed.
bool isStreamingContentType(const std::string& contentType)
{
    std::string lowered = contentType;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered.find(mmsh::kStreamContentType) != std::string::npos;
}

// The "client-id=N" of the server's Pragma fields.
std::string clientIdOf(const HttpHead& head)
{
    for (const std::string& pragma : head.fieldsNamed("pragma")) {
        const size_t at = pragma.find("client-id=");
        if (at != std::string::npos) {
            // 10 is the length of "client-id=". From "client-id=4711,x" the digits 4711 are taken;
            // when they run to the end of the field, so does the substring. An id without digits
            // comes out empty, the same as no id at all.
            const size_t start = at + 10;
            const size_t end = pragma.find_first_not_of("0123456789", start);
            return pragma.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
    }
    return {};
}

// Takes the header (header object and data object head) that a stream
// starts with, from whatever reads its bytes; what names the stream in the
// reason of a failure.
template <class Read>
IoResult readAsfHeader(Read read, const std::string& what, std::string* header, HRESULT* hr)
{
    header->assign(kAsfObjectHeadBytes, '\0');
    IoResult result = read(header->data(), kAsfObjectHeadBytes);
    if (result == IoResult::Closed) {
        *hr = failing(failureOf(result), what + " ended before an ASF header came");
        return result;
    }
    if (result != IoResult::Ok) {
        *hr = failing(failureOf(result), headerReadFailure(what, result));
        return result;
    }
    // The fixed-size head is enough to learn the full length, and 0 means it is not a usable ASF
    // header.
    const size_t length = asfHeaderLength(*header);
    if (length == 0) {
        *hr = failing(NS_E_INVALID_DATA, what + " " + asfHeaderProblem(*header));
        return IoResult::Failed;
    }
    // Growing the string keeps the head already read, and the rest is read in behind it. The
    // subtraction needs a length no smaller than that head.
    header->resize(length);
    result = read(header->data() + kAsfObjectHeadBytes, length - kAsfObjectHeadBytes);
    if (result != IoResult::Ok)
        *hr = failing(failureOf(result), headerReadFailure(what, result));
    return result;
}

// One chunk of MMS over HTTP off the connection: its type, and what follows
// its packet head (for $H and $D; the whole rest for others).
IoResult readChunk(Connection& connection, Deadline deadline, const CancelSignal& cancel, char* type,
                   std::string* payload, HRESULT* hr)
{
    unsigned char framing[mmsh::kFramingBytes];
    IoResult result = connection.readExactly(framing, sizeof framing, deadline, cancel);
    if (result != IoResult::Ok) {
        *hr = failureOf(result);
        return result;
    }
    size_t length = 0;
    // The type is set from here on, and length covers all that follows the framing, packet head
    // included.
    if (!mmsh::parseFraming(framing, type, &length)) {
        *hr = failing(NS_E_INVALID_DATA, "the server sent something that is not in MMS chunks");
        return IoResult::Failed;
    }
    const bool hasPacketHead = *type == mmsh::kHeader || *type == mmsh::kData;
    if (hasPacketHead) {
        char head[mmsh::kPacketHeadBytes];
        // The packet head is read only to get past it and is then dropped. Its size comes off the
        // length so that the payload read stops at the chunk's end; otherwise it would run into
        // the next chunk's framing. This needs a $H or $D chunk to be at least as long as its
        // packet head.
        result = connection.readExactly(head, sizeof head, deadline, cancel);
        length -= mmsh::kPacketHeadBytes;
    }
    if (result == IoResult::Ok) {
        payload->resize(length);
        result = connection.readExactly(payload->data(), length, deadline, cancel);
    }
    if (result != IoResult::Ok)
        *hr = failureOf(result);
    return result;
}

// The stream of one connection: chunks of MMS over HTTP, or the plain ASF
// bytes of an HTTP response. Chunks end with $E: a connection that closes
// without it, or inside a chunk or packet, broke off. So does a file that
// ends before the packets its header counts.
class HttpAsfSource final : public AsfSource {
public:
    // what names the stream for the reasons of failures: "the server's
    // answer (Content-Type ...)", "the server's description" ...
    HttpAsfSource(Connection connection, bool chunked, const CancelSignal& cancel, std::string what)
        : connection_(std::move(connection)), chunked_(chunked), cancel_(cancel), what_(std::move(what))
    {
    }

    // Reads the header the stream starts with, then watches the body for a
    // stall.
    HRESULT readHeader(Deadline deadline)
    {
        HRESULT hr = S_OK;
        // Plain ASF has no chunks around it, so the header can be read to its exact length, and
        // the next byte on the connection is the first packet's.
        if (!chunked_) {
            auto read = [&](char* to, size_t count) { return connection_.readExactly(to, count, deadline, cancel_); };
            if (readAsfHeader(read, what_, &header_, &hr) != IoResult::Ok)
                return hr;
            return parse();
        }
        // The header may come in several $H chunks.
        std::string collected;
        size_t wanted = 0;
        // wanted stays 0 until enough bytes are there to tell the header's length. For a header of
        // 5000 bytes in chunks of 3000, the loop runs twice, collects 6000, and the surplus is cut
        // off below.
        while (wanted == 0 || collected.size() < wanted) {
            char type = 0;
            std::string payload;
            const IoResult result = readChunk(connection_, deadline, cancel_, &type, &payload, &hr);
            if (result != IoResult::Ok)
                return failing(hr, headerReadFailure(what_, result));
            if (type != mmsh::kHeader)
                return failing(NS_E_INVALID_DATA,
                               what_ + " is not an ASF header: it begins with a chunk of type " +
                                   shown(std::string_view(&type, 1)));
            collected += payload;
            if (wanted == 0 && collected.size() >= kAsfObjectHeadBytes) {
                wanted = asfHeaderLength(collected);
                if (wanted == 0)
                    return failing(NS_E_INVALID_DATA, what_ + " " + asfHeaderProblem(collected));
            }
            // Checked against what has come so far, after each chunk, so the collected bytes pass
            // the limit by one chunk at most before the open is given up.
            if (collected.size() > kMaxAsfHeaderBytes)
                return failing(NS_E_INVALID_DATA,
                               what_ + " has an ASF header larger than " + std::to_string(kMaxAsfHeaderBytes / 1024) +
                                   " KB");
        }
        header_ = collected.substr(0, wanted);
        return parse();
    }

    IoResult nextPacket(std::string* packet, HRESULT* hr) override
    {
        // No time limit of its own: the stall watch ends a stream that stops
        // coming.
        const Deadline deadline = Deadline::max();
        if (!chunked_) {
            // A packet count of 0 in the header sets no end, as for a live stream; the packets
            // then run until the connection closes.
            if (parsed_.packetCount > 0 && packets_ == parsed_.packetCount)
                return IoResult::Closed;  // what follows the packets is the file's index
            packet->assign(packetSize(), '\0');
            size_t got = 0;
            IoResult result = IoResult::Ok;
            // readSome() may bring less than asked for, so it is repeated until the packet is
            // full. got also tells a close between two packets from one inside a packet.
            while (got < packet->size() && result == IoResult::Ok) {
                size_t count = 0;
                result = connection_.readSome(packet->data() + got, packet->size() - got, &count, deadline, cancel_);
                got += count;
            }
            // A close is a normal end only between packets and once the counted ones have come.
            // With 100 in the header, a close after 99 broke off, as does one 40 bytes into a
            // packet; with 0 in the header, a close between packets is the end. A normal end
            // leaves hr alone.
            if (result == IoResult::Ok)
                ++packets_;
            else if (result == IoResult::Closed && (got > 0 || packets_ < parsed_.packetCount))
                result = brokeOff(hr);
            else if (result != IoResult::Closed)
                *hr = streamFailure(result);
            return result;
        }
        for (;;) {
            char type = 0;
            // The payload goes straight into the caller's packet, so chunks that are skipped below
            // overwrite it too. Only after Ok does it hold a packet.
            const IoResult result = readChunk(connection_, deadline, cancel_, &type, packet, hr);
            if (result == IoResult::Closed)
                return brokeOff(hr);
            if (result == IoResult::Timeout || result == IoResult::Failed)
                (void)streamFailure(result);  // the reason; hr tells the failure itself
            if (result != IoResult::Ok)
                return result;
            // A stream change ends this source just as $E does: header_ and parsed_ are set once,
            // at the open, and describe only what came before the change.
            if (type == mmsh::kEnd || type == mmsh::kStreamChange)
                return IoResult::Closed;
            if (type != mmsh::kData)
                continue;  // header again, metadata and the like
            // Must come before the resize below, which would silently cut a longer chunk down to
            // packet size.
            if (packet->size() > packetSize()) {
                *hr = failing(NS_E_INVALID_DATA, "the station sent a data chunk larger than its packets");
                return IoResult::Failed;
            }
            // A data chunk may be shorter than the packet it stands for. With packets of 1444
            // bytes, a chunk of 1200 gets 244 zero bytes at its end, so that a reader can count on
            // one size throughout.
            packet->resize(packetSize(), '\0');
            return IoResult::Ok;
        }
    }

private:
    // Puts a timeout down to the stall watch. That holds because nextPacket() reads without a
    // deadline, so nothing else can time out there.
    static HRESULT streamFailure(IoResult result)
    {
        if (result == IoResult::Timeout)
            return failing(NS_E_TIMEOUT,
                           "the station sent less than a second of its stream in " + seconds(kStallWindow));
        if (result == IoResult::Failed)
            return failing(NS_E_NET_READ, "the station's connection failed");
        return failureOf(result);
    }

    HRESULT parse()
    {
        auto parsed = parseAsfHeader(header_);
        if (!parsed)
            return failing(NS_E_INVALID_DATA, what_ + " has a damaged ASF header");
        parsed_ = std::move(*parsed);
        // The bit rate over 8 is one second of the stream in bytes: at 128000 bit/s, fewer than
        // 16000 bytes within kStallWindow count as a stall. A rate missing or below 8 gives 0,
        // which would never catch a stall, so kStallMinBytes stands in. The watch begins only here
        // because the header is still under the open's deadline.
        const uint64_t secondOfStream = parsed_.bitrate() / 8;
        connection_.watchForStall(kStallWindow, secondOfStream > 0 ? static_cast<size_t>(secondOfStream)
                                                                   : kStallMinBytes);
        return S_OK;
    }

    IoResult brokeOff(HRESULT* hr)
    {
        trace("the stream broke off before its end");
        *hr = failing(NS_E_NET_READ, "the station's connection closed before the end of its stream");
        return IoResult::Failed;
    }

    Connection connection_;
    const bool chunked_;
    const CancelSignal& cancel_;
    const std::string what_;
    // Counted for plain ASF only; chunked streams have their own end mark.
    uint64_t packets_ = 0;
};

// The libavformat protocol's wait: ended by the cancel signal or the
// deadline.
struct InterruptState {
    // libavformat keeps a pointer to this state for as long as the connection is open. It must
    // therefore stay at one address, and a change of the deadline takes effect on the next poll.
    const CancelSignal* cancel;
    Deadline deadline;
};

// libavformat polls this while it blocks, and a nonzero result ends the wait. Cancel and deadline
// look the same to it, so the code after the wait has to ask which one it was.
int interrupted(void* opaque)
{
    auto* state = static_cast<InterruptState*>(opaque);
    return state->cancel->raised() || Clock::now() > state->deadline;
}

// MMS over TCP through libavformat's mmst protocol, which yields the header
// and then the packets as plain bytes. The protocol reads on its own, so
// its body counts as stalled when nothing at all came for the stall window.
class MmstSource final : public AsfSource {
public:
    MmstSource(const CancelSignal& cancel, Deadline openDeadline) { state_ = {&cancel, openDeadline}; }
    ~MmstSource() override
    {
        // Closing may still poll the interrupt callback. state_ is alive here, as members are
        // destroyed only after the destructor's body.
        if (io_)
            avio_closep(&io_);
    }

    HRESULT open(const std::string& url)
    {
        // The callback struct itself may be a local, as libavformat copies it, but its opaque
        // pointer has to last, hence the member state_.
        const AVIOInterruptCB callback{&interrupted, &state_};
        if (avio_open2(&io_, url.c_str(), AVIO_FLAG_READ, &callback, nullptr) < 0) {
            io_ = nullptr;
            // The error code does not say reliably why the open ended, so the causes are asked for
            // in order: cancel, then the deadline, and only then is the server taken as missing.
            if (state_.cancel->raised())
                return E_ABORT;
            if (Clock::now() > state_.deadline)
                return failing(NS_E_TIMEOUT, "no MMS server answered in " + seconds(kOpenTimeout));
            return failing(NS_E_SERVER_NOT_FOUND, "no MMS server answered at " + shown(withoutPassword(url)));
        }
        HRESULT hr = S_OK;
        // Not idle: arriving bytes do not extend the deadline, so the whole header has to come
        // within the open's time, even if it trickles.
        auto read = [&](char* to, size_t count) { return readBytes(to, count, false); };
        if (readAsfHeader(read, "the MMS server's stream", &header_, &hr) != IoResult::Ok)
            return hr;
        auto parsed = parseAsfHeader(header_);
        if (!parsed)
            return failing(NS_E_INVALID_DATA, "the MMS server's stream has a damaged ASF header");
        parsed_ = std::move(*parsed);
        return S_OK;
    }

    IoResult nextPacket(std::string* packet, HRESULT* hr) override
    {
        // Replaces the open's deadline, which may have passed by now. Setting it anew for each
        // packet also keeps the caller's pauses between packets from counting as a stall.
        state_.deadline = deadlineIn(kStallWindow);
        packet->assign(packetSize(), '\0');
        const IoResult result = readBytes(packet->data(), packet->size(), true);
        if (result == IoResult::Timeout)
            *hr = failing(NS_E_TIMEOUT, "the station sent nothing in " + seconds(kStallWindow));
        else if (result != IoResult::Ok && result != IoResult::Closed)
            *hr = failing(failureOf(result), "the station's connection failed");
        return result;
    }

private:
    // idle: every byte that comes moves the deadline on.
    IoResult readBytes(char* to, size_t count, bool idle)
    {
        size_t done = 0;
        while (done < count) {
            const int n = avio_read(io_, reinterpret_cast<unsigned char*>(to + done), static_cast<int>(count - done));
            if (n > 0) {
                done += static_cast<size_t>(n);
                if (idle)
                    state_.deadline = deadlineIn(kStallWindow);
                continue;
            }
            // Cancel is asked first because AVERROR_EXIT stands for either reason to stop waiting;
            // once cancel is ruled out, the deadline is what is left.
            if (state_.cancel->raised())
                return IoResult::Cancelled;
            if (n == AVERROR_EXIT)
                return IoResult::Timeout;
            // 0 bytes counts as the end as well; going round again on it could loop without
            // progress.
            return n == AVERROR_EOF || n == 0 ? IoResult::Closed : IoResult::Failed;
        }
        return IoResult::Ok;
    }

    AVIOContext* io_ = nullptr;
    InterruptState state_{};
};

// What one HTTP open came to. source is set only when hr is a success, and openAsfSource() reads
// reachedHttp to decide whether MMS over TCP is worth a try.
struct HttpAttempt {
    std::unique_ptr<AsfSource> source;
    HRESULT hr = S_OK;
    // The server spoke HTTP, or took the request and went silent: another
    // protocol on the same address is no use.
    bool reachedHttp = false;
};

// Carries one open through all its requests, each on a connection of its own. The login state
// lives here rather than in a request, so a login accepted for the description goes along with the
// play request too.
class HttpOpener {
public:
    HttpOpener(const SourceOptions& options, LoginPrompt* prompt, const CancelSignal& cancel, Deadline deadline)
        : options_(options), prompt_(prompt), cancel_(cancel), deadline_(deadline)
    {
    }

    // The open's deadline, moved on by the time login prompts waited.
    Deadline deadline() const { return deadline_; }

    HttpAttempt open(StreamUrl url)
    {
        HttpAttempt attempt;
        if (url.hasLogin) {
            user_ = url.user;
            password_ = url.password;
            haveLogin_ = true;
        }
        // Each turn is one request and ends in a return, a login or a redirect. Only redirects are
        // counted here; askLogin() limits the logins itself, so the loop ends even with a server
        // that keeps answering 401.
        for (int redirects = 0;;) {
            HttpHead head;
            Connection connection;
            attempt.hr = request(url, describeRequest(url), &connection, &head, &attempt.reachedHttp);
            if (FAILED(attempt.hr))
                return attempt;
            if (head.status == 401) {
                attempt.hr = askLogin(url, head);
                if (FAILED(attempt.hr))
                    return attempt;
                continue;
            }
            if (isRedirect(head.status)) {
                const std::string location = head.field("location");
                // Host and path of the new address are written into the next request as they are,
                // where a CR LF would end the line and start another header field. This is checked
                // before the address is parsed or used.
                if (owin32::hasControlBytes(location)) {
                    trace("refused a redirect to an address with control bytes");
                    attempt.hr =
                        failing(NS_E_INVALID_NAME, "the server redirected to an address that holds control characters");
                    return attempt;
                }
                auto target = parseStreamUrl(location);
                if (!target && !location.empty() && location[0] == '/') {
                    target = url;
                    target->path = location;
                }
                if (!target) {
                    attempt.hr = failing(NS_E_INVALID_DATA,
                                         "the server redirected to " + shown(location) + ", which is not an address");
                    return attempt;
                }
                // With a limit of 5, five redirects are followed and the sixth fails.
                if (++redirects > kMaxRedirects) {
                    attempt.hr = failing(NS_E_INVALID_DATA,
                                         "the server redirected more than " + std::to_string(kMaxRedirects) + " times");
                    return attempt;
                }
                // mmst is left out although openAsfSource() knows it: the loop can only send HTTP
                // requests.
                if (target->scheme != "http" && target->scheme != "mms" && target->scheme != "mmsh") {
                    attempt.hr = failing(NS_E_UNKNOWN_PROTOCOL,
                                         "the server redirected to an address of " + shown(target->scheme) +
                                             ", which Windows Media does not play here");
                    return attempt;
                }
                url = *target;
                continue;
            }
            // 404 is a missing file, 407 a proxy that wants a login, 500 and up a server that
            // cannot serve, such as 503. Everything else, for example 400, counts as a bad answer.
            if (head.status != 200) {
                attempt.hr = failing(head.status == 404       ? NS_E_FILE_NOT_FOUND
                                         : head.status == 407 ? NS_E_ACCESS_DENIED
                                         : head.status >= 500 ? NS_E_SERVER_NOT_FOUND
                                                              : NS_E_INVALID_DATA,
                                     "the server answered " + shown(head.startLine));
                return attempt;
            }
            const std::string contentType = head.field("content-type");
            // Three kinds of answer meet here. The stream type and any type unknown to MMS are
            // read on this same connection, as chunks or as plain ASF; only the description type
            // goes on to a second request below.
            if (!isMmshContentType(contentType) || isStreamingContentType(contentType)) {
                // A plain ASF response, or a server that streams at once.
                auto source =
                    std::make_unique<HttpAsfSource>(std::move(connection), isMmshContentType(contentType), cancel_,
                                                    "the server's answer (Content-Type " + shown(contentType) + ")");
                attempt.hr = source->readHeader(deadline_);
                if (SUCCEEDED(attempt.hr))
                    attempt.source = std::move(source);
                return attempt;
            }
            auto described =
                std::make_unique<HttpAsfSource>(std::move(connection), true, cancel_, "the server's description");
            attempt.hr = described->readHeader(deadline_);
            if (FAILED(attempt.hr))
                return attempt;
            // The parsed header is passed by reference, which holds because described lives until
            // play() has returned.
            return play(url, clientIdOf(head), described->parsed());
        }
    }

private:
    static bool isRedirect(int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // Both host and port must be set for the proxy to count. With bypassLocal, local hosts are
    // reached directly.
    bool useProxy(const StreamUrl& url) const
    {
        const ProxyChoice& proxy = options_.httpProxy;
        return !proxy.host.empty() && proxy.port != 0 && !(proxy.bypassLocal && isLocalHost(url.host));
    }

    std::string requestStart(const StreamUrl& url) const
    {
        const std::string target = useProxy(url) ? "http://" + url.authority() + url.path : url.path;
        // HTTP/1.0 keeps the answer free of chunked transfer coding, which nothing here would
        // undo: the body is read raw off the connection.
        std::string text = "GET " + target + " HTTP/1.0\r\n";
        text += "Accept: */*\r\n";
        text += std::string("User-Agent: ") + kUserAgent + "\r\n";
        text += "Host: " + url.authority() + "\r\n";
        if (!authorization_.empty())
            text += "Authorization: " + authorization_ + "\r\n";
        return text;
    }

    std::string describeRequest(const StreamUrl& url) const
    {
        std::string text = requestStart(url);
        text += "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n";
        text += "Pragma: xClientGUID=" + options_.clientId + "\r\n";
        text += "Connection: Close\r\n\r\n";
        return text;
    }

    std::string playRequest(const StreamUrl& url, const std::string& clientId, const AsfHeader& header) const
    {
        std::string text = requestStart(url);
        text += "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=4294967295:4294967295,"
                "request-context=2,max-duration=0\r\n";
        text += "Pragma: xPlayStrm=1\r\n";
        // Repeats the id from the description's answer, so the server can tie both requests
        // together; left out when it gave none.
        if (!clientId.empty())
            text += "Pragma: client-id=" + clientId + "\r\n";
        text += "Pragma: xClientGUID=" + options_.clientId + "\r\n";
        if (!header.streams.empty()) {
            // The count has to match the entries that follow on one line. For streams 1 and 2 it
            // is 2, with the entries "ffff:1:0 ffff:2:0 ".
            text += "Pragma: stream-switch-count=" + std::to_string(header.streams.size()) + "\r\n";
            text += "Pragma: stream-switch-entry=";
            for (const AsfStreamInfo& stream : header.streams)
                text += "ffff:" + std::to_string(stream.number) + ":0 ";
            text += "\r\n";
        }
        text += "Connection: Close\r\n\r\n";
        return text;
    }

    // Connects, sends the request and reads the response head.
    HRESULT request(const StreamUrl& url, const std::string& text, Connection* connection, HttpHead* head,
                    bool* reachedHttp)
    {
        const bool viaProxy = useProxy(url);
        const std::string host = viaProxy ? options_.httpProxy.host : url.host;
        // Port 0 means the address named none, so 80 is used: an mms address is first tried on the
        // HTTP port, not on that of MMS over TCP.
        const uint16_t port = viaProxy ? options_.httpProxy.port : (url.port ? url.port : kHttpPort);
        const std::string server = (viaProxy ? "the proxy " : "") + host + ":" + std::to_string(port);
        IoResult result = Connection::connect(host, port, deadline_, cancel_, connection);
        if (result == IoResult::Cancelled)
            return E_ABORT;
        if (result == IoResult::Timeout)
            return failing(NS_E_TIMEOUT, "no connection with " + server + " in " + seconds(kOpenTimeout));
        if (result != IoResult::Ok)
            return failing(NS_E_SERVER_NOT_FOUND, "no connection with " + server);
        result = connection->sendAll(text, deadline_, cancel_);
        if (result == IoResult::Timeout || result == IoResult::Failed || result == IoResult::Closed)
            return failing(failureOf(result), "the request could not be sent to " + server);
        if (result != IoResult::Ok)
            return failureOf(result);
        std::string headText;
        result = connection->readHead(&headText, kHeadLimit, deadline_, cancel_);
        // A server that takes the request and stays silent is no server of
        // another protocol either.
        if (result == IoResult::Timeout) {
            *reachedHttp = true;
            return failing(NS_E_TIMEOUT, server + " gave no whole answer in " + seconds(kOpenTimeout));
        }
        // A close or a broken answer leaves reachedHttp as it was, since a server of another
        // protocol may react to HTTP in just this way. It is never set back to false, so once one
        // request got an HTTP answer, a later failure no longer leads to MMS over TCP.
        if (result == IoResult::Closed)
            return failing(NS_E_NET_READ, server + " closed the connection without an answer");
        if (result == IoResult::Failed)
            return failing(NS_E_NET_READ,
                           server + " gave no answer that ends within " + std::to_string(kHeadLimit / 1024) + " KB");
        if (result != IoResult::Ok)
            return failureOf(result);
        if (!parseResponseHead(headText, head))
            return failing(NS_E_INVALID_DATA,
                           "the answer of " + server +
                               " is not HTTP: " + shown(headText.substr(0, headText.find('\n'))));
        *reachedHttp = true;
        return S_OK;
    }

    HRESULT askLogin(const StreamUrl& url, const HttpHead& head)
    {
        const auto realm = basicRealm(head.field("www-authenticate"));
        if (!realm)  // only Basic logins are known
            return failing(NS_E_ACCESS_DENIED, "the server asks for a login of a kind other than Basic");
        // A login named in the address is tried first, once.
        const bool fromAddress = haveLogin_ && authorization_.empty();
        // Every 401 after the first login sent means that login was refused. A login from the
        // address does not count as an attempt, so there can be four tries: that one, then three
        // from the prompt.
        if (!fromAddress) {
            if (!prompt_ || ++loginAttempts_ > kMaxLoginAttempts)
                return failing(NS_E_ACCESS_DENIED, "the server refused the login");
            std::string user, password;
            const Clock::time_point asked = Clock::now();
            const bool answered = prompt_->askLogin(*realm, url.host, loginAttempts_ > 1, &user, &password);
            deadline_ += Clock::now() - asked;  // the user's time is not the server's
            // An empty user name counts as no answer, while an empty password is let through.
            if (!answered || user.empty())
                return failing(NS_E_ACCESS_DENIED, "the server asks for a login and none was given");
            user_ = std::move(user);
            password_ = std::move(password);
        }
        authorization_ = basicCredentials(user_, password_);
        return S_OK;
    }

    HttpAttempt play(const StreamUrl& url, const std::string& clientId, const AsfHeader& described)
    {
        HttpAttempt attempt;
        // The description was already answered over HTTP, so a failure from here on must not lead
        // to a try over TCP.
        attempt.reachedHttp = true;
        HttpHead head;
        Connection connection;
        attempt.hr = request(url, playRequest(url, clientId, described), &connection, &head, &attempt.reachedHttp);
        if (FAILED(attempt.hr))
            return attempt;
        // No login prompt and no redirect at this stage: the login that got the description was
        // sent along, and a 401 now is final.
        if (head.status != 200) {
            attempt.hr = failing(head.status == 401 ? NS_E_ACCESS_DENIED : NS_E_INVALID_DATA,
                                 "the server refused to stream: it answered " + shown(head.startLine));
            return attempt;
        }
        if (!isStreamingContentType(head.field("content-type"))) {
            attempt.hr = failing(NS_E_INVALID_DATA,
                                 "the server's answer to the play request (Content-Type " +
                                     shown(head.field("content-type")) + ") is not a stream");
            return attempt;
        }
        // The stream brings its own header in front of the packets. It is read and parsed anew,
        // and the described one served only to build the request.
        auto source = std::make_unique<HttpAsfSource>(std::move(connection), true, cancel_, "the server's stream");
        attempt.hr = source->readHeader(deadline_);
        if (SUCCEEDED(attempt.hr))
            attempt.source = std::move(source);
        return attempt;
    }

    const SourceOptions& options_;
    LoginPrompt* prompt_;
    const CancelSignal& cancel_;
    Deadline deadline_;
    std::string user_, password_;
    bool haveLogin_ = false;
    std::string authorization_;
    int loginAttempts_ = 0;
};

std::unique_ptr<AsfSource> openMmst(StreamUrl url, const CancelSignal& cancel, Deadline deadline, HRESULT* hr)
{
    url.scheme = "mmst";
    // Only a missing port is filled in. A port named in an mms address is used for the TCP attempt
    // as well as for HTTP before it.
    if (url.port == 0)
        url.port = kMmstPort;
    auto source = std::make_unique<MmstSource>(cancel, deadline);
    *hr = source->open("mmst://" + url.authority() + url.path);
    if (FAILED(*hr))
        return nullptr;
    return source;
}

}  // namespace

std::unique_ptr<AsfSource> openAsfSource(const std::string& url, const SourceOptions& options, LoginPrompt* prompt,
                                         const CancelSignal& cancel, HRESULT* hr)
{
    // An earlier open on this thread may have left its reason, which failing() would keep in place
    // of the new one.
    t_failureReason.clear();
    const auto parsed = parseStreamUrl(url);
    if (!parsed) {
        *hr = failing(NS_E_INVALID_NAME, "the address is not one of a station");
        return nullptr;
    }
    // One deadline for the whole open: redirects, the play request, the header and a TCP attempt
    // all draw on it.
    const Deadline deadline = deadlineIn(kOpenTimeout);
    const std::string& scheme = parsed->scheme;
    if (scheme == "mmst")
        return openMmst(*parsed, cancel, deadline, hr);
    if (scheme != "http" && scheme != "mms" && scheme != "mmsh") {
        *hr = failing(NS_E_UNKNOWN_PROTOCOL,
                      "an address of " + shown(scheme) +
                          " is not played by Windows Media here (http, mms, mmsh and mmst are)");
        return nullptr;
    }
    HttpOpener opener(options, prompt, cancel, deadline);
    HttpAttempt attempt = opener.open(*parsed);
    *hr = attempt.hr;
    // TCP is tried only for "mms", which leaves the protocol open, and only if no HTTP server
    // showed itself and the user did not cancel. The move is needed because source is a member,
    // which a return would not move by itself.
    if (attempt.source || scheme != "mms" || attempt.reachedHttp || attempt.hr == E_ABORT)
        return std::move(attempt.source);
    // No HTTP server there: the address may be served by MMS over TCP, in
    // what is left of the open's time.
    trace("no MMS over HTTP at " + withoutPassword(url) + ", trying MMS over TCP");
    // Kept apart from *hr, which still holds the HTTP failure. Only a cancel or a timeout of the
    // TCP attempt replaces that; if TCP finds no server either, the caller gets the HTTP result.
    HRESULT tcpResult = S_OK;
    // The reason of the TCP attempt is no better than the HTTP one's.
    const std::string httpReason = t_failureReason;
    auto source = openMmst(*parsed, cancel, opener.deadline(), &tcpResult);
    if (source)
        *hr = S_OK;
    else if (tcpResult == E_ABORT || tcpResult == NS_E_TIMEOUT)
        *hr = tcpResult;
    else
        t_failureReason = httpReason;
    return source;
}

std::string takeFailureReason()
{
    // A moved-from string has no certain content, hence the clear. The reason can be taken once,
    // and only on the thread where the failure was noted.
    std::string reason = std::move(t_failureReason);
    t_failureReason.clear();
    return reason;
}

// Lets code elsewhere add a reason under the same rule as failing(): a text already noted on this
// thread stays.
void noteFailureReason(const std::string& reason)
{
    if (t_failureReason.empty())
        t_failureReason = reason;
}

}  // namespace owmf
