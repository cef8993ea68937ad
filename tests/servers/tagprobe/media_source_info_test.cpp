// Tagprobe's media information object: it answers exactly as the engine's
// MP3 source information object does, reaches it only through activation
// (never in the global symbol scope), and fails creation with activation's
// own result when the engine is not there.
#include "mp3info_fixtures.h"

#include "support/com_test_support.h"

#include "TagprobeLib.h"
#include "TaplineLib.h"

#include "com/bstr.h"
#include "com/connection.h"
#include "com/ptr.h"
#include "com/registration.h"
#include "com/runtime.h"

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

using orvane::test::askAll;
using orvane::test::MediaAnswer;

// Both module paths come from build definitions, so the tests register and look for the very files
// that were built.
const std::string kTagprobeModule = ORVANE_TAGPROBE_MODULE;
const std::string kEngineModule = ORVANE_ENGINE_MODULE;

// The apartment member is declared first, so it exists before the temporary directory and outlives
// it. COM therefore stays usable through SetUp, the test body and TearDown.
class MediaSourceInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // False registers the module and true unregisters it. Both registrations are renewed
        // before each test, because other tests here remove Tagprobe's or the engine's, or point
        // the engine's class at a missing file.
        ASSERT_EQ(ocom::test::CallRegistrationEntry(kTagprobeModule, false), S_OK);
        ASSERT_EQ(ocom::test::CallRegistrationEntry(kEngineModule, false), S_OK);
    }
    // The test body's smart pointers are gone by now, so modules without live objects can be
    // unloaded. The activation test depends on this: it begins by asserting that the engine is not
    // loaded.
    void TearDown() override { CoFreeUnusedLibraries(); }

    HRESULT createInfo(IMediaSourceInfo** info)
    {
        return CoCreateInstance(CLSID_MediaSourceInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaSourceInfo,
                                reinterpret_cast<void**>(info));
    }

    ocom::test::Apartment apartment;
    orvane::test::TempDir dir;
};

}  // namespace

TEST_F(MediaSourceInfoTest, AnswersExactlyAsTheEngineObjectDoes)
{
    if (!orvane::test::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    CComPtr<IMediaSourceInfo> info;
    ASSERT_EQ(createInfo(&info), S_OK);
    CComPtr<IMp3SourceHelper> helper;
    ASSERT_EQ(CoCreateInstance(CLSID_Mp3SourceHelper, nullptr, CLSCTX_ALL, IID_IMp3SourceHelper,
                               reinterpret_cast<void**>(&helper)),
              S_OK);

    // The sources cover the good MP3 cases, a text file with an MP3 name, a path with no file and
    // an empty string, so failing answers are compared as well as good ones.
    std::vector<std::string> paths;
    for (const orvane::test::Mp3Case& spec : orvane::test::mp3Cases()) {
        paths.push_back(dir.file(spec.name + ".mp3"));
        ASSERT_TRUE(orvane::test::makeCaseMp3(paths.back(), spec));
    }
    ASSERT_TRUE(orvane::test::writeFile(dir.file("text.mp3"), "no audio in here\n"));
    paths.push_back(dir.file("text.mp3"));
    paths.push_back(dir.file("missing.mp3"));
    paths.push_back("");

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const CComBSTR source(path);
        EXPECT_EQ(askAll(info.p, source), askAll(helper.p, source));
    }
    EXPECT_EQ(askAll(info.p, CComBSTR()), askAll(helper.p, CComBSTR()));
    // Comparing two objects would also pass if both were wrong in the same way, so a few answers
    // are checked against fixed values. An answer pairs the call's result with the value returned:
    // index 2 is the sampling rate and index 3 the channel count.
    EXPECT_EQ(askAll(info.p, CComBSTR(paths[0]))[2], (MediaAnswer{S_OK, 44100}));
    EXPECT_EQ(askAll(info.p, CComBSTR(paths[3]))[3], (MediaAnswer{S_OK, 1}));
    // On failure the caller's variable must keep what it held before the call, which kUntouched
    // stands for.
    EXPECT_EQ(askAll(info.p, CComBSTR(dir.file("text.mp3")))[0], (MediaAnswer{E_FAIL, MediaAnswer::kUntouched}));
    EXPECT_EQ(info->get_MediaTime(CComBSTR(paths[0]), nullptr), E_POINTER);
}

TEST_F(MediaSourceInfoTest, ReachesTheEngineOnlyThroughActivationAndKeepsItLocal)
{
    ASSERT_FALSE(ocom::test::IsModuleLoaded(kEngineModule));
    CComPtr<IClassFactory> factory;
    // Fetching the class factory loads Tagprobe without creating a media object. That separates
    // what loading the module pulls in from what creating an object pulls in.
    ASSERT_EQ(CoGetClassObject(CLSID_MediaSourceInfo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kEngineModule)) << "Tagprobe must not pull the engine in by linking";

    CComPtr<IMediaSourceInfo> info;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMediaSourceInfo, reinterpret_cast<void**>(&info)), S_OK);
    EXPECT_TRUE(ocom::test::IsModuleLoaded(kEngineModule));
    // In the global scope the engine's exports would bind for every later
    // module, and private copies of the engine would share its symbols.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "DllGetClassObject"), nullptr) << "a server module was loaded RTLD_GLOBAL";

    // The factory has to go as well as the object, since either one would keep Tagprobe loaded.
    // Unloading is then requested explicitly, because releasing the last reference does not do it.
    factory.Release();
    info.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kEngineModule)) << "the source object goes with the media object";
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kTagprobeModule));
}

