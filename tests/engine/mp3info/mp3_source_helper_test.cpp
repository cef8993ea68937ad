// The MP3 source information object, created through COM from its server
// module: its answers against ffprobe on files ffmpeg makes, its refusals,
// and its COM identity.
#include "mp3info_fixtures.h"

#include "support/com_test_support.h"

#include "TaplineLib.h"

#include "com/bstr.h"
#include "com/connection.h"
#include "com/ptr.h"
#include "com/runtime.h"

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>

namespace {

using orvane::test::askAll;
using orvane::test::MediaAnswer;
using orvane::test::Mp3Case;

// The path comes from the build as a macro. It names the module to register and is also the server
// path expected in the registry.
const std::string kEngineModule = ORVANE_ENGINE_MODULE;

// A Source of exactly these characters, zeros included.
CComBSTR rawSource(const std::u16string& text)
{
    // A conversion from a zero-terminated string would stop at the first zero, so the characters
    // are allocated by count. Attach takes over the allocated string without copying it, and the
    // CComBSTR frees it.
    CComBSTR source;
    source.Attach(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    return source;
}

// Gives a test its own apartment, helper object and temporary folder. Without ffmpeg or ffprobe
// SetUp skips the test, and helper is still null then.
class Mp3SourceHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!orvane::test::haveProgram("ffmpeg") || !orvane::test::haveProgram("ffprobe"))
            GTEST_SKIP() << "ffmpeg or ffprobe missing";
        // Registration has to come first, because CoCreateInstance finds the module through the
        // registry entry of the class.
        ASSERT_EQ(ocom::test::CallRegistrationEntry(kEngineModule, false), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Mp3SourceHelper, nullptr, CLSCTX_ALL, IID_IMp3SourceHelper,
                                   reinterpret_cast<void**>(&helper)),
                  S_OK);
    }

    // Makes one of the standard files, with the given length.
    std::string makeFile(const std::string& name, const Mp3Case& spec)
    {
        const std::string path = dir.file(name);
        // A failed ffmpeg run is recorded but does not stop the test, and the path is returned all
        // the same.
        EXPECT_TRUE(orvane::test::makeCaseMp3(path, spec)) << "ffmpeg could not make " << name;
        return path;
    }

    // Members are destroyed in reverse order, so helper is released while the apartment still
    // exists. Keep apartment declared before it.
    ocom::test::Apartment apartment;
    CComPtr<IMp3SourceHelper> helper;
    orvane::test::TempDir dir;
};

// Adds the parameter to the common fixture, so the TEST_F tests on the base class run once and not
// once per MP3 case.
class Mp3SourceHelperAgainstFfprobe : public Mp3SourceHelperTest, public ::testing::WithParamInterface<Mp3Case> {};

}  // namespace

