// The PCM player object as its client meets it: created through the
// registered Pcmsink module, fed with Pump, heard through the sound layer's
// "wav:" and "null" backends, and watched through both of its event
// interfaces.
#include "support/com_test_support.h"

#include "PcmsinkLib.h"

#include "com/bstr.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/runtime.h"
#include "support/temp_dir.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What one of the player's events carried.
struct Block {
    // True for a block reported before it plays, false for one reported after.
    bool pre;
    std::string bytes;
    // A bare pointer without a reference, kept to be compared with the attached object and not to
    // be called.
    IDispatch* properties;
    DWORD threadId;
};

// A sink of both event interfaces: the blocks before and after they played,
// and the volume changes.
class CPlayerSink : public CComObjectRootEx<CComSingleThreadModel>,
                    public IPlayerProcessedEvents,
                    public _IPlayerEvents {
public:
    BEGIN_COM_MAP(CPlayerSink)
    COM_INTERFACE_ENTRY(IPlayerProcessedEvents)
    COM_INTERFACE_ENTRY(_IPlayerEvents)
    COM_INTERFACE_ENTRY2(IDispatch, _IPlayerEvents)
    END_COM_MAP()

    STDMETHOD(PreProcessedData)(INT length, BYTE* data, IDispatch* properties) override
    {
        // The bytes are copied, because the buffer is the player's and the test compares them long
        // after the event has returned.
        blocks.push_back({true, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), properties,
                          GetCurrentThreadId()});
        return S_OK;
    }
    STDMETHOD(PostProcessedData)(INT length, BYTE* data, IDispatch* properties) override
    {
        blocks.push_back({false, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), properties,
                          GetCurrentThreadId()});
        return S_OK;
    }

    // The sink offers no type information and no name lookup; events reach it by their number
    // through Invoke.
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Other events, or this one with a different number of arguments, are accepted and
        // ignored, so they do not turn into failures in the player.
        if (dispid == PlayerEventDispid::VolumeChanged && params->cArgs == 1)
            volumes.push_back(params->rgvarg[0].lVal);
        return S_OK;
    }

    size_t Count(bool pre) const
    {
        size_t count = 0;
        for (const Block& block : blocks)
            count += block.pre == pre;
        return count;
    }
    // The sizes of one kind of block in the order they arrived, which lets a test check the
    // cutting and the order in one comparison.
    std::vector<size_t> Lengths(bool pre) const
    {
        std::vector<size_t> lengths;
        for (const Block& block : blocks) {
            if (block.pre == pre)
                lengths.push_back(block.bytes.size());
        }
        return lengths;
    }

    // Both kinds share one list, so their order relative to each other is kept. There is no lock:
    // the sink counts on its events arriving on the thread that reads the list.
    std::vector<Block> blocks;
    std::vector<LONG> volumes;
};

// A properties object: answers "Hertz" and "Channles" from a table and
// announces changes through _IPlayerPropertiesEvents.
class CPropertiesDouble : public CComObjectRootEx<CComSingleThreadModel>,
                          public IDispatchImpl<CPropertiesDouble, IPlayerProperties>,
                          public IConnectionPointContainerImpl<CPropertiesDouble>,
                          public IConnectionPointImpl<CPropertiesDouble, &DIID__IPlayerPropertiesEvents> {
public:
    BEGIN_COM_MAP(CPropertiesDouble)
    COM_INTERFACE_ENTRY(IPlayerProperties)
    COM_INTERFACE_ENTRY2(IDispatch, IPlayerProperties)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CPropertiesDouble)
    CONNECTION_POINT_ENTRY(DIID__IPlayerPropertiesEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(put_Property)(VARIANT, VARIANT) override { return E_NOTIMPL; }
    STDMETHOD(get_Property)(VARIANT Name, VARIANT* pValue) override
    {
        // Reads the name as a BSTR without looking at the variant's type, so callers have to pass
        // one.
        const std::string name = ocom::FromBSTR(Name.bstrVal);
        // Noted before the lookup, so a question that gets no answer is recorded too.
        asked.push_back(name);
        auto it = values.find(name);
        // An unknown name fails with this code, and the test with the incomplete object expects
        // the very same code back from put_Properties.
        if (it == values.end())
            return E_INVALIDARG;
        VariantInit(pValue);
        pValue->vt = VT_I4;
        pValue->lVal = it->second;
        return S_OK;
    }

    // Sets a value and announces it under announced (any letter case).
    HRESULT Change(const char* name, LONG value, const char* announced)
    {
        // Stored before the event is fired, because the player may ask for the value again while
        // it handles the announcement.
        values[name] = value;
        return FireEvent(PlayerPropertiesEventDispid::PropertyChanged, CComVariant(announced), CComVariant(value));
    }
    // Fires an event with two stand-by numbers as arguments, for tests that look at the sink's
    // answer and not at the values.
    HRESULT FireOther(DISPID dispid) { return FireEvent(dispid, CComVariant(LONG(1)), CComVariant(LONG(2))); }
    // How many sinks are connected, which shows whether the player has attached itself or let go.
    size_t SinkCount() { return GetConnectionPoint().SinkCount(); }

    // Names are matched exactly, letter case included, and spelled the way the player asks for
    // them.
    std::map<std::string, LONG> values;
    std::vector<std::string> asked;
};