TEST_F(MediaSourceInfoTest, CreationFailsWithActivationsResultWithoutTheEngine)
{
    // This registers the engine's own class id, but the second case gives it a path in the
    // temporary directory where no file was made. Activation then finds the class and fails on
    // loading the module.
    const ocom::ClassRegistration missingEngine{.clsid = CLSID_Mp3SourceHelper, .description = "Mp3SourceHelper Class"};
    const struct {
        const char* what;
        std::string enginePath;  // "" for not registered at all
    } cases[] = {
        {"engine not registered", ""},
        {"engine's module missing", dir.file("libtapline.so")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.enginePath.empty())
            ASSERT_EQ(ocom::test::CallRegistrationEntry(kEngineModule, true), S_OK);
        else
            ASSERT_EQ(ocom::RegisterServerClass(missingEngine, c.enginePath), S_OK);
        void* direct = nullptr;
        // The expected code is taken from activating the engine directly under the same
        // conditions, so the test does not fix particular error values and each case may have its
        // own.
        const HRESULT expected =
            CoCreateInstance(CLSID_Mp3SourceHelper, nullptr, CLSCTX_ALL, IID_IMp3SourceHelper, &direct);
        ASSERT_TRUE(FAILED(expected));

        // The pointer starts as a non-null dummy so that the null check proves a failed creation
        // cleared it. It is a raw pointer because a smart pointer would try to release the dummy.
        IMediaSourceInfo* info = reinterpret_cast<IMediaSourceInfo*>(0x1);
        EXPECT_EQ(createInfo(&info), expected);
        EXPECT_EQ(info, nullptr);
    }
}

TEST_F(MediaSourceInfoTest, RegistersInTheMainApartment)
{
    orvane::test::expectRegistered({.clsid = "{261ACD67-CBAC-4037-9F2D-F7428460B77F}",
                                    .description = "MediaSourceInfo Class",
                                    .progId = "Tagprobe.MediaSourceInfo.1",
                                    .independentProgId = "Tagprobe.MediaSourceInfo",
                                    .modulePath = kTagprobeModule,
                                    .typeLib = "{B87094A2-6FD8-4D68-9F6F-1E93C8B12B25}"});

    // Unregistering must remove the class key and the version-independent program id too.
    ASSERT_EQ(ocom::test::CallRegistrationEntry(kTagprobeModule, true), S_OK);
    EXPECT_FALSE(ocom::test::ClassesKeyExists("CLSID\\{261ACD67-CBAC-4037-9F2D-F7428460B77F}"));
    EXPECT_FALSE(ocom::test::ClassesKeyExists("Tagprobe.MediaSourceInfo"));
}

TEST_F(MediaSourceInfoTest, AnswersThroughDispatchAndOffersAnEventConnection)
{
    if (!orvane::test::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    const std::string path = dir.file("dispatch.mp3");
    ASSERT_TRUE(orvane::test::makeCaseMp3(path, orvane::test::mp3Cases()[2]));  // MPEG-2, 64 kbps, 3.6 s
    CLSID byProgId{};
    ASSERT_EQ(ocom::CLSIDFromProgID("Tagprobe.MediaSourceInfo", &byProgId), S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(CoCreateInstance(byProgId, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
              S_OK);
    // The values are time, bit rate, sampling rate and channels. The 3.6 s file answers 3, so the
    // time is in whole seconds with the fraction dropped.
    orvane::test::expectAnswersByName(dispatch, CComBSTR(path), {3, 64000, 22050, 2});
    CComVariant failed;
    // An empty source makes the property fail, and the test wants that same code back from the
    // dispatch call. The member is addressed by its dispatch id, 1, here rather than by name.
    EXPECT_EQ(ocom::DispatchInvoke(dispatch.p, 1, DISPATCH_PROPERTYGET, &failed, static_cast<BSTR>(CComBSTR(""))),
              E_FAIL);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(dispatch.QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID__IMediaSourceInfoEvents, &point), S_OK);
}

TEST_F(MediaSourceInfoTest, AggregatedObjectAnswersThroughItsOuterObject)
{
    CComPtr<IUnknown> outer;
    ASSERT_EQ(orvane::test::CAggregatingOuter::Create(CLSID_MediaSourceInfo, &outer), S_OK);
    CComPtr<IMediaSourceInfo> inner;
    ASSERT_EQ(outer.QueryInterface(&inner), S_OK);
    // COM identity is decided by the IUnknown pointer. An aggregated object must hand out its
    // outer object's, or the two would look like separate objects to a client.
    EXPECT_TRUE(inner.IsEqualObject(outer)) << "the inner object's identity is its outer one";
    EXPECT_EQ(askAll(inner.p, CComBSTR(dir.file("missing.mp3")))[1], (MediaAnswer{E_FAIL, MediaAnswer::kUntouched}));

    // Both references count on the outer object, so both are dropped before the unload check. The
    // engine must go too, which shows that the aggregated object let go of its source object.
    inner.Release();
    outer.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kTagprobeModule));
    EXPECT_FALSE(ocom::test::IsModuleLoaded(kEngineModule));
}