TEST_P(Mp3SourceHelperAgainstFfprobe, AnswersAsFfprobeSeesTheFile)
{
    const Mp3Case& spec = GetParam();
    const std::string path = makeFile(spec.name + ".mp3", spec);
    const orvane::test::ProbedStream probed = orvane::test::probeMp3(path);
    ASSERT_TRUE(probed.ok) << "ffprobe could not read " << path;

    const auto answers = askAll(helper.p, CComBSTR(path));
    for (const MediaAnswer& answer : answers)
        ASSERT_EQ(answer.hr, S_OK);
    // Unpacks by position: time, bit rate, sample rate, channel count. Other tests use the same
    // order as indexes 0 to 3.
    const auto [time, bitRate, sampleRate, channels] = answers;

    // Whole seconds of a time within one frame of ffprobe's duration.
    EXPECT_GE(time.value, std::floor(probed.durationSeconds - probed.frameSeconds)) << probed.durationSeconds;
    // For 3.60 s and a frame of 1152 / 44100 = 0.026 s both bounds are 3. For 3.99 s they are 3
    // and 4, since one frame more crosses the whole second.
    EXPECT_LE(time.value, std::floor(probed.durationSeconds + probed.frameSeconds)) << probed.durationSeconds;
    EXPECT_EQ(sampleRate.value, probed.sampleRate);
    EXPECT_EQ(channels.value, probed.channels);
    // A bit rate of 0 in the case marks a VBR file.
    if (spec.bitrateKbps > 0) {
        EXPECT_EQ(bitRate.value, probed.bitRate);
    } else {
        // A VBR file tells the rate of its first audio frame, the one behind
        // the Xing frame; ffprobe's stream rate is the average.
        EXPECT_EQ(bitRate.value, probed.firstFrameBitRate);
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(GeneratedFiles, Mp3SourceHelperAgainstFfprobe, ::testing::ValuesIn(orvane::test::mp3Cases()),
                         [](const ::testing::TestParamInfo<Mp3Case>& info) { return info.param.name; });

TEST_F(Mp3SourceHelperTest, TagsAroundTheAudioChangeNothing)
{
    Mp3Case spec = orvane::test::mp3Cases().front();
    // Half a second away from a whole one, so a frame more or less cannot change the whole seconds
    // reported.
    spec.seconds = 3.5;
    const std::string bare = makeFile("bare.mp3", spec);
    const std::string tagged = dir.file("tagged.mp3");
    // Copying the stream keeps the encoded audio frames, and no Xing frame is written, so the two
    // files differ in their tags.
    ASSERT_TRUE(
        orvane::test::runFfmpeg({"-i", bare, "-c", "copy", "-write_xing", "0", "-id3v2_version", "3", "-write_id3v1",
                                 "1", "-metadata", "title=A Tone", "-metadata", "artist=Orvane", "-f", "mp3", tagged}));
    const std::string bytes = orvane::test::readFile(tagged);
    // Makes sure that size() - 128 below cannot wrap around.
    ASSERT_GT(bytes.size(), 256u);
    // Proves that both tags exist before anything is concluded from them: ID3v2 opens the file,
    // and ID3v1 fills its last 128 bytes, starting with TAG.
    ASSERT_EQ(bytes.substr(0, 3), "ID3");
    ASSERT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");

    const auto expected = askAll(helper.p, CComBSTR(bare));
    // Without this check two files that were both refused would compare as equal.
    EXPECT_EQ(expected[0].hr, S_OK);
    EXPECT_EQ(askAll(helper.p, CComBSTR(tagged)), expected);
}

// Asks twice about an unchanged file, then puts another file at the same path. An answer
// remembered by path would still say 44100 at the end.
TEST_F(Mp3SourceHelperTest, ReadsTheFileAnewOnEveryCall)
{
    const std::string path = dir.file("changing.mp3");
    const auto& cases = orvane::test::mp3Cases();
    ASSERT_TRUE(orvane::test::makeCaseMp3(path, cases[0]));
    const CComBSTR source(path);
    const auto first = askAll(helper.p, source);
    EXPECT_EQ(first[2], (MediaAnswer{S_OK, 44100}));
    EXPECT_EQ(askAll(helper.p, source), first);

    ASSERT_TRUE(orvane::test::makeCaseMp3(path, cases[2]));  // MPEG-2, 22050 Hz
    EXPECT_EQ(askAll(helper.p, source)[2], (MediaAnswer{S_OK, 22050}));
}

TEST_F(Mp3SourceHelperTest, OpensAPathOutsideAscii)
{
    // The name mixes an umlaut, a dash and Japanese characters, which no single-byte code page
    // holds together, so the path has to survive as Unicode.
    const std::string path = makeFile("Lied für dich – 東京.mp3", orvane::test::mp3Cases()[3]);  // mono
    const auto answers = askAll(helper.p, CComBSTR(path));
    EXPECT_EQ(answers[2], (MediaAnswer{S_OK, 44100}));
    EXPECT_EQ(answers[3], (MediaAnswer{S_OK, 1}));
}

TEST_F(Mp3SourceHelperTest, FailsWithoutTouchingTheResultOnWhatIsNoMp3)
{
    // A valid file is needed twice: as the target that the path with a zero in it seems to name,
    // and for the null result pointers at the end.
    const std::string good = makeFile("good.mp3", orvane::test::mp3Cases()[0]);
    ASSERT_TRUE(orvane::test::writeFile(dir.file("text.mp3"), std::string(200, 'x') + "\nnot audio at all\n"));
    ASSERT_TRUE(orvane::test::writeFile(dir.file("empty.mp3"), ""));
    // Sync bits everywhere, but no header that decodes.
    ASSERT_TRUE(orvane::test::writeFile(dir.file("sync.mp3"), std::string(64 * 1024, '\xff')));
    // On POSIX systems a folder can be opened for reading, so a successful open alone does not
    // show that there is a file.
    std::filesystem::create_directory(dir.file("folder.mp3"));

    // Up to its zero character the last path in the table names good.mp3. Reading it as a
    // zero-terminated string would find a valid MP3, so the refusal shows that the full length
    // counts.
    const std::u16string goodWide = ocom::Utf8ToWide(good);
    const struct {
        const char* what;
        CComBSTR source;
    } cases[] = {
        {"missing file", CComBSTR(dir.file("missing.mp3"))},
        {"text file named .mp3", CComBSTR(dir.file("text.mp3"))},
        {"empty file", CComBSTR(dir.file("empty.mp3"))},
        {"sync bytes without a header", CComBSTR(dir.file("sync.mp3"))},
        {"folder", CComBSTR(dir.file("folder.mp3"))},
        {"empty path", CComBSTR("")},
        {"null path", CComBSTR()},
        {"path cut short by a zero", rawSource(goodWide + u'\0' + u"junk")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The four properties must all fail with E_FAIL and leave the caller's value as it was
        // before the call.
        for (const MediaAnswer& answer : askAll(helper.p, c.source))
            EXPECT_EQ(answer, (MediaAnswer{E_FAIL, MediaAnswer::kUntouched}));
    }

    // The source is valid here, which leaves the null result pointer as the reason for E_POINTER.
    const CComBSTR source(good);
    EXPECT_EQ(helper->get_MediaTime(source, nullptr), E_POINTER);
    EXPECT_EQ(helper->get_MediaBitRate(source, nullptr), E_POINTER);
    EXPECT_EQ(helper->get_MediaSampleRate(source, nullptr), E_POINTER);
    EXPECT_EQ(helper->get_MediaChannelCount(source, nullptr), E_POINTER);
}

// Opening a pipe for reading normally blocks until someone opens it for writing. The call
// therefore runs on another thread, and the test waits for it with a limit.
TEST_F(Mp3SourceHelperTest, RefusesAPipeWithoutWaitingForAWriter)
{
    const std::string pipe = dir.file("pipe.mp3");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const CComBSTR source(pipe);
    IMp3SourceHelper* object = helper.p;
    // The source is captured by reference and the object as a plain pointer. Both outlive the
    // call, because get() at the end waits for the thread.
    std::future<HRESULT> result = std::async(std::launch::async, [object, &source] {
        LONG value = MediaAnswer::kUntouched;
        return object->get_MediaSampleRate(source, &value);
    });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Not a fatal check: leaving here would run the destructor of the future, which waits for
        // the thread and would hang.
        ADD_FAILURE() << "the call waits for a writer on the pipe";
        // O_NONBLOCK makes this open fail at once when nobody is reading the pipe, instead of
        // blocking the test as well.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open go
        if (writer >= 0)
            close(writer);
    }
    EXPECT_EQ(result.get(), E_FAIL);
}

TEST_F(Mp3SourceHelperTest, RegistersInTheMainApartmentWithItsCategory)
{
    orvane::test::expectRegistered({.clsid = "{66CFB59A-FDF7-417C-8A1D-79571F7FB634}",
                                    .description = "Mp3SourceHelper Class",
                                    .progId = "Tapline.Mp3SourceHelper.1",
                                    .independentProgId = "Tapline.Mp3SourceHelper",
                                    .modulePath = kEngineModule,
                                    .typeLib = "{69A44656-92DC-422A-B7F6-0B79798F5D01}"});
    // The value name 409 is the hexadecimal locale id of US English, under which a component
    // category keeps its description.
    EXPECT_EQ(ocom::test::ReadClassesValue("Component Categories\\{6C278286-C51A-449f-9E42-E41E60C2ADFC}", "409"),
              "Quellix Informators");
}

TEST_F(Mp3SourceHelperTest, AnswersThroughDispatchAndOffersAnEventConnection)
{
    const std::string path = makeFile("dispatch.mp3", orvane::test::mp3Cases()[2]);  // MPEG-2, 64 kbps, 3.6 s
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(helper.QueryInterface(&dispatch), S_OK);
    EXPECT_TRUE(dispatch.IsEqualObject(helper));
    // The time is cut to whole seconds, so 3.6 s gives 3, and 64 kbps is told as 64000 bits per
    // second.
    orvane::test::expectAnswersByName(dispatch, CComBSTR(path), {3, 64000, 22050, 2});

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(helper.QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID__IMp3SourceHelperEvents, &point), S_OK);
}

TEST_F(Mp3SourceHelperTest, AggregatedObjectAnswersThroughItsOuterObject)
{
    const std::string path = makeFile("aggregated.mp3", orvane::test::mp3Cases()[0]);
    CComPtr<IUnknown> outer;
    ASSERT_EQ(orvane::test::CAggregatingOuter::Create(CLSID_Mp3SourceHelper, &outer), S_OK);
    CComPtr<IMp3SourceHelper> inner;
    ASSERT_EQ(outer.QueryInterface(&inner), S_OK);
    // COM compares identity through IUnknown, and an aggregated object must hand out the IUnknown
    // of its outer object.
    EXPECT_TRUE(inner.IsEqualObject(outer)) << "the inner object's identity is its outer one";
    EXPECT_EQ(askAll(inner.p, CComBSTR(path)), askAll(helper.p, CComBSTR(path)));
}
