// The ripper object as a client sees it through the registered Tapline
// module: registration, exports, interface map, settings, the equalizer,
// aggregation, and the events of a start that cannot connect.
#include "ripper_client.h"

#include "com/bstr.h"
#include "com/connection_impl.h"
#include "support/media_fixtures.h"
#include "support/wait.h"
#include "support/temp_dir.h"
#include "win32/clock.h"
#include "win32/registry.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvane::test;

namespace {

// Reads one string value under HKEY_CLASSES_ROOT; a null valueName asks for the key's default
// value. A key that will not open, an absent value, a value that is not REG_SZ and one too long
// for the buffer all come back as "<missing>", so a test can state presence and absence alike with
// a plain comparison.
std::string classesValue(const std::string& subkey, const char* valueName = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "<missing>";
    }
    char buffer[4096] = "";
    // Goes in as the capacity in bytes and comes back as the length of the data, so it has to be
    // set before the query.
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    // Closed before the status is looked at, so a failed query gives the key back too.
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(buffer) : "<missing>";
}

// A port on 127.0.0.1 that nothing listens on.
int closedPort() { return freeLocalPort(); }

// Resolves one name to its dispatch id, the first half of a late-bound call. The wide copy belongs
// to the CComBSTR, which has to live until GetIDsOfNames returns because the array only points
// into it. An unknown name shows as the failed HRESULT.
HRESULT dispidOf(IDispatch* object, const char* name, DISPID* dispid)
{
    CComBSTR wide(name);
    LPOLESTR names[] = {wide};
    return object->GetIDsOfNames(IID_NULL, names, 1, 0, dispid);
}

// Reads a property the way a script does, by name and then by Invoke, so the name, the id and the
// variant type are exercised together rather than the vtable method. A failed lookup returns
// before anything is invoked and leaves value as it was.
HRESULT getProperty(IDispatch* object, const char* name, CComVariant& value)
{
    DISPID dispid = 0;
    const HRESULT hr = dispidOf(object, name, &dispid);
    if (FAILED(hr)) {
        return hr;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return object->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
}

// Late-bound counterpart of getProperty. The variant is taken by value because DISPPARAMS needs a
// non-const pointer, and the local copy stays alive for the whole Invoke.
HRESULT putProperty(IDispatch* object, const char* name, CComVariant value)
{
    DISPID dispid = 0;
    const HRESULT hr = dispidOf(object, name, &dispid);
    if (FAILED(hr)) {
        return hr;
    }
    // IDispatch wants the new value of a property put to be a named argument with this id. The two
    // counts in params therefore both stand at 1: one argument, and that one named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return object->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// Gives each test a newly created ripper in its own apartment. Registration comes before creation
// because the class is looked up through the registry.
class RipperObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RegisterTapline());
        ripper = CreateRipper();
        ASSERT_TRUE(ripper);
    }
    void TearDown() override
    {
        // TearDown also runs after an ASSERT in SetUp has failed, when ripper may still be null.
        // The shut-down comes before the release, while the object and its apartment are both
        // alive.
        if (ripper) {
            ripper->ShutDown();
        }
        ripper.Release();
    }

    // Declared ahead of ripper so that it is destroyed after it: no interface pointer may outlive
    // the apartment it was made in.
    Apartment apartment;
    CComPtr<IXStreamRipper> ripper;
};

// An outer object that aggregates a ripper, as the ripper loader does.
class COuter : public CComObjectRootEx<CComSingleThreadModel>, public IUnknown {
public:
    // Only IUnknown is answered by the outer object itself, which keeps the identity here. A
    // request for another interface goes blindly to m_inner, whose answer is returned as it is.
    BEGIN_COM_MAP(COuter)
    COM_INTERFACE_ENTRY_IID(IID_IUnknown, IUnknown)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner)
    END_COM_MAP()

    HRESULT FinalConstruct()
    {
        // COM allows an aggregated object to be created only with IID_IUnknown. The pointer that
        // comes back is the inner object's own, non-delegating IUnknown, while the interfaces
        // queried from it later delegate to the controlling unknown passed here.
        return CoCreateInstance(CLSID_XMp3StreamRipper, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&m_inner));
    }
    void FinalRelease()
    {
        // Gives back the reference CoCreateInstance returned. The pointer is still null when that
        // creation failed.
        if (m_inner) {
            m_inner->Release();
        }
    }

    // Owned by hand between FinalConstruct and FinalRelease. Its reference counts on the inner
    // object alone, so holding it does not keep the outer object alive in a cycle.
    IUnknown* m_inner = nullptr;
};

}  // namespace

