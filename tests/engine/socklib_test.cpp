// The source socket against a scripted server on 127.0.0.1, and local
// file sources.
#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/socklib.h"
#include "support/child_process.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include "win32/types.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace orvane::engine;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;

namespace {

// A source connected to the scripted server.
class Connected {
public:
    // Fatal gtest assertions cannot be used in a constructor, so the outcome of the connect is
    // kept in status for the test to check. The request goes out only when the connect succeeded.
    explicit Connected(IcyScriptServer& server, const std::string& request = "GET / HTTP/1.0\r\n\r\n")
    {
        EXPECT_EQ(socklib_startup(), 0);
        status = socklib_connect(&source, "127.0.0.1", static_cast<uint16_t>(server.port()));
        if (status == 0) {
            EXPECT_EQ(socklib_send(&source, request.data(), request.size()), static_cast<int>(request.size()));
        }
    }
    // Several tests have already closed the source by the time this runs, so it relies on
    // socklib_close accepting a repeated call.
    ~Connected() { socklib_close(&source); }

    SourceSocket source;
    // What socklib_connect returned; 0 means connected. Tests assert it before they read, so that
    // a failed connect isn't mistaken for a failed read.
    int status = 0;
};

// True when the thread waits in poll: a read or send that found nothing to
// do and blocks until data, room or a close comes.
bool waitingInPoll(pid_t thread)
{
    // The kernel writes the number of the system call a blocked thread is in as the first field
    // here, and the word "running" for a thread that isn't blocked.
    std::ifstream state("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    // If the word "running" is there, the extraction fails and sets number to 0; if the file can't
    // be opened, number stays -1. Neither is the number of poll or ppoll, so both count as not
    // waiting.
    state >> number;
#ifdef SYS_poll
    // Some architectures, such as 64-bit ARM, have no poll system call and the C library uses
    // ppoll instead, hence the guard and the second comparison below.
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

// Runs work on its own thread; waitBlocked returns once that thread waits in
// poll (bounded).
class BlockingCall {
public:
    // The work starts during construction, before the constructor returns. What it captures by
    // reference must outlive this object, because the destructor of a future from std::async waits
    // until the work has ended.
    explicit BlockingCall(std::function<int()> work)
        : result_(std::async(std::launch::async, [this, work = std::move(work)] {
              // The directories under /proc/self/task are named by kernel thread id, which
              // std::this_thread::get_id does not give.
              thread_ = static_cast<pid_t>(::syscall(SYS_gettid));
              return work();
          }))
    {
    }
    bool waitBlocked()
    {
        // 0 means that the thread hasn't stored its id yet. The wait covers that phase too, so a
        // caller may ask right after construction.
        return orvane::test::waitUntil([this] { return thread_ != 0 && waitingInPoll(thread_); });
    }
    // Waits for the work to end. A future gives its value once, so call this at most one time per
    // object.
    int result() { return result_.get(); }

private:
    // Must stay declared before result_: members are initialised in this order, and the thread
    // that result_ starts writes here. On destruction result_ goes first and waits for that
    // thread, so the id is still there when it is written.
    std::atomic<pid_t> thread_{0};
    std::future<int> result_;
};

// On success the text is taken up to the first NUL, so it shows what socklib_recv_header
// terminated and not the whole buffer. On failure the text is emptied, which is why the failing
// cases expect "".
int readHeader(SourceSocket& source, std::string& text, size_t size = 8192)
{
    std::vector<char> buffer(size);
    const int status = socklib_recv_header(&source, buffer.data(), buffer.size());
    text = status == 0 ? std::string(buffer.data()) : std::string();
    return status;
}

}  // namespace

TEST(Socklib, ReadReturnsWhatArrivedBeforeThePeerClosed)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(std::string(1000, 'x')));
    Connected connected(server);
    ASSERT_EQ(connected.status, 0);
    std::vector<unsigned char> buffer(4096);
    // The peer's close ends the read early with a short count, 1000 of 4096; only the next read,
    // which finds nothing, reports the end as 0.
    EXPECT_EQ(socklib_read(&connected.source, buffer.data(), buffer.size()), 1000);
    EXPECT_EQ(socklib_read(&connected.source, buffer.data(), buffer.size()), 0);
}

TEST(Socklib, ReadWaitsForEverythingAskedFor)
{
    IcyScriptServer server;
    // Three receives with pauses between them must add up to one read of 9; a read that returned
    // after the first receive would give 3.
    server.addScript(IcyScript().send("abc").pause(50).send("def").pause(50).send("ghi"));
    Connected connected(server);
    unsigned char buffer[9];
    ASSERT_EQ(socklib_read(&connected.source, buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 9), "abcdefghi");
}

