// The one check of a station's address, run wherever a station comes in:
// the add and modify dialog, the station list's imports (station lists and
// playlists), the command line and a second start's hand-over, drops, the
// stations the search and the navigator add, and Play and Record on a
// station the user's own station file kept as it was (a scheduled task's
// among them). An address that cannot reach a stream server (no host, a
// blank inside, a control character that would end the request line early,
// a scheme no station is played over, a file on this computer, a port
// outside 1 to 65535) is refused with the reason.
#pragma once

#include <string>

// What the check makes of a text: the address as it is kept, or why it
// cannot be one.
struct STATION_ADDRESS {
    std::string url;  // blanks cut from both ends
    std::string reason;  // empty for a good address
    bool IsValid() const { return reason.empty(); }
};

// Cuts blanks from both ends of text, then refuses it when it is empty,
// holds a control character or a blank, begins with a scheme other than
// http:, https:, mms:, mmsh:, mmst: or mmsu:, names no host, or names a
// port that is not a number from 1 to 65535. A text without a scheme is
// checked as the host (and port) it begins with. https: passes: the
// ripper refuses it with a reason of its own.
STATION_ADDRESS CheckStationAddress(const std::string& text);

// The scheme text begins with, lower-cased and without its colon ("http",
// "ftp"); empty when it has none. A host and its port
// ("radio.example:8000/live") is no scheme.
std::string StationAddressScheme(const std::string& text);

// A good address as a station keeps it: one without a scheme gets "mms://" in
// front when it ends in .asx or .asf, else "http://".
std::string CompleteStationAddress(const std::string& url);

// TRUE when text begins with a scheme and its colon ("http:", "mms:",
// "file:" ...): a letter, then letters, digits, '+', '-' or '.'.
bool HasUrlScheme(const std::string& text);

// The address as a log line or a message may show it: control characters
// written as \r, \n, \t or \xNN.
std::string PrintableAddress(const std::string& text);