// The fields of the wave header the "wav:" backend writes.
struct WavFormat {
    // The zeros stay in place when ReadWav finds no usable file, and no tested format has them, so
    // such a file fails the comparison.
    int channels = 0;
    int hertz = 0;
    int blockAlign = 0;
    int bytesPerSecond = 0;
    std::string data;
};

// Reads count bytes, at most four, with the lowest byte first. The loop starts at the last one:
// 0x22 0x56 gives 0x56, then 0x5622, which is 22050. The cast to unsigned char keeps bytes above
// 0x7F from turning negative. The caller makes sure the range lies inside bytes.
uint32_t Le(const std::string& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

WavFormat ReadWav(const std::string& path)
{
    const std::string bytes = orvane::test::readFile(path);
    WavFormat format;
    // The offsets below hold for the plain 44-byte header with the samples right behind it.
    // Anything shorter, or without the RIFF mark, gives the zeroed format instead of a read past
    // the end.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0)
        return format;
    format.channels = static_cast<int>(Le(bytes, 22, 2));
    format.hertz = static_cast<int>(Le(bytes, 24, 4));
    format.bytesPerSecond = static_cast<int>(Le(bytes, 28, 4));
    format.blockAlign = static_cast<int>(Le(bytes, 32, 2));
    format.data = bytes.substr(44);
    return format;
}

// The first term alone would repeat after 256 bytes and make all blocks of 1024 alike. The second
// shifts the pattern by one every 251 bytes: byte 0 is 0 while byte 1024 is 4, so swapped or
// repeated blocks show up.
std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class WVSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the player exists, so any device it opens uses this backend, on which blocks
        // do not take their real playing time.
        setenv("ORVANE_AUDIO", "null:fast", 1);
        ASSERT_EQ(ocom::test::CallRegistrationEntry(PCMSINK_MODULE, false), S_OK);
        ASSERT_EQ(
            CoCreateInstance(CLSID_WVSoundPlayer, nullptr, CLSCTX_ALL, IID_IPlayer, reinterpret_cast<void**>(&player)),
            S_OK);
        ASSERT_EQ(CComObject<CPlayerSink>::CreateInstance(&sink), S_OK);
        // CreateInstance gives an object without a reference; this pointer holds the sink while
        // the bare one is used to read its records. The cast names one of the two event interfaces
        // the class derives from.
        sinkReference = static_cast<IPlayerProcessedEvents*>(sink);
        CComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(player.QueryInterface(&container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_IPlayerProcessedEvents, &processedPoint), S_OK);
        // The two event interfaces have separate connection points, and each connection gets its
        // own cookie, which is needed to undo it.
        ASSERT_EQ(processedPoint->Advise(sinkReference, &processedCookie), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID__IPlayerEvents, &eventsPoint), S_OK);
        ASSERT_EQ(eventsPoint->Advise(sinkReference, &eventsCookie), S_OK);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp stopped half-way, and one test releases the points
        // itself, so either may be null here.
        if (processedPoint)
            processedPoint->Unadvise(processedCookie);
        if (eventsPoint)
            eventsPoint->Unadvise(eventsCookie);
        processedPoint.Release();
        eventsPoint.Release();
        player.Release();
        sinkReference.Release();
        setenv("ORVANE_AUDIO", "null", 1);
        // Comes after the last references are gone, since a module with live objects cannot be
        // unloaded.
        CoFreeUnusedLibraries();
    }

    HRESULT Pump(const std::string& bytes)
    {
        // Pump takes a non-const pointer, so the const is cast away to pass a string's bytes.
        return player->Pump(static_cast<INT>(bytes.size()), const_cast<CHAR*>(bytes.data()));
    }
    // Count is the total since the test began, not since the last Pump, so callers add to what has
    // already played. The wait runs the message loop, because the notices of played blocks come
    // through this thread's queue.
    bool PumpUntilPlayed(size_t count, unsigned boundMs = 10000)
    {
        return ocom::test::PumpUntil([&] { return sink->Count(false) >= count; }, boundMs);
    }

    // Declared first and so destroyed last: the COM pointers below are released while the
    // apartment still exists.
    ocom::test::Apartment apartment;
    orvane::test::TempDir dir;
    CComPtr<IPlayer> player;
    CComObject<CPlayerSink>* sink = nullptr;
    CComPtr<IPlayerProcessedEvents> sinkReference;
    CComPtr<IConnectionPoint> processedPoint, eventsPoint;
    DWORD processedCookie = 0, eventsCookie = 0;
};

}  // namespace