TEST(Socklib, AStallIsTooLittleInTheStallTime)
{
    // A peer that drips a byte every 150 ms: slow enough to have stalled
    // when the stream needs more in the stall time, not when it needs less.
    struct Case {
        size_t minBytes;
        bool stalled;
    };
    // About two or three bytes arrive within 400 ms at one per 150 ms. That meets a minimum of 2
    // but not one of 1024. All six bytes take longer than 400 ms, so the first case also shows
    // that the time-out doesn't bound the read as a whole.
    for (const Case c : {Case{2, false}, Case{1024, true}}) {
        IcyScriptServer server;
        server.addScript(IcyScript().drip("abcdef", 150));
        Connected connected(server);
        connected.source.read_timeout_ms = 400;
        connected.source.stall_min_bytes = c.minBytes;
        unsigned char buffer[6];
        const int got = socklib_read(&connected.source, buffer, sizeof buffer);
        if (c.stalled) {
            // What came before the stall, at 400 ms.
            EXPECT_GE(got, 1);
            // Two or three bytes are expected by then; the range leaves room for a loaded machine.
            EXPECT_LE(got, 4);
        } else {
            EXPECT_EQ(got, 6);
        }
    }
    // A peer that stops sending: what came is returned, then nothing.
    IcyScriptServer server;
    server.addScript(IcyScript().send("12345").stall());
    Connected connected(server);
    connected.source.read_timeout_ms = 300;
    unsigned char buffer[100];
    EXPECT_EQ(socklib_read(&connected.source, buffer, sizeof buffer), 5);
    // A stall with nothing received gives -1, which keeps it apart from the 0 of a peer that
    // closed.
    EXPECT_EQ(socklib_read(&connected.source, buffer, sizeof buffer), -1);
}

TEST(Socklib, APairReadFillsBothPartsInOrderWhateverTheReceivesBring)
{
    struct Case {
        const char* name;
        IcyScript script;
        size_t first;
        size_t second;
        int result;
        std::string bytes;  // what the parts hold, first then second
        std::string after;  // what a read after it gets before the end
    };
    // With parts of 5 and 3 bytes, the scripts put the breaks between receives before, on and
    // after the border at 5. The result counts both parts together, so 5 can mean a full first
    // part and an untouched second one.
    const Case cases[] = {
        {"in one piece", IcyScript().send("abcdefgh"), 5, 3, 8, "abcdefgh", ""},
        {"split inside the first part", IcyScript().send("ab").pause(50).send("cdefgh"), 5, 3, 8, "abcdefgh", ""},
        {"split at the parts' border", IcyScript().send("abcde").pause(50).send("fgh"), 5, 3, 8, "abcdefgh", ""},
        {"split inside the second part", IcyScript().send("abcdef").pause(50).send("gh"), 5, 3, 8, "abcdefgh", ""},
        {"a byte at a time", IcyScript().drip("abcdefgh", 2), 5, 3, 8, "abcdefgh", ""},
        {"what comes after stays for the next read", IcyScript().send("abcdefghXYZ"), 5, 3, 8, "abcdefgh", "XYZ"},
        {"the end inside the first part", IcyScript().send("abc"), 5, 3, 3, "abc", ""},
        {"the end at the border", IcyScript().send("abcde"), 5, 3, 5, "abcde", ""},
        {"nothing at all", IcyScript(), 5, 3, 0, "", ""},
        {"an empty second part", IcyScript().send("abcdeXY"), 5, 0, 5, "abcde", "XY"},
    };
    for (const Case& c : cases) {
        IcyScriptServer server;
        server.addScript(c.script);
        Connected connected(server);
        ASSERT_EQ(connected.status, 0) << c.name;
        // The dots don't occur in any script, so a byte that was counted but not written, or a gap
        // between the parts, shows up in the comparison.
        std::string first(c.first, '.');
        std::string second(c.second, '.');
        EXPECT_EQ(socklib_read_pair(&connected.source, reinterpret_cast<unsigned char*>(first.data()), c.first,
                                    reinterpret_cast<unsigned char*>(second.data()), c.second),
                  c.result)
            << c.name;
        EXPECT_EQ((first + second).substr(0, c.bytes.size()), c.bytes) << c.name;
        unsigned char rest[8];
        const int got = socklib_read(&connected.source, rest, sizeof rest);
        // A failed read gives a negative count, which would turn into a huge length when cast to
        // size_t; it is taken as no bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), static_cast<size_t>(std::max(got, 0))), c.after) << c.name;
    }

    // A stall waits one time-out for the pair and returns what came.
    IcyScriptServer server;
    server.addScript(IcyScript().send("abcde").stall());
    Connected connected(server);
    connected.source.read_timeout_ms = 300;
    unsigned char first[5];
    unsigned char second[1];
    // The first part is already full here, so the stall happens while waiting for the single byte
    // of the second.
    EXPECT_EQ(socklib_read_pair(&connected.source, first, sizeof first, second, sizeof second), 5);

    // A local file fills the parts one after the other and stops at its end.
    orvane::test::TempDir folder;
    const std::string path = folder.file("stream.mp3");
    ASSERT_TRUE(orvane::test::writeFile(path, "0123456789"));
    SourceSocket file;
    // Has to be set before the connect, which then takes its second argument as a path; the port
    // is passed as 0.
    file.is_file = 1;
    ASSERT_EQ(socklib_connect(&file, path.c_str(), 0), 0);
    unsigned char block[4];
    unsigned char after[4];
    EXPECT_EQ(socklib_read_pair(&file, block, sizeof block, after, 2), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4) + std::string(reinterpret_cast<char*>(after), 2),
              "012345");
    // Six of the ten bytes are gone, so the remaining four fill block exactly and none are left
    // for after: 4 of the 8 asked for.
    EXPECT_EQ(socklib_read_pair(&file, block, sizeof block, after, sizeof after), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 4), "6789");
    socklib_close(&file);
}