TEST(RipperModule, RegistersTheClassItsProgIdsAndTheCategory)
{
    Apartment apartment;
    ASSERT_TRUE(RegisterTapline());
    const std::string clsid = "CLSID\\" + ocom::GuidToString(CLSID_XMp3StreamRipper);
    EXPECT_EQ(classesValue(clsid), "XMp3StreamRipper Class");
    // The registered path is compared with the canonical one, so a build path with links or
    // relative parts in TAPLINE_MODULE still has to match.
    EXPECT_EQ(classesValue(clsid + "\\InprocServer32"), std::filesystem::canonical(TAPLINE_MODULE).string());
    EXPECT_EQ(classesValue(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(classesValue(clsid + "\\ProgID"), "Tapline.XMp3StreamRipper.1");
    EXPECT_EQ(classesValue(clsid + "\\VersionIndependentProgID"), "Tapline.XMp3StreamRipper");
    EXPECT_EQ(classesValue(clsid + "\\TypeLib"), ocom::GuidToString(LIBID_TaplineLib));
    EXPECT_EQ(classesValue("Tapline.XMp3StreamRipper\\CurVer"), "Tapline.XMp3StreamRipper.1");
    // The category's description sits in a value named 409, not in the key's default value, hence
    // the second argument.
    EXPECT_EQ(classesValue("Component Categories\\" + ocom::GuidToString(CATID_QuellixRippers), "409"),
              "Quellix Rippers");
    // The class is not listed in the category.
    EXPECT_EQ(classesValue(clsid + "\\Implemented Categories\\" + ocom::GuidToString(CATID_QuellixRippers)),
              "<missing>");

    // The lookup in the other direction: the name with a version and the one without must both
    // lead to the same class id.
    for (const char* progId : {"Tapline.XMp3StreamRipper", "Tapline.XMp3StreamRipper.1"}) {
        CLSID found{};
        ASSERT_EQ(ocom::CLSIDFromProgID(std::string_view(progId), &found), S_OK) << progId;
        EXPECT_TRUE(IsEqualCLSID(found, CLSID_XMp3StreamRipper)) << progId;
    }
}

TEST(RipperModule, ExportsOnlyTheFourServerFunctions)
{
    if (!haveProgram("nm")) {
        GTEST_SKIP() << "nm missing";
    }
    // -D lists the dynamic symbols, which are what a loader can see, and --defined-only drops the
    // ones the module merely imports.
    const ProgramResult result = runProgram({"nm", "-D", "--defined-only", TAPLINE_MODULE});
    ASSERT_EQ(result.exitCode, 0);
    std::set<std::string> names;
    std::istringstream lines(result.output);
    // Each line holds an address, a one-letter kind and a name, so three extractions consume
    // exactly one symbol. Undefined symbols have no address and would shift the fields, which is
    // another reason they are filtered out above.
    for (std::string address, kind, name; lines >> address >> kind >> name;) {
        names.insert(name);
    }
    // Comparing whole sets catches a symbol that leaked out as well as one that is missing.
    EXPECT_EQ(
        names,
        (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(RipperObject, AnswersItsInterfaceMap)
{
    CComPtr<IXEqulazer> equalizer;
    EXPECT_EQ(ripper->QueryInterface(IID_IXEqulazer, reinterpret_cast<void**>(&equalizer)), S_OK);
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(ripper->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);

    // Its members are reached through IXStreamRipper only.
    void* configurator = nullptr;
    EXPECT_EQ(ripper->QueryInterface(IID_IXRipperConfigurator, &configurator), E_NOINTERFACE);
    EXPECT_EQ(configurator, nullptr);

    // IDispatch is the IXStreamRipper face, IUnknown the IXEqulazer one.
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(ripper->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The object carries several interfaces that each contain an IDispatch and an IUnknown, so the
    // raw address tells which face was handed out. Both sides are cast to the same base to make
    // the addresses comparable.
    EXPECT_EQ(static_cast<IDispatch*>(dispatch), static_cast<IDispatch*>(ripper.p));
    CComPtr<IUnknown> identity;
    ASSERT_EQ(ripper->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM identifies an object by the pointer it returns for IID_IUnknown, so that answer has to
    // stay on one face. Here it is the one equalizer holds.
    EXPECT_EQ(static_cast<IUnknown*>(identity), static_cast<IUnknown*>(equalizer.p));

    CComPtr<IDispatch> fromProperty;
    // The property must hand out the same face as the query for IID_IXEqulazer, not a separate
    // object.
    ASSERT_EQ(ripper->get_Equlazer(&fromProperty), S_OK);
    EXPECT_EQ(static_cast<IDispatch*>(fromProperty), static_cast<IDispatch*>(equalizer.p));
}

TEST_F(RipperObject, DefaultSettings)
{
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(ripper->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The values of an object on which nothing has been set. They are read by name through
    // IDispatch, so a renamed property fails here as well as a changed default.
    const struct {
        const char* name;
        LONG value;
    } defaults[] = {
        {"BufferSize", 10240},
        {"AutoReconnect", 1},
        {"SeperateDirs", 1},
        {"DateTimeDirs", 0},
        {"OverWriteExistingTracks", 0},
        {"RelayPort", -1},
        {"SearchPortsForRelay", 0},
        {"MaxPortNumberForRelay", 65535},
        {"RecognizeTrackNames", 1},
        {"Recording", 0},
        {"Playing", 0},
        {"Connecting", 0},
        {"TotalRippedDataSize", 0},
    };
    for (const auto& expected : defaults) {
        // A new variant for each row, so a value left from the row before cannot pass for an
        // answer.
        CComVariant value;
        ASSERT_EQ(getProperty(dispatch, expected.name, value), S_OK) << expected.name;
        EXPECT_EQ(value.vt, VT_I4) << expected.name;
        EXPECT_EQ(value.lVal, expected.value) << expected.name;
    }
    CComBSTR name;
    ASSERT_EQ(ripper->get_Name(&name), S_OK);
    EXPECT_EQ(ocom::FromBSTR(name), "Shoutcast, Darving, live365 (mp3) ripper");
    LONG any = 0;
    // The out value starts at 0, so the 1 expected below can only come from the call.
    EXPECT_EQ(ripper->SourceIndentify(CComBSTR("mms://example.invalid/x"), &any), S_OK);
    EXPECT_EQ(any, 1);
    // No local file is open.
    EXPECT_EQ(ripper->Seek(100), E_FAIL);
}

TEST_F(RipperObject, NumericSettingsReadBackThroughDispatch)
{
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(ripper->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The rows run in order on one object, and put and get differ where the setter changes the
    // value. MaxPortNumberForRelay keeps 16 bits: 70000 - 65536 = 4464. The first row's 20000 is
    // also what the check after the loop relies on.
    const struct {
        const char* name;
        LONG put;
        LONG get;
    } cases[] = {
        {"BufferSize", 20000, 20000},
        {"RelayPort", 0, -1},  // 0 switches the relay off
        {"RelayPort", 8123, 8123},
        {"MaxPortNumberForRelay", 70000, 4464},  // the low 16 bits
        {"MaxPortNumberForRelay", 9000, 9000},
        {"AutoReconnect", 0, 0},
        {"SeperateDirs", 0, 0},
        {"DateTimeDirs", 1, 1},
        {"OverWriteExistingTracks", 1, 1},
        {"SearchPortsForRelay", 1, 1},
        {"RecognizeTrackNames", 0, 0},
        {"Volume", 1000, 1000},  // already on the 0..1000 scale
        {"Volume", 250, 250},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(putProperty(dispatch, c.name, CComVariant(c.put)), S_OK) << c.name;
        CComVariant value;
        ASSERT_EQ(getProperty(dispatch, c.name, value), S_OK) << c.name;
        EXPECT_EQ(value.lVal, c.get) << c.name << " put " << c.put;
    }
    // A negative buffer size would never hold the rip thread back.
    EXPECT_EQ(ripper->put_BufferSize(-1), E_INVALIDARG);
    LONG size = 0;
    ASSERT_EQ(ripper->get_BufferSize(&size), S_OK);
    // The refused put must leave the setting alone: this is still the value from the first row of
    // the table.
    EXPECT_EQ(size, 20000);
}

TEST_F(RipperObject, TextSettingsKeepTheirLimits)
{
    // A real name goes in first, so that the empty one after it has something to preserve. Both
    // calls report S_OK; only reading back shows that the second changed nothing.
    ASSERT_EQ(ripper->put_UserAgentName(CComBSTR("Orvane/1.0")), S_OK);
    ASSERT_EQ(ripper->put_UserAgentName(CComBSTR("")), S_OK);  // keeps the old value
    CComBSTR agent;
    ASSERT_EQ(ripper->get_UserAgentName(&agent), S_OK);
    EXPECT_EQ(ocom::FromBSTR(agent), "Orvane/1.0");

    // Text that is too long is cut and still accepted: of 9000 characters 8191 remain, which with
    // a terminating null makes 8192.
    ASSERT_EQ(ripper->put_OutputDir(CComBSTR(std::string(9000, 'd'))), S_OK);
    CComBSTR folder;
    ASSERT_EQ(ripper->get_OutputDir(&folder), S_OK);
    EXPECT_EQ(ocom::FromBSTR(folder), std::string(8191, 'd'));

    // The same cut with a smaller limit: 2000 characters go in and 1023 are kept.
    ASSERT_EQ(ripper->put_Proxy(CComBSTR(std::string(2000, 'p'))), S_OK);
    CComBSTR proxy;
    ASSERT_EQ(ripper->get_Proxy(&proxy), S_OK);
    EXPECT_EQ(ocom::FromBSTR(proxy), std::string(1023, 'p'));
}

TEST_F(RipperObject, EqualizerStateSurvivesSerializeAndInitialize)
{
    TempDir dir;
    const std::string path = dir.file("eq.xml");
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(ripper->get_Equlazer(&dispatch), S_OK);
    CComPtr<IXEqulazer> equalizer;
    ASSERT_EQ(dispatch->QueryInterface(IID_IXEqulazer, reinterpret_cast<void**>(&equalizer)), S_OK);
    ASSERT_EQ(equalizer->put_Enable(1), S_OK);
    ASSERT_EQ(equalizer->SetBand(12.0f, 3), S_OK);
    ASSERT_EQ(equalizer->put_Preamp(-6.0f), S_OK);
    FLOAT preamp = 0;
    // The value read back, not the literal -6.0, is what the second object is compared with. The
    // test asks that the file restores what the getter reported before saving.
    ASSERT_EQ(equalizer->get_Preamp(&preamp), S_OK);
    ASSERT_EQ(equalizer->Serialize(CComBSTR(path)), S_OK);
    ASSERT_TRUE(std::filesystem::exists(path));

    // dispatch and equalizer still hold references, so releasing ripper does not destroy the first
    // object. ShutDown ends its work, and the checks below go to a second one.
    ripper->ShutDown();
    ripper.Release();
    ripper = CreateRipper();
    ASSERT_TRUE(ripper);
    CComPtr<IXEqulazer> fresh;
    ASSERT_EQ(ripper->QueryInterface(IID_IXEqulazer, reinterpret_cast<void**>(&fresh)), S_OK);
    // Starts at 1 so that the 0 proves the new object is off before it loads anything. The 1 read
    // after Initialize must then come from the file.
    LONG enabled = 1;
    ASSERT_EQ(fresh->get_Enable(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    ASSERT_EQ(fresh->Initialize(CComBSTR(path)), S_OK);
    ASSERT_EQ(fresh->get_Enable(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    FLOAT loaded = 0;
    ASSERT_EQ(fresh->get_Preamp(&loaded), S_OK);
    EXPECT_FLOAT_EQ(loaded, preamp);
}

TEST(RipperAggregation, AnOuterObjectAnswersForTheRipper)
{
    Apartment apartment;
    ASSERT_TRUE(RegisterTapline());
    CComObject<COuter>* created = nullptr;
    ASSERT_EQ(CComObject<COuter>::CreateInstance(&created), S_OK);
    // CreateInstance hands the object over with a reference count of zero, so this pointer takes
    // the first reference and its release destroys the outer object.
    CComPtr<IUnknown> outer(static_cast<IUnknown*>(created));

    CComPtr<IXStreamRipper> ripper;
    // COuter has no entry for this interface, so the answer comes from the inner ripper through
    // the blind entry.
    ASSERT_EQ(outer->QueryInterface(IID_IXStreamRipper, reinterpret_cast<void**>(&ripper)), S_OK);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(ripper->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Asking the inner interface for IUnknown must lead back to the outer object, or a client
    // would see two identities for one object.
    EXPECT_EQ(static_cast<IUnknown*>(identity), static_cast<IUnknown*>(outer.p));

    CComBSTR name;
    EXPECT_EQ(ripper->get_Name(&name), S_OK);
    // References handed out by the inner object count on the outer one.
    CComPtr<IDispatch> equalizer;
    ASSERT_EQ(ripper->get_Equlazer(&equalizer), S_OK);
    CComPtr<IUnknown> equalizerIdentity;
    ASSERT_EQ(equalizer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&equalizerIdentity)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(equalizerIdentity), static_cast<IUnknown*>(outer.p));
    ripper->ShutDown();
}

// A start that cannot connect: the call fails, and once the apartment
// handles its messages the reason arrives as events with the caller's
// lParam, on the caller's thread.
TEST_F(RipperObject, FailedStartReportsConnectingErrorAndDisconnected)
{
    const LONG lParam = 0x5EED;
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/stream";
    // Both passes use the same ripper, so the second also shows that it can be started again after
    // a failure. Each pass advises its own sink and therefore counts from zero.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "AsyncPlay" : "Play");
        CComPtr<CRipperSink> sink = CRipperSink::AdviseOn(ripper);
        ASSERT_TRUE(sink);
        if (async) {
            ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url), CComBSTR(""), lParam), S_OK);
        } else {
            // The synchronous call knows the outcome and returns it, yet the sink has heard
            // nothing: events are delivered only when this thread handles its messages. AsyncPlay
            // returns S_OK because the connection is tried later.
            ASSERT_EQ(ripper->Play(CComBSTR(url), CComBSTR(""), lParam), E_FAIL);
            EXPECT_TRUE(sink->Events().empty()) << Describe(sink->Events());
        }
        ASSERT_TRUE(PumpUntil([&] { return sink->Count(RipperEventDispid::OnDisconnected) > 0; }))
            << Describe(sink->Events());
        // The wait above ends at the first OnDisconnected. Pumping a little longer lets a second
        // one arrive, so that the count of 1 below means something.
        PumpFor(100);
        const auto events = sink->Events();
        const int connecting = sink->FirstIndex(RipperEventDispid::OnConnecting);
        const int error = sink->FirstIndex(RipperEventDispid::OnNetworkError);
        const int disconnected = sink->FirstIndex(RipperEventDispid::OnDisconnected);
        // An event that never came has a negative index, which would pass the comparisons of order
        // below. Presence is checked first for that reason; the wait has already proved the
        // disconnect.
        ASSERT_GE(connecting, 0) << Describe(events);
        ASSERT_GE(error, 0) << Describe(events);
        EXPECT_LT(connecting, error);
        EXPECT_LT(error, disconnected);
        EXPECT_EQ(sink->Count(RipperEventDispid::OnDisconnected), 1);
        EXPECT_EQ(sink->Count(RipperEventDispid::OnConnected), 0);
        const FiredEvent& failure = events[static_cast<size_t>(error)];
        EXPECT_EQ(failure.number(0), -5);
        EXPECT_EQ(failure.text(1), "No connection with host (CONNECT_FAILED)");
        EXPECT_EQ(events[static_cast<size_t>(connecting)].text(0), url);
        for (const FiredEvent& event : events) {
            EXPECT_EQ(event.lParam(), lParam) << EventName(event.id);
            EXPECT_EQ(event.thread, GetCurrentThreadId()) << EventName(event.id);
        }
        // Starts at 1, so a getter that wrote nothing would fail the check.
        LONG playing = 1;
        ASSERT_EQ(ripper->get_Playing(&playing), S_OK);
        EXPECT_EQ(playing, 0);
    }
}

// Two objects share a thread: the shut-down of one drops its own queued
// notifications only.
TEST_F(RipperObject, ShutDownDrainsOnlyItsOwnMessages)
{
    CComPtr<CRipperSink> sink = CRipperSink::AdviseOn(ripper);
    ASSERT_TRUE(sink);
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/stream";
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url), CComBSTR(""), 21), S_OK);
    // The failed start queues its events here (its error among them, just
    // before the disconnect); nothing is pumped.
    ASSERT_TRUE(waitUntil([] { return MessageQueued(kRipperErrorMessage, kRipperErrorMessage); }));
    EXPECT_TRUE(sink->Events().empty());

    // Created only after the first object's messages are queued, so both share one thread queue at
    // the moment the second is shut down.
    CComPtr<IXStreamRipper> other = CreateRipper();
    ASSERT_TRUE(other);
    CComPtr<CRipperSink> otherSink = CRipperSink::AdviseOn(other);
    ASSERT_EQ(other->ShutDown(), S_OK);

    // The first object's events must have outlived the other's shut-down. Had that emptied the
    // whole queue, no OnDisconnected would be left and this would run into its 5000 ms bound.
    ASSERT_TRUE(PumpUntil([&] { return sink->Count(RipperEventDispid::OnDisconnected) > 0; }, 5000))
        << Describe(sink->Events());
    EXPECT_EQ(sink->Count(RipperEventDispid::OnNetworkError), 1);
    EXPECT_TRUE(otherSink->Events().empty());
    other.Release();
}
