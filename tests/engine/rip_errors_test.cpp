#include "engine/rip_errors.h"

#include <gtest/gtest.h>

using namespace orvane::engine;

TEST(RipErrors, TextsAreTheUsersTexts)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {SR_SUCCESS, "SR_SUCCESS"},
        {CONNECT_FAILED, "CONNECT_FAILED - No connection with host"},
        {NO_RESPOSE_HEADER, "NO_RESPOSE_HEADER"},
        {HTTP_401, "HTTP 401 - Unauthorized access or service unavailable"},
        {HTTP_403,
         "HTTP 403 - Access Forbidden (try changing the 'Client Identification' field at the Network options)"},
        {SOCKET_CLOSED, "SOCKET_CLOSED - Connection aborted by user"},
        {TOO_LONG_RECORD_PATH,
         "TOO_LONG_RECORD_PATH  - Chainge recording path field at the 'Record' options and try again"},
        {FILE_LOCK_VIOLATION,
         "FILE_LOCK_VIOLATION - The process cannot access the file because another process "
         "has locked a portion of the file."},
        {WRONG_MEDIA_TYPE, "WRONG_MEDIA_TYPE - Wrong media type (text/html)"},
        {UNSUPPORTED_MEDIA, "UNSUPPORTED_MEDIA - Unsupported media type"},
        {MMS_FILE_NOT_FOUND, "MMS_FILE_NOT_FOUND - File not found"},
        {-90, ""},
        {-95, ""},
        {-98, ""},
        {-104, ""},
        {1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rip_error_text(c.code), c.text) << c.code;
    }
    for (int code = 0; code > -kRipErrorSlots; --code) {
        const bool empty = (code <= -90 && code >= -95) || code == -98;
        EXPECT_EQ(rip_error_text(code).empty(), empty) << code;
    }
}