TEST(Socklib, CloseFromAnotherThreadEndsAWaitingRead)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send("partial").stall());
    Connected connected(server);
    ASSERT_EQ(connected.status, 0);
    BlockingCall reading([&] {
        std::vector<unsigned char> buffer(4096);
        return socklib_read(&connected.source, buffer.data(), buffer.size());
    });
    // "partial" is 7 bytes of the 4096 asked for, so the read has to wait for more. Closing before
    // it waits would test a read on a closed source instead.
    ASSERT_TRUE(reading.waitBlocked());
    socklib_close(&connected.source);
    // The 7 bytes that had arrived are not reported: a close takes precedence over a partial
    // count, unlike a stall or the peer's end.
    EXPECT_EQ(reading.result(), SOCKET_CLOSED);
    EXPECT_EQ(connected.source.closed.load(), 1);
    // A closed source stays closed for later reads and sends.
    unsigned char byte;
    EXPECT_EQ(socklib_read(&connected.source, &byte, 1), SOCKET_CLOSED);
    EXPECT_EQ(socklib_send(&connected.source, "x", 1), SOCKET_CLOSED);
}

TEST(Socklib, CloseEndsAWaitingHeaderReadAndSend)
{
    IcyScriptServer server;
    server.addScript(IcyScript().stall());
    {
        Connected connected(server);
        BlockingCall reading([&] {
            std::string text;
            return readHeader(connected.source, text);
        });
        ASSERT_TRUE(reading.waitBlocked());
        socklib_close(&connected.source);
        EXPECT_EQ(reading.result(), SOCKET_CLOSED);
    }
    {
        // The server never reads: sends fill the socket buffers and wait.
        Connected connected(server);
        BlockingCall sending([&] {
            const std::string block(1 << 20, 'x');
            for (;;) {
                const int sent = socklib_send(&connected.source, block.data(), block.size());
                // Full sends only mean that the socket buffers still had room. The first other
                // result ends the loop and is what the close made of the waiting send.
                if (sent != static_cast<int>(block.size())) {
                    return sent;
                }
            }
        });
        ASSERT_TRUE(sending.waitBlocked());
        socklib_close(&connected.source);
        EXPECT_EQ(sending.result(), SOCKET_CLOSED);
    }
}

TEST(Socklib, ManyClosesRaceWithReaders)
{
    // Readers and closers on several threads: every read ends, and the
    // descriptor is released once (the sanitizer builds check the rest).
    IcyScriptServer server;
    server.addScript(IcyScript().send(std::string(100, 'y')).stall());
    for (int round = 0; round < 10; ++round) {
        // Declared before the two vectors below, so it is destroyed after them. Their futures wait
        // for their tasks on destruction, and those tasks use this source by reference. Its
        // destructor then adds one more close.
        Connected connected(server);
        ASSERT_EQ(connected.status, 0);
        std::vector<std::future<int>> readers;
        for (int i = 0; i < 3; ++i) {
            // Each reader asks for 1000 bytes while the server sends 100 and stalls, so no read
            // can be satisfied in full.
            readers.push_back(std::async(std::launch::async, [&] {
                std::vector<unsigned char> buffer(1000);
                return socklib_read(&connected.source, buffer.data(), buffer.size());
            }));
        }
        std::vector<std::future<void>> closers;
        for (int i = 0; i < 2; ++i) {
            // The futures are kept on purpose: a discarded one would wait for its task at once,
            // and the closes would run one after the other.
            closers.push_back(std::async(std::launch::async, [&] { socklib_close(&connected.source); }));
        }
        for (auto& reader : readers) {
            const int result = reader.get();
            // The three readers compete for the same 100 bytes, so one may get from none to all of
            // them before the close.
            EXPECT_TRUE(result == SOCKET_CLOSED || (result >= 0 && result <= 100)) << result;
        }
    }
}

