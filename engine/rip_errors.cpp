/*
 * Turns the engine's error codes, zero or negative, into texts and into the kind of event they
 * raise. One table, indexed by the negated code, is the source of names and explanations; a second
 * list supplies plain words for codes whose table text is a bare name. The raw text feeds the
 * name, and the name and words together form the message shown. The support address is the only
 * changeable data behind these texts and has its own mutex. A gate for repeated errors and the
 * decoder's separate texts stand apart from the table.
 */
#include "engine/rip_errors.h"

#include <array>
#include <mutex>

namespace orvane::engine {

namespace {

// Indexed by minus the code; nullptr marks the slots that stay empty.
constexpr std::array<const char*, kRipErrorSlots> kTexts = {
    "SR_SUCCESS",
    "CANT_FIND_TRACK_SEPARATION",
    "DECODE_FAILURE",
    "INVALID_URL",
    "WIN32_INIT_FAILURE",
    "CONNECT_FAILED - No connection with host",
    "CANT_RESOLVE_HOSTNAME",
    "RECV_FAILED",
    "SEND_FAILED",
    "PARSE_FAILURE",
    "NO_RESPOSE_HEADER",
    "NO_ICY_CODE",
    "NO_META_INTERVAL",
    "INVALID_PARAM - Check all setting for fix this problem",
    "NO_HTTP_HEADER",
    "CANT_GET_LIVE365_ID",
    "CANT_ALLOC_MEMORY",
    "CANT_FIND_IP_PORT",
    "CANT_FIND_MEMBERNAME",
    "CANT_FIND_TRACK_NAME",
    "NULL_MEMBER_NAME",
    "CANT_FIND_TIME_TAG",
    "BUFFER_EMPTY",
    "BUFFER_FULL",
    "CANT_INIT_XAUDIO",
    "BUFFER_TOO_SMALL",
    "CANT_CREATE_THREAD",
    "CANT_FIND_MPEG_HEADER",
    "INVALID_METADATA",
    "NO_TRACK_INFO",
    "CANT_FIND_SUBSTR",
    "CANT_BIND_ON_PORT - Try another port number for relay stream",
    "HOST_NOT_CONNECTED",
    "HTTP 404 - URL Not Found",
    "HTTP 401 - Unauthorized access or service unavailable",
    "HTTP 502 - Error response received from gateway",
    "CANT_CREATE_FILE - Chainge recording path field at the 'Record' options and try again",
    "CANT_WRITE_TO_FILE",
    "CANT_CREATE_DIR - Try another record folder name",
    "HTTP 400 - Server Full",
    "CANT_SET_SOCKET_OPTIONS",
    "SOCK_BASE",
    "INVALID_DIRECTORY",
    "FAILED_TO_MOVE_FILE",
    "CANT_LOAD_MPGLIB",
    "CANT_INIT_MPGLIB",
    "CANT_UNLOAD_MPGLIB",
    "PCM_BUFFER_TO_SMALL",
    "CANT_DECODE_MP3",
    "SOCKET_CLOSED - Connection aborted by user",
    "Due to legal reasons Orvane can no longer work with Live365(tm)",
    "The maximum number of bytes ripped has been reached",
    "CANT_WAIT_ON_THREAD",
    "CANT_CREATE_EVENT",
    "NOT_SHOUTCAST_STREAM",
    "HTTP 407 - Proxy Authentication Required",
    "HTTP 403 - Access Forbidden (try changing the 'Client Identification' field at the Network options)",
    "THREAD_INTERNAL_ERROR",
    "TOO_LONG_RECORD_PATH  - Chainge recording path field at the 'Record' options and try again",
    "DISCONNECT",
    "FILE_PATH_NOT_FOUND - Chainge recording path field at the 'Record' options and try again",
    "UNKNOWN_FIE_ERROR - Report ",  // followed by the support address
    "FILE_NOT_FOUND - The system cannot find the file specified",
    "TOO_MANY_OPEN_FILES - The system cannot open the file",
    "NOT_SAME_DEVICE - The system cannot move the file to a different disk drive",
    "FILE_SHARING_VIOLATION - The process cannot access the file because it is being used by another process",
    "FILE_LOCK_VIOLATION - The process cannot access the file because another process has locked a portion of the "
    "file.",
    "WRONG_DISK - The wrong diskette is in the drive",
    "FILE_SHARING_BUFFER_EXCEEDED - Too many files opened for sharing",
    "FILE_CANNOT_MAKE - The directory or file cannot be created",
    "FILE_OPEN_FAILED - The system cannot open the device or file specified",
    "BUFFER_OVERFLOW - The file name is too long. Try to set new recording path",
    "FILE_INVALID_NAME -  The filename, directory name, or volume label syntax is incorrect",
    "SEEK_ON_DEVICE - The file pointer cannot be set on the specified device or file",
    "DISK_LABEL_TOO_LONG - The volume label you entered exceeds the label character limit of the target file system",
    "META_EXPANSION_TOO_LONG - The global filename characters, * or ?, are entered incorrectly or too many global "
    "filename characters are specified",
    "EXE_MACHINE_TYPE_MISMATCH - he image file is valid, but is for a machine type other than the current machine",
    "EA_FILE_CORRUPT - The extended attribute file on the mounted file system is corruptChainge recording path field "
    "at the 'Record' options and try again",
    "UNRECOGNIZED_VOLUME - The volume does not contain a recognized file system.Please make sure that all required "
    "file system drivers are loaded and that the volume is not corrupted",
    "CANT_ACCESS_FILE - The file can not be accessed by the systemChainge recording path field at the 'Record' "
    "options and try again",
    "NOT_A_REPARSE_POINT - The file or directory is not a reparse pointChainge recording path field at the 'Record' "
    "options and try again",
    "ENCRYPTION_FAILED -  The specified file could not be encrypted",
    "BAD_NET_PATH - The network path was not foundChainge recording path field at the 'Record' options and try again",
    "IS_SUBST_PATH - he path specified is being used in a substituteChainge recording path field at the 'Record' "
    "options and try again",
    "PATH_BUSY - The path specified cannot be used at this timeChainge recording path field at the 'Record' options "
    "and try again",
    "BAD_PATHNAME - The specified path is invalid.Chainge recording path field at the 'Record' options and try again",
    "ACCESS_DENIED - Access is denied.Chainge recording path field at the 'Record' options and try again",
    "FILE_PATH_ALREADY_EXISTS - Chainge recording path field at the 'Record' options and try again",
    "UNKNOWN_MEDIA_TYPE - Unknown media type",
    "WRONG_MEDIA_TYPE - Wrong media type (text/html)",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "UNSUPPORTED_MEDIA - Unsupported media type",
    "NO_MMS_HEADER - Wrong mms header received",
    nullptr,
    "MMS_STREAM_FINISHED - No more media data",
    "MMS_UNKNOWN_COMMAND - Unknown mms command entered.",
    "MMS_MISSING_SIGNATURE - Missing mms signature",
    "MMS_AUTH_FAILED - Bad authentication",
    "MMS_FILE_NOT_FOUND - File not found",
};

// Codes that raise the network event; every other table code raises the
// ripping event.
constexpr int kNetworkCodes[] = {
    CONNECT_FAILED,
    CANT_RESOLVE_HOSTNAME,
    RECV_FAILED,
    SEND_FAILED,
    NO_RESPOSE_HEADER,
    NO_HTTP_HEADER,
    HOST_NOT_CONNECTED,
    HTTP_404,
    HTTP_401,
    HTTP_502,
    HTTP_400,
    CANT_SET_SOCKET_OPTIONS,
    SOCK_BASE,
    SOCKET_CLOSED,
    HTTP_407,
    HTTP_403,
    DISCONNECT,
    -90,
    -91,
    -92,
    -93,
    -94,
    -95,
    -98,
};

// Words for the codes whose text is their name alone.
struct CodeWords {
    // Searched from the top with the first match winning, so a second entry for the same code
    // would have no effect.
    int code;
    // Must not be empty. rip_error_message passes it to rip_error_with_reason, which calls back
    // for an empty reason, and the two would then call each other without end.
    const char* words;
};
constexpr CodeWords kWords[] = {
    {CANT_FIND_TRACK_SEPARATION, "No place to split the track was found"},
    {DECODE_FAILURE, "The audio could not be decoded"},
    {INVALID_URL, "The address is not one of a station"},
    {WIN32_INIT_FAILURE, "The network could not be started"},
    {CANT_RESOLVE_HOSTNAME, "The station's host name is unknown"},
    {RECV_FAILED, "Nothing could be received from the station"},
    {SEND_FAILED, "The request could not be sent to the station"},
    {PARSE_FAILURE, "The station's answer could not be read"},
    {NO_RESPOSE_HEADER, "The station sent no response header"},
    {NO_ICY_CODE, "The station's answer has no status code"},
    {NO_META_INTERVAL, "The station gave no usable metadata interval"},
    {NO_HTTP_HEADER, "The station closed the connection without an answer"},
    {CANT_GET_LIVE365_ID, "No Live365 session could be had"},
    {CANT_ALLOC_MEMORY, "Out of memory"},
    {CANT_FIND_IP_PORT, "No address and port were found"},
    {CANT_FIND_MEMBERNAME, "No member name was found"},
    {CANT_FIND_TRACK_NAME, "No track name was found"},
    {NULL_MEMBER_NAME, "The member name is empty"},
    {CANT_FIND_TIME_TAG, "No time tag was found"},
    {BUFFER_EMPTY, "The buffer is empty"},
    {BUFFER_FULL, "The buffer is full"},
    {CANT_INIT_XAUDIO, "The audio decoder could not be started"},
    {BUFFER_TOO_SMALL, "The buffer is too small"},
    {CANT_CREATE_THREAD, "A thread could not be started"},
    {CANT_FIND_MPEG_HEADER, "No MPEG audio frame was found in the stream"},
    {INVALID_METADATA, "The station's title metadata is not valid"},
    {NO_TRACK_INFO, "The station sends no track titles"},
    {CANT_FIND_SUBSTR, "An expected text was not found"},
    {HOST_NOT_CONNECTED, "The connection to the station is not open"},
    {CANT_WRITE_TO_FILE, "The record file could not be written"},
    {CANT_SET_SOCKET_OPTIONS, "The connection's options could not be set"},
    {SOCK_BASE, "The network failed"},
    {INVALID_DIRECTORY, "The record folder is not valid"},
    {FAILED_TO_MOVE_FILE, "The finished track could not be moved into the record folder"},
    {CANT_LOAD_MPGLIB, "The MP3 decoder could not be loaded"},
    {CANT_INIT_MPGLIB, "The MP3 decoder could not be started"},
    {CANT_UNLOAD_MPGLIB, "The MP3 decoder could not be unloaded"},
    {PCM_BUFFER_TO_SMALL, "The decoded audio does not fit its buffer"},
    {CANT_DECODE_MP3, "The MP3 audio could not be decoded"},
    {CANT_WAIT_ON_THREAD, "A thread could not be waited for"},
    {CANT_CREATE_EVENT, "An event could not be created"},
    {NOT_SHOUTCAST_STREAM, "The station is not a SHOUTcast stream"},
    {THREAD_INTERNAL_ERROR, "A thread failed inside"},
    {DISCONNECT, "The connection was closed"},
};

// Between a code's name and its explanation in the table.
constexpr std::string_view kExplanationSeparator = " - ";

// Held for each access to supportAddress(), since a text may be built on one thread while the
// address is set on another.
std::mutex& supportAddressMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the shared string, so the caller must hold the mutex for as long as it
// uses the result. The string is empty until rip_init_error_texts runs.
std::string& supportAddress()
{
    static std::string address;
    return address;
}

}  // namespace

// Copies the characters, so the caller's buffer need not outlive the call. A later call replaces
// the address for texts built from then on.
void rip_init_error_texts(std::string_view address)
{
    std::lock_guard lock(supportAddressMutex());
    supportAddress().assign(address);
}

// The base of the other text functions: it returns the table entry unchanged, apart from the added
// address and the length limit. An empty result means the code has no text.
std::string rip_error_text(int code)
{
    // Valid codes run from 0 down to one above -kRipErrorSlots, since the index -code must stay
    // below the table's size. Testing before the negation also keeps the lowest int, which has no
    // positive counterpart, from being negated.
    if (code > 0 || code <= -kRipErrorSlots) {
        return {};
    }
    const char* text = kTexts[static_cast<size_t>(-code)];
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    // This entry ends in an open phrase that the address completes. The lock covers only the
    // append, so other codes never wait for it.
    if (code == UNKNOWN_FIE_ERROR) {
        std::lock_guard lock(supportAddressMutex());
        result += supportAddress();
    }
    // Applied after the address is added, so a long address is what gets cut. The limit counts
    // bytes, not characters.
    if (result.size() > static_cast<size_t>(kRipErrorTextMax)) {
        result.resize(kRipErrorTextMax);
    }
    return result;
}

// Cuts the table text at its first separator, so the HTTP 404 entry gives "HTTP 404". A text
// without a separator comes back whole, even when it is a full sentence, and a code without text
// gives an empty name.
std::string rip_error_name(int code)
{
    std::string text = rip_error_text(code);
    const size_t explained = text.find(kExplanationSeparator);
    if (explained != std::string::npos) {
        // Searching backwards from the separator also removes extra spaces before it, as in the
        // TOO_LONG_RECORD_PATH entry, which has two.
        text.erase(text.find_last_not_of(' ', explained) + 1);
    }
    return text;
}

// Prefers the words from kWords and otherwise turns the table text around. Codes in neither form,
// such as SR_SUCCESS, give their table text as it is.
std::string rip_error_message(int code)
{
    for (const CodeWords& entry : kWords) {
        if (entry.code == code) {
            // For SOCK_BASE this gives "The network failed (SOCK_BASE)".
            return rip_error_with_reason(code, entry.words);
        }
    }
    // "NAME - words" reads "words (NAME)", like the rest.
    const std::string text = rip_error_text(code);
    const size_t explained = text.find(kExplanationSeparator);
    if (explained == std::string::npos) {
        return text;
    }
    // Some entries have two spaces after the hyphen, so the explanation starts at the first
    // character that is not a space.
    const size_t words = text.find_first_not_of(' ', explained + kExplanationSeparator.size());
    if (words == std::string::npos) {
        return text;
    }
    // The SOCKET_CLOSED entry becomes "Connection aborted by user (SOCKET_CLOSED)".
    return text.substr(words) + " (" + rip_error_name(code) + ")";
}

// Puts a reason known only at run time in place of the standard words and keeps the code's name
// behind it, so both kinds of message read alike.
std::string rip_error_with_reason(int code, const std::string& reason)
{
    const std::string name = rip_error_name(code);
    // Without a reason the standard message is used. That call comes back here only with words
    // from kWords, which are not empty, so it goes no deeper.
    if (reason.empty()) {
        return rip_error_message(code);
    }
    // A code without text would leave empty brackets, so the reason then stands alone.
    return name.empty() ? reason : reason + " (" + name + ")";
}

// Sorts a code in three steps: success raises nothing, a number outside the table counts as a
// network error, and a table code is looked up in kNetworkCodes. RECV_FAILED therefore gives
// Network and CANT_WRITE_TO_FILE gives Ripping.
RipErrorEvent rip_error_event(int code)
{
    if (code == SR_SUCCESS) {
        return RipErrorEvent::None;
    }
    // The same range test as in rip_error_text, so codes that have no slot at all still raise an
    // event.
    if (code > 0 || code <= -kRipErrorSlots) {
        return RipErrorEvent::Network;
    }
    // The list also holds slots without text. For -92 rip_error_text returns an empty string, yet
    // the event is Network, so a caller can get an event with nothing to show.
    for (int network : kNetworkCodes) {
        if (network == code) {
            return RipErrorEvent::Network;
        }
    }
    return RipErrorEvent::Ripping;
}

// Tells whether an error should be reported now, holding back a repeat of the one passed last. The
// time comes from the caller, and the mutex makes the comparison and the update one step for
// callers on several threads.
bool RepeatedErrorGate::pass(const std::string& error, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // A repeat held back does not move lastPassed_, so an error that keeps coming passes again
    // once kInterval is over, and exactly at kInterval it passes. Only the last text is
    // remembered: errors A, B, A in quick succession all pass.
    if (any_ && error == last_ && now - lastPassed_ < kInterval) {
        return false;
    }
    // Marks that last_ and lastPassed_ hold real values. Without it a first error with an empty
    // text could match the initial last_ and be held back.
    any_ = true;
    last_ = error;
    lastPassed_ = now;
    return true;
}

// Writes text on every path, so nothing of the caller's earlier content survives. The return value
// has to be read apart from the text, because an empty text can come with either result.
bool decoder_error_text(int code, std::string& text)
{
    switch (code) {
    case 1: text = "Mpg stream Uninitialized."; return true;
    case 2: text = "Unsupported MPEG stream."; return true;
    case 3: text = "Skip chunk."; return true;
    case 4: text = "Wrong params."; return true;
    // The only code that returns false.
    case 5: text.clear(); return false;
    case 6: text = "Stream needed to reinit."; return true;
    case 7: text = "WMA stream Uninitialized."; return true;
    case 8: text = "WMA Decoder not found!\n\rPlease install Divx Audio Decoder."; return true;
    case 9: text = "Unsupported WMA stream."; return true;
    case 10:
        text = "Failed to decode WMA payloads.\nPlease increase buffer size using options(play) property page.";
        return true;
    // Codes outside 1 to 10, zero included, return true with an empty text, so true does not
    // promise words to show.
    default: text.clear(); return true;
    }
}

}  // namespace orvane::engine
