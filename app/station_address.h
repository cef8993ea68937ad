// The one check of a station's address, run wherever a station comes in:
// the add and modify dialog, the station list's imports (station lists and
// playlists), the command line and a second start's hand-over, and the
// stations the search and the navigator add, and Play and Record on a
// station the user's own station file kept as it was. An address that
// cannot reach a stream server (no host, a blank inside, a control
// character that would end the request line early) is refused with the
// reason.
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
// holds a control character or a blank, or names no host. A text without a
// scheme is checked as the host it begins with; "file:" needs no host.
STATION_ADDRESS CheckStationAddress(const std::string& text);

// TRUE when text begins with a scheme and its colon ("http:", "mms:",
// "file:" ...): a letter, then letters, digits, '+', '-' or '.'.
bool HasUrlScheme(const std::string& text);

// The address as a log line or a message may show it: control characters
// written as \r, \n, \t or \xNN.
std::string PrintableAddress(const std::string& text);