TEST_F(WVSoundPlayerTest, PumpCutsTheDataIntoBlocksReportedBeforeAndAfterTheyPlay)
{
    ASSERT_EQ(player->Setup(2, 44100), S_OK);
    const std::string pumped = Pattern(2500);
    ASSERT_EQ(Pump(pumped), S_OK);
    // Before: at once, in order, each block as it is written.
    EXPECT_EQ(sink->Lengths(true), (std::vector<size_t>{1024, 1024, 452}));
    ASSERT_TRUE(PumpUntilPlayed(3));
    EXPECT_EQ(sink->Lengths(false), (std::vector<size_t>{1024, 1024, 452}));
    std::string before, after;
    for (const Block& block : sink->blocks) {
        (block.pre ? before : after) += block.bytes;
        EXPECT_EQ(block.properties, nullptr);
        // Events have to arrive on the thread that created the player, for the blocks after
        // playing as well as for those before.
        EXPECT_EQ(block.threadId, GetCurrentThreadId());
    }
    EXPECT_EQ(before, pumped);
    EXPECT_EQ(after, pumped);

    // Nothing more is reported later.
    ocom::test::PumpUntil([] { return false; }, 100);
    // Three blocks, each reported once before and once after it played.
    EXPECT_EQ(sink->blocks.size(), 6u);
}

TEST_F(WVSoundPlayerTest, MutedPumpDropsTheDataAndAClosedDeviceRefusesIt)
{
    // No device yet.
    EXPECT_EQ(Pump(Pattern(100)), E_FAIL);
    // Without data there is nothing to refuse: a null pointer is fine with length 0 even though no
    // device is open. With a length it is an error, as the last line of this test shows.
    EXPECT_EQ(player->Pump(0, nullptr), S_OK);

    ASSERT_EQ(player->Setup(1, 22050), S_OK);
    ASSERT_EQ(player->put_Mute(VARIANT_TRUE), S_OK);
    VARIANT_BOOL muted = VARIANT_FALSE;
    ASSERT_EQ(player->get_Mute(&muted), S_OK);
    EXPECT_EQ(muted, VARIANT_TRUE);
    EXPECT_EQ(Pump(Pattern(3000)), S_OK);
    // The condition never comes true, so this simply runs the message loop for 100 ms and gives a
    // late event the chance to show itself.
    ocom::test::PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(sink->blocks.empty());

    ASSERT_EQ(player->put_Mute(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Pump(Pattern(10)), S_OK);
    EXPECT_TRUE(PumpUntilPlayed(1));
    EXPECT_EQ(player->Pump(10, nullptr), E_POINTER);
}

TEST_F(WVSoundPlayerTest, SetupOpensThePcmFormatOfTheChannelsAndRate)
{
    const struct Case {
        int channels, hertz;
        int expectChannels, expectHertz;
    } cases[] = {
        {1, 22050, 1, 22050},
        {2, 48000, 2, 48000},
        {0, 22050, 2, 44100},  // not both given: the default format
        {1, 0, 2, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.hertz) + " Hz");
        const std::string path =
            dir.file("setup" + std::to_string(c.channels) + "_" + std::to_string(c.hertz) + ".wav");
        // Has to come before Setup, which opens the device and with it the file of this case.
        setenv("ORVANE_AUDIO", ("wav:" + path).c_str(), 1);
        ASSERT_EQ(player->Setup(c.channels, c.hertz), S_OK);
        // 600 frames of 16-bit samples: 1200 bytes for one channel, 2400 for two. Whole frames in
        // either format, but no multiple of the block size.
        const std::string pumped = Pattern(static_cast<size_t>(c.expectChannels) * 2 * 600);
        const size_t played = sink->Count(false);
        ASSERT_EQ(Pump(pumped), S_OK);
        // Rounds up to whole blocks: 2400 bytes give (2400 + 1023) / 1024 = 3, and 1200 give 2.
        // The sink counts across all cases, so the number played before this one is added.
        ASSERT_TRUE(PumpUntilPlayed(played + (pumped.size() + 1023) / 1024));
        const WavFormat format = ReadWav(path);
        EXPECT_EQ(format.channels, c.expectChannels);
        EXPECT_EQ(format.hertz, c.expectHertz);
        // Two bytes for each channel's sample; times the rate this gives the bytes per second,
        // 192000 for two channels at 48000.
        EXPECT_EQ(format.blockAlign, c.expectChannels * 2);
        EXPECT_EQ(format.bytesPerSecond, c.expectHertz * c.expectChannels * 2);
        EXPECT_EQ(format.data, pumped);
    }
    // A format the device cannot play fails.
    EXPECT_EQ(player->Setup(6, 44100), E_FAIL);
    // The failed Setup leaves no device open, not even the one from the last case, so data is
    // refused again.
    EXPECT_EQ(Pump(Pattern(10)), E_FAIL);
}