TEST(Socklib, HeaderEndsAtTheBlankLine)
{
    struct Case {
        const char* name;
        IcyScript script;
        int status;
        std::string text;
    };
    // As long as the default buffer of readHeader, so the buffer fills without a blank line having
    // come.
    const std::string full(8192, 'h');
    // The expected texts end in "\r\n\r": the last line feed of the blank line is not part of the
    // text handed back.
    Case cases[] = {
        {"header and data", IcyScript().send("ICY 200 OK\r\nicy-metaint:8\r\n\r\nAUDIO").stall(), 0,
         "ICY 200 OK\r\nicy-metaint:8\r\n\r"},
        {"slow drip", IcyScript().drip("ICY 200 OK\r\n\r\n", 5), 0, "ICY 200 OK\r\n\r"},
        {"exactly a full buffer", IcyScript().send(full).stall(), NO_HTTP_HEADER, ""},
        {"line feeds only", IcyScript().send("ICY 200 OK\n\n"), NO_HTTP_HEADER, ""},
        {"closed mid-header", IcyScript().send("ICY 200 OK\r\nicy-"), NO_HTTP_HEADER, ""},
        {"closed at once", IcyScript(), NO_HTTP_HEADER, ""},
    };
    for (Case& c : cases) {
        IcyScriptServer server;
        server.addScript(c.script);
        Connected connected(server);
        ASSERT_EQ(connected.status, 0) << c.name;
        std::string text;
        EXPECT_EQ(readHeader(connected.source, text), c.status) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        // The case is picked by its name, so renaming it in the table would silently skip this
        // check.
        if (c.status == 0 && std::string(c.name) == "header and data") {
            // The header read takes nothing of the stream behind it.
            unsigned char audio[5];
            // Getting "AUDIO" and not "\nAUDIO" shows that the final line feed, though absent from
            // the text, was taken off the stream.
            EXPECT_EQ(socklib_read(&connected.source, audio, 5), 5);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(audio), 5), "AUDIO");
        }
    }
}

TEST(Socklib, HeaderReadHasOneDeadline)
{
    struct Case {
        const char* name;
        IcyScript script;
    };
    Case cases[] = {
        {"stall", IcyScript().send("ICY 200").stall()},
        // Each byte comes well within the time-out, the whole header not.
        {"endless drip", IcyScript().drip(std::string(4000, 'a'), 20)},
    };
    for (Case& c : cases) {
        IcyScriptServer server;
        server.addScript(c.script);
        Connected connected(server);
        // The drip would need 4000 x 20 ms, or 80 seconds, so a time-out restarted by each byte
        // would not end it. Its 4000 bytes also stay below the 8192 of the buffer, so the deadline
        // comes before a full buffer could.
        connected.source.header_timeout_ms = 300;
        std::string text;
        EXPECT_EQ(readHeader(connected.source, text), RECV_FAILED) << c.name;
    }
}

TEST(Socklib, ReadsABodyToItsEndOrLimit)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send("[playlist]\nFile1=http://x/\n"));
    {
        Connected connected(server);
        std::string text;
        ASSERT_EQ(socklib_read_to_end(&connected.source, text, 2147483647), 0);
        EXPECT_EQ(text, "[playlist]\nFile1=http://x/\n");
    }
    {
        Connected connected(server);
        std::string text;
        // The limit of 10 is just the length of "[playlist]". Stopping at a limit counts as
        // success, not as an error.
        ASSERT_EQ(socklib_read_to_end(&connected.source, text, 10), 0);
        EXPECT_EQ(text, "[playlist]");
    }
    // 40 x 64 KiB is 2621440 bytes. This must stay above kMaxReadToEndBytes, or the body would end
    // before the bound is reached.
    server.addScript(IcyScript().repeat(std::string(64 * 1024, 'z'), 40));
    {
        // A body past the bound is cut there.
        Connected connected(server);
        std::string text;
        ASSERT_EQ(socklib_read_to_end(&connected.source, text, 2147483647), 0);
        EXPECT_EQ(text.size(), kMaxReadToEndBytes);
    }
}