// What the user reads: words first and the code's name after, whether the
// table gives the name alone or the name and then its explanation; a text
// without a name stays as it is.
TEST(RipErrors, MessagesPutTheWordsFirstAndTheNameAfter)
{
    struct Case {
        int code;
        const char* reason;  // nullptr: the code's own message
        const char* shown;
    };
    const Case cases[] = {
        {CANT_RESOLVE_HOSTNAME, nullptr, "The station's host name is unknown (CANT_RESOLVE_HOSTNAME)"},
        {SEND_FAILED, nullptr, "The request could not be sent to the station (SEND_FAILED)"},
        {RECV_FAILED, nullptr, "Nothing could be received from the station (RECV_FAILED)"},
        {DISCONNECT, nullptr, "The connection was closed (DISCONNECT)"},
        {CONNECT_FAILED, nullptr, "No connection with host (CONNECT_FAILED)"},
        {HTTP_404, nullptr, "URL Not Found (HTTP 404)"},
        {TOO_LONG_RECORD_PATH, nullptr,
         "Chainge recording path field at the 'Record' options and try again (TOO_LONG_RECORD_PATH)"},
        {FILE_INVALID_NAME, nullptr,
         "The filename, directory name, or volume label syntax is incorrect (FILE_INVALID_NAME)"},
        {LIVE365_REFUSED, nullptr, "Due to legal reasons Orvane can no longer work with Live365(tm)"},
        {SR_SUCCESS, nullptr, "SR_SUCCESS"},
        {-95, nullptr, ""},
        {RECV_FAILED, "The station sent nothing for 10 s", "The station sent nothing for 10 s (RECV_FAILED)"},
        {UNSUPPORTED_MEDIA, "Not MMS packets", "Not MMS packets (UNSUPPORTED_MEDIA)"},
        {TOO_LONG_RECORD_PATH, "Too long", "Too long (TOO_LONG_RECORD_PATH)"},
        {HTTP_404, "No /live here", "No /live here (HTTP 404)"},
        {SEND_FAILED, "", "The request could not be sent to the station (SEND_FAILED)"},
        {-95, "Odd", "Odd"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.reason ? rip_error_with_reason(c.code, c.reason) : rip_error_message(c.code);
        EXPECT_EQ(shown, c.shown) << c.code;
    }
    // Every code with a name has words, and they come first.
    for (int code = -1; code > -kRipErrorSlots; --code) {
        const std::string name = rip_error_name(code);
        if (name.empty() || (name.find(' ') != std::string::npos && name.rfind("HTTP ", 0) != 0)) {
            continue;
        }
        const std::string shown = rip_error_message(code);
        EXPECT_GT(shown.size(), name.size() + 3) << code;
        EXPECT_EQ(shown.substr(shown.size() - name.size() - 3), " (" + name + ")") << code;
        EXPECT_NE(shown[0], ' ') << code;
    }
}

TEST(RipErrors, UnknownFileErrorEndsWithTheSupportAddress)
{
    rip_init_error_texts("help@example.org");
    EXPECT_EQ(rip_error_text(UNKNOWN_FIE_ERROR), "UNKNOWN_FIE_ERROR - Report help@example.org");
    rip_init_error_texts();
    EXPECT_EQ(rip_error_text(UNKNOWN_FIE_ERROR), "UNKNOWN_FIE_ERROR - Report ");
}

TEST(RipErrors, CodesRaiseTheirEventClass)
{
    struct Case {
        int code;
        RipErrorEvent event;
    };
    const Case cases[] = {
        {SR_SUCCESS, RipErrorEvent::None},
        {DISCONNECT, RipErrorEvent::Network},
        {SOCKET_CLOSED, RipErrorEvent::Network},
        {-95, RipErrorEvent::Network},
        {-104, RipErrorEvent::Network},
        {7, RipErrorEvent::Network},
        {RECV_FAILED, RipErrorEvent::Network},
        {HTTP_404, RipErrorEvent::Network},
        {HTTP_407, RipErrorEvent::Network},
        {CANT_SET_SOCKET_OPTIONS, RipErrorEvent::Network},
        {INVALID_URL, RipErrorEvent::Ripping},
        {NO_ICY_CODE, RipErrorEvent::Ripping},
        {CANT_DECODE_MP3, RipErrorEvent::Ripping},
        {MMS_AUTH_FAILED, RipErrorEvent::Ripping},
        {-99, RipErrorEvent::Ripping},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rip_error_event(c.code), c.event) << c.code;
    }
}

TEST(RipErrors, DecoderResultTexts)
{
    std::string text;
    EXPECT_TRUE(decoder_error_text(1, text));
    EXPECT_EQ(text, "Mpg stream Uninitialized.");
    EXPECT_TRUE(decoder_error_text(8, text));
    EXPECT_EQ(text, "WMA Decoder not found!\n\rPlease install Divx Audio Decoder.");
    EXPECT_TRUE(decoder_error_text(10, text));
    EXPECT_EQ(text, "Failed to decode WMA payloads.\nPlease increase buffer size using options(play) property page.");
    EXPECT_FALSE(decoder_error_text(5, text));
    EXPECT_TRUE(decoder_error_text(11, text));
    EXPECT_EQ(text, "");
}

TEST(RipErrors, RepeatedErrorsPassOnceASecond)
{
    RepeatedErrorGate gate;
    const auto t0 = RepeatedErrorGate::Clock::now();
    const auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    EXPECT_TRUE(gate.pass("-7:RECV_FAILED", at(0)));
    // Twelve thousand in the same second: none of them.
    int passed = 0;
    for (int i = 0; i < 12000; ++i) {
        passed += gate.pass("-7:RECV_FAILED", at(i / 12)) ? 1 : 0;
    }
    EXPECT_EQ(passed, 0);
    // Another error passes at once, and so does the first after it.
    EXPECT_TRUE(gate.pass("2", at(10)));
    EXPECT_TRUE(gate.pass("-7:RECV_FAILED", at(20)));
    // A second after it passed, the same error passes again.
    EXPECT_FALSE(gate.pass("-7:RECV_FAILED", at(1019)));
    EXPECT_TRUE(gate.pass("-7:RECV_FAILED", at(1020)));
}