TEST_F(WVSoundPlayerTest, VolumeSetsBothChannelsFromTheLowWordWithOrWithoutADevice)
{
    ASSERT_EQ(player->put_Volume(0x12345), S_OK);
    // The upper word of 0x12345 is dropped, and the event carries the value that was set, not the
    // one passed in.
    EXPECT_EQ(sink->volumes, std::vector<LONG>{0x2345});
    INT volume = -1;
    ASSERT_EQ(player->get_Volume(&volume), S_OK);  // opens and closes a device to ask
    EXPECT_EQ(volume, 0x2345);

    ASSERT_EQ(player->Setup(2, 44100), S_OK);
    ASSERT_EQ(player->put_Volume(0xFFFF), S_OK);
    ASSERT_EQ(player->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, 0xFFFF);
    EXPECT_EQ(sink->volumes, (std::vector<LONG>{0x2345, 0xFFFF}));

    // Without a sound device: a put fails, a get says full volume.
    ASSERT_EQ(player->Setup(0, 0), S_OK);
    // From here on opening a device fails, so a second player is created to meet that from its
    // start.
    setenv("ORVANE_AUDIO", "fail", 1);
    CComPtr<IPlayer> silent;
    ASSERT_EQ(
        CoCreateInstance(CLSID_WVSoundPlayer, nullptr, CLSCTX_ALL, IID_IPlayer, reinterpret_cast<void**>(&silent)),
        S_OK);
    EXPECT_EQ(silent->put_Volume(100), E_FAIL);
    ASSERT_EQ(silent->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, 0xFFFF);
    EXPECT_EQ(silent->Setup(2, 44100), E_FAIL);
}