TEST(Socklib, ConnectFailures)
{
    SourceSocket source;
    ASSERT_EQ(socklib_startup(), 0);
    const int port = orvane::test::freeLocalPort();
    EXPECT_EQ(socklib_connect(&source, "127.0.0.1", static_cast<uint16_t>(port)), CONNECT_FAILED);
    socklib_close(&source);

    ASSERT_EQ(socklib_startup(), 0);
    EXPECT_EQ(socklib_connect(&source, "", 80), CANT_RESOLVE_HOSTNAME);
    // A host that can't be resolved leaves the library stopped, so a further connect would need
    // socklib_startup again.
    EXPECT_FALSE(socklib_is_started());
    // What the log will read: the host and the resolver's reason, then the name.
    const std::string told = rip_failure_text(CANT_RESOLVE_HOSTNAME);
    // The resolver's own words differ between systems, so only the start and the end of the
    // message are compared. rfind with position 0 tests for a prefix.
    EXPECT_EQ(told.rfind("The station's host '' is unknown: ", 0), 0u) << told;
    // 24 is the length of the expected ending, with its leading space and both brackets. A message
    // shorter than that would make substr throw.
    EXPECT_EQ(told.substr(told.size() - 24), " (CANT_RESOLVE_HOSTNAME)") << told;
    // The host and reason came from a code alone, so they are kept outside the source. They are
    // overwritten here so that they don't carry over into later tests.
    rip_note_failure(0, nullptr);
    socklib_close(&source);
}

TEST(Socklib, LocalFileSource)
{
    orvane::test::TempDir folder;
    const std::string path = folder.file("stream.mp3");
    ASSERT_TRUE(orvane::test::writeFile(path, "0123456789"));

    SourceSocket source;
    source.is_file = 1;
    ASSERT_EQ(socklib_connect(&source, path.c_str(), 0), 0);
    EXPECT_EQ(source.closed.load(), 0);
    unsigned char buffer[16];
    EXPECT_EQ(socklib_read(&source, buffer, 4), 4);
    // The position counts from the start of the file, not from the 4 bytes already read, so two of
    // the ten bytes remain for the next read.
    EXPECT_EQ(socklib_seek(&source, 8), 8);
    EXPECT_EQ(socklib_read(&source, buffer, 16), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "89");
    EXPECT_EQ(socklib_send(&source, "x", 1), -1);
    char header[64];
    EXPECT_EQ(socklib_recv_header(&source, header, sizeof header), NO_HTTP_HEADER);
    socklib_close(&source);
    EXPECT_EQ(socklib_read(&source, buffer, 4), SOCKET_CLOSED);

    // The closed source is used again with is_file still set. A missing file in an existing folder
    // and a missing folder give different codes.
    EXPECT_EQ(socklib_connect(&source, folder.file("missing.mp3").c_str(), 0), FILE_NOT_FOUND);
    EXPECT_EQ(socklib_connect(&source, folder.file("missing/stream.mp3").c_str(), 0), FILE_PATH_NOT_FOUND);
}

TEST(Socklib, FileErrorsMapToStatusCodes)
{
    struct Case {
        DWORD error;
        int fallback;
        int status;
    };
    // The fallback differs from the expected status in the mapped rows, so returning it by mistake
    // would show. Error 112 has no status of its own: it appears with two fallbacks, and each
    // comes back unchanged.
    const Case cases[] = {
        {206, CANT_CREATE_FILE, TOO_LONG_RECORD_PATH}, {3, CANT_CREATE_FILE, FILE_PATH_NOT_FOUND},
        {2, CANT_CREATE_FILE, FILE_NOT_FOUND},         {32, CANT_CREATE_FILE, FILE_SHARING_VIOLATION},
        {123, CANT_CREATE_FILE, FILE_INVALID_NAME},    {1005, CANT_CREATE_FILE, UNRECOGNIZED_VOLUME},
        {4390, CANT_CREATE_FILE, NOT_A_REPARSE_POINT}, {5, CANT_CREATE_FILE, ACCESS_DENIED},
        {112, CANT_CREATE_FILE, CANT_CREATE_FILE},     {112, UNKNOWN_FIE_ERROR, UNKNOWN_FIE_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_error_status(c.error, c.fallback), c.status) << c.error;
    }
}