TEST_F(WVSoundPlayerTest, APropertiesObjectGivesTheFormatAndReopensTheDeviceWhenItChanges)
{
    CComObject<CPropertiesDouble>* properties = nullptr;
    ASSERT_EQ(CComObject<CPropertiesDouble>::CreateInstance(&properties), S_OK);
    // Takes the first reference on the new object, and is also the pointer that the player's
    // answers and the reported blocks are compared with.
    CComPtr<IDispatch> propertiesReference(static_cast<IPlayerProperties*>(properties));
    properties->values = {{"Hertz", 22050}, {"Channles", 1}};

    const std::string first = dir.file("first.wav");
    setenv("ORVANE_AUDIO", ("wav:" + first).c_str(), 1);
    ASSERT_EQ(player->put_Properties(propertiesReference), S_OK);
    // Attaching asks for the rate and then the channels, once each, and opens the device with the
    // answers.
    EXPECT_EQ(properties->asked, (std::vector<std::string>{"Hertz", "Channles"}));
    EXPECT_EQ(properties->SinkCount(), 1u);
    CComPtr<IDispatch> attached;
    ASSERT_EQ(player->get_Properties(&attached), S_OK);
    EXPECT_EQ(attached.p, propertiesReference.p);
    ASSERT_EQ(Pump(Pattern(1000)), S_OK);
    ASSERT_TRUE(PumpUntilPlayed(1));
    EXPECT_EQ(sink->blocks.front().properties, propertiesReference.p);
    EXPECT_EQ(ReadWav(first).hertz, 22050);
    EXPECT_EQ(ReadWav(first).channels, 1);

    // The object reports a new rate: the device is opened again with it.
    const std::string second = dir.file("second.wav");
    // Changed before the announcement, because the device is opened again while the event is
    // handled.
    setenv("ORVANE_AUDIO", ("wav:" + second).c_str(), 1);
    // The name is announced in another letter case than the stored one and must still be
    // recognised.
    EXPECT_EQ(properties->Change("Hertz", 11025, "hERTZ"), S_OK);
    ASSERT_EQ(Pump(Pattern(1000)), S_OK);
    ASSERT_TRUE(PumpUntilPlayed(2));
    EXPECT_EQ(ReadWav(second).hertz, 11025);
    EXPECT_EQ(ReadWav(second).channels, 1);
    // Another name reopens nothing; the other two events are not served.
    properties->asked.clear();
    EXPECT_EQ(properties->Change("Volume", 3, "Volume"), S_OK);
    // An empty list shows that the format was not fetched again, so the change of another property
    // left the device alone.
    EXPECT_TRUE(properties->asked.empty());
    EXPECT_EQ(properties->FireOther(PlayerPropertiesEventDispid::Second), E_NOTIMPL);

    // An object whose format cannot be fetched is refused with the reason
    // and the first one stays attached.
    CComObject<CPropertiesDouble>* broken = nullptr;
    ASSERT_EQ(CComObject<CPropertiesDouble>::CreateInstance(&broken), S_OK);
    CComPtr<IDispatch> brokenReference(static_cast<IPlayerProperties*>(broken));
    // The rate is there but the channels are missing, so the second question fails after the first
    // has succeeded.
    broken->values = {{"Hertz", 8000}};
    EXPECT_EQ(player->put_Properties(brokenReference), E_INVALIDARG);
    // A refused object must not keep a connection from the player, or its events would still come
    // in.
    EXPECT_EQ(broken->SinkCount(), 0u);
    ASSERT_EQ(player->get_Properties(&attached), S_OK);
    EXPECT_EQ(attached.p, propertiesReference.p);

    // Null lets the object go: the default format is opened.
    EXPECT_EQ(player->put_Properties(nullptr), E_INVALIDARG);
    // The call answers with an error code and still takes effect: the player has disconnected from
    // the object it held.
    EXPECT_EQ(properties->SinkCount(), 0u);
    ASSERT_EQ(player->get_Properties(&attached), S_OK);
    EXPECT_EQ(attached.p, nullptr);
}

// Blocks still queued when the device closes or the player goes come back
// exactly once or are freed with the player (the address sanitizer sees a
// leak or a second free).
TEST_F(WVSoundPlayerTest, BlocksStillQueuedAreReportedOnceOrFreedWithThePlayer)
{
    setenv("ORVANE_AUDIO", "null", 1);  // real time: the blocks stay queued
    ASSERT_EQ(player->Setup(2, 44100), S_OK);
    ASSERT_EQ(Pump(Pattern(64 * 1024)), S_OK);
    // Reopening resets the device: every block comes back once.
    ASSERT_EQ(player->Setup(1, 8000), S_OK);
    // 64 KiB in blocks of 1024 bytes are 64 blocks, and closing the old device has to bring back
    // all of them.
    ASSERT_TRUE(PumpUntilPlayed(64));
    ocom::test::PumpUntil([] { return false; }, 100);
    // Checked again after more messages have run, since waiting for at least 64 would not notice a
    // block reported twice.
    EXPECT_EQ(sink->Count(false), 64u);

    // The player goes with blocks queued and their notices in the queue.
    ASSERT_EQ(Pump(Pattern(64 * 1024)), S_OK);
    // Disconnected while blocks are still queued, so from here on nothing more may reach the sink.
    processedPoint->Unadvise(processedCookie);
    eventsPoint->Unadvise(eventsCookie);
    // The points are released before the player, so that the player pointer below is the last
    // reference the test holds. TearDown then finds them null and skips them.
    processedPoint.Release();
    eventsPoint.Release();
    player.Release();
    // Lets the notices still in the queue be delivered after the player is gone; they must neither
    // touch freed blocks nor reach the sink.
    ocom::test::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(sink->Count(false), 64u);
}
