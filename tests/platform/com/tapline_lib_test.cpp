// The Tapline type library header: its dispatch tables reach the right
// members with the arguments in the right order, and its event proxy raises
// each of the 22 events with its dispid and lParam last.
#include "TaplineLib.h"

#include "com/object.h"
#include "com/ptr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A ripper that remembers what it was asked; every other member answers
// E_NOTIMPL.
class CStubRipper : public CComObjectRootEx<CComSingleThreadModel>,
                    public IDispatchImpl<CStubRipper, IXStreamRipper>,
                    public IDispatchImpl<CStubRipper, IXEqulazer>,
                    public IConnectionPointContainerImpl<CStubRipper>,
                    public CProxy_IXStreamRipperEvents<CStubRipper> {
public:
    // Both dispatch interfaces derive from IDispatch, so a plain entry for it would be ambiguous.
    // The two-argument entry settles it: a query for IDispatch gives the IXStreamRipper table, and
    // the equalizer's table has to be fetched through get_Equlazer.
    BEGIN_COM_MAP(CStubRipper)
    COM_INTERFACE_ENTRY(IXEqulazer)
    COM_INTERFACE_ENTRY(IXStreamRipper)
    COM_INTERFACE_ENTRY2(IDispatch, IXStreamRipper)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CStubRipper)
    CONNECTION_POINT_ENTRY(DIID__IXStreamRipperEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(get_BufferSize)(LONG* pVal) override { return *pVal = bufferSize, S_OK; }
    // The comma expression stores the value first and then yields S_OK as the result; the other
    // one-line accessors work the same way.
    STDMETHOD(put_BufferSize)(LONG newVal) override { return bufferSize = newVal, S_OK; }
    // Each call allocates a new string, which then belongs to the caller.
    STDMETHOD(get_Name)(BSTR* pVal) override { return *pVal = ocom::ToBSTR("stub"), S_OK; }
    // The interface members are pure virtual, so all of them need a body before the class can be
    // created. The E_NOTIMPL answer also exposes a dispatch entry that leads to the wrong member,
    // since the test expects other results.
    STDMETHOD(get_Volume)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_Volume)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_OutputDir)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(put_OutputDir)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(get_AutoReconnect)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_AutoReconnect)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_SeperateDirs)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_SeperateDirs)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_DateTimeDirs)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_DateTimeDirs)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_OverWriteExistingTracks)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_OverWriteExistingTracks)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_RelayPort)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_RelayPort)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_SearchPortsForRelay)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_SearchPortsForRelay)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_MaxPortNumberForRelay)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_MaxPortNumberForRelay)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_RecognizeTrackNames)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_RecognizeTrackNames)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_UserAgentName)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(put_UserAgentName)(BSTR) override { return E_NOTIMPL; }
    // Hands out a copy, so the caller can free its string while the member keeps its own.
    STDMETHOD(get_Proxy)(BSTR* pVal) override { return *pVal = proxy.Copy(), S_OK; }
    // The incoming string still belongs to the caller. It is duplicated first, and Attach then
    // takes over the duplicate without copying again.
    STDMETHOD(put_Proxy)(BSTR newVal) override { return proxy.Attach(SysAllocString(newVal)), S_OK; }

    STDMETHOD(Play)(BSTR MediaUrl, BSTR bFilePath, LONG lParam) override
    {
        // Writes the arguments in the order received, so a swapped URL and path would show up in
        // the final comparison.
        calls.push_back("Play " + ocom::FromBSTR(MediaUrl) + " " + ocom::FromBSTR(bFilePath) + " " +
                        std::to_string(lParam));
        return S_OK;
    }
    STDMETHOD(Record)(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHOD(StopRecord)() override { return E_NOTIMPL; }
    STDMETHOD(StopPlay)() override { return E_NOTIMPL; }
    STDMETHOD(AsyncPlay)(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHOD(AsyncRecord)(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHOD(AsyncStopRecord)() override { return E_NOTIMPL; }
    STDMETHOD(AsyncStopPlay)() override { return E_NOTIMPL; }
    STDMETHOD(SourceIndentify)(BSTR, LONG* pVal) override { return *pVal = 1, S_OK; }
    STDMETHOD(ShutDown)() override
    {
        calls.push_back("ShutDown");
        return S_OK;
    }
    // E_FAIL differs from the E_NOTIMPL of the unused members, so the test can tell that the call
    // arrived here and that the code came back unchanged.
    STDMETHOD(Seek)(LONG) override { return E_FAIL; }
    STDMETHOD(get_MediaUrl)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(get_Connecting)(LONG*) override { return E_NOTIMPL; }
    // Answers 2 where SourceIndentify answers 1, so a stale or misdirected result is noticed.
    STDMETHOD(get_Recording)(LONG* pVal) override { return *pVal = 2, S_OK; }
    STDMETHOD(get_Playing)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(get_TotalRippedDataSize)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(get_StreamName)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(get_ServerName)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(get_StreamBitRate)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(get_RecordFileName)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(get_RecordFilePath)(BSTR*) override { return E_NOTIMPL; }
    STDMETHOD(get_RecordFileSize)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(get_PlayingTrackName)(BSTR*) override { return E_NOTIMPL; }
    // The equalizer is this same object seen through its other dispatch interface. The cast
    // selects which of the two IDispatch bases is returned, and the added reference belongs to the
    // caller, so an equalizer pointer in use keeps the whole ripper alive.
    STDMETHOD(get_Equlazer)(IDispatch** pVal) override
    {
        *pVal = static_cast<IXEqulazer*>(this);
        (*pVal)->AddRef();
        return S_OK;
    }

    STDMETHOD(Initialize)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(Serialize)(BSTR) override { return E_NOTIMPL; }
    STDMETHOD(SetBand)(FLOAT band, INT index) override
    {
        // std::to_string prints a float with six decimals, so -7.5 is recorded as "-7.500000".
        calls.push_back("SetBand " + std::to_string(band) + " " + std::to_string(index));
        return S_OK;
    }
    STDMETHOD(get_Enable)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_Enable)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_Preamp)(FLOAT*) override { return E_NOTIMPL; }
    STDMETHOD(put_Preamp)(FLOAT) override { return E_NOTIMPL; }

    LONG bufferSize = 10240;
    CComBSTR proxy;
    // Both interfaces write to this one list, which therefore shows the order of calls across
    // them.
    std::vector<std::string> calls;
};

// Answers every event by recording it; fills the credentials.
class CRecordingSink : public CComObjectRootEx<CComSingleThreadModel>, public _IXStreamRipperEvents {
public:
    BEGIN_COM_MAP(CRecordingSink)
    COM_INTERFACE_ENTRY(_IXStreamRipperEvents)
    END_COM_MAP()

    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // IDispatch passes arguments in reverse: rgvarg[0] is the last one declared and rgvarg[cArgs -
    // 1] the first. All the indexes below follow from that.
    STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        dispids.push_back(dispid);
        counts.push_back(params->cArgs);
        // With lParam declared last, it is found at index 0. This is a plain copy of the VARIANT
        // that owns nothing, so it suits numbers but not strings read after the call. An event
        // without arguments stores an empty VARIANT, which keeps the three lists equally long.
        lastArgs.push_back(params->cArgs ? params->rgvarg[0] : VARIANT{});
        if (dispid == RipperEventDispid::OnAcquireCredentials) {
            // Of five arguments, login is third from the left, hence index 4 - 2 = 2, and password
            // is fourth, hence index 1. Both are pointers to VARIANTs of the code raising the
            // event, so what is written here arrives there. The old contents are not cleared, so
            // they must come in empty.
            VARIANT* login = params->rgvarg[2].pvarVal;  // (url, realm, login, password, lParam)
            VARIANT* password = params->rgvarg[1].pvarVal;
            login->vt = VT_BSTR;
            login->bstrVal = ocom::ToBSTR("listener");
            password->vt = VT_BSTR;
            password->bstrVal = ocom::ToBSTR("hunter2");
        }
        // The header is the first of five arguments and therefore sits at index 4.
        if (dispid == RipperEventDispid::OnDecodedAudio)
            header = params->rgvarg[4];
        return S_OK;
    }

    // These three lists run in parallel: entry i of each describes the i-th event received.
    std::vector<DISPID> dispids;
    std::vector<UINT> counts;
    std::vector<VARIANT> lastArgs;
    VARIANT header{};
};

// Returns the object with one reference, which the caller has to give back with Release.
// CreateInstance itself adds none.
template <class T>
CComObject<T>* create()
{
    CComObject<T>* object = nullptr;
    CComObject<T>::CreateInstance(&object);
    object->AddRef();
    return object;
}

}  // namespace

TEST(TaplineLib, DispatchReachesTheRipperMembers)
{
    CComObject<CStubRipper>* ripper = create<CStubRipper>();
    // The cast is needed because the class reaches IDispatch by two paths and would not convert to
    // it directly.
    CComQIPtr<IDispatch> dispatch(static_cast<IXStreamRipper*>(ripper));
    ASSERT_TRUE(dispatch);

    CComBSTR url("http://127.0.0.1:8000/stream"), folder("/tmp/rec");
    // The arguments are given in declaration order, and the text recorded by Play shows whether
    // they arrive that way. LONG(7) fixes the type of the number that is packed.
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 101, DISPATCH_METHOD, nullptr, url.m_str, folder.m_str, LONG(7)), S_OK);
    CComVariant result;
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 109, DISPATCH_METHOD, &result, url.m_str), S_OK);
    EXPECT_EQ(result.lVal, 1);
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 100, DISPATCH_METHOD, nullptr), S_OK);
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 1, DISPATCH_PROPERTYPUT, nullptr, LONG(4096)), S_OK);
    // Reads the member directly, so the check on the setter does not lean on the getter.
    EXPECT_EQ(ripper->bufferSize, 4096);
    CComBSTR proxy("http://127.0.0.1:3128");
    // The same dispid serves both directions of a property; the flag decides between put_Proxy and
    // get_Proxy.
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 44, DISPATCH_PROPERTYPUT, nullptr, proxy.m_str), S_OK);
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 44, DISPATCH_PROPERTYGET, &result), S_OK);
    EXPECT_EQ(ocom::FromBSTR(result.bstrVal), "http://127.0.0.1:3128");
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 114, DISPATCH_PROPERTYGET, &result), S_OK);
    EXPECT_EQ(result.lVal, 2);
    EXPECT_EQ(ocom::DispatchInvoke(dispatch, 111, DISPATCH_METHOD, nullptr, LONG(0)), E_FAIL);

    // The equalizer comes back as an IDispatch that answers the IXEqulazer table.
    ASSERT_EQ(ocom::DispatchInvoke(dispatch, 124, DISPATCH_PROPERTYGET, &result), S_OK);
    // The type has to be checked first, because pdispVal shares its storage with the other VARIANT
    // values.
    ASSERT_EQ(result.vt, VT_DISPATCH);
    // Dispid 3 is looked up in the equalizer's own table here. The LONG has to reach a parameter
    // declared as INT, and the float must arrive first although it is packed last.
    EXPECT_EQ(ocom::DispatchInvoke(result.pdispVal, 3, DISPATCH_METHOD, nullptr, FLOAT(-7.5), LONG(9)), S_OK);
    // Gives back the reference that get_Equlazer added to the ripper.
    result.Clear();

    // SourceIndentify, Seek and the property calls record nothing, so just three entries are
    // expected, in calling order.
    EXPECT_EQ(
        ripper->calls,
        (std::vector<std::string>{"Play http://127.0.0.1:8000/stream /tmp/rec 7", "ShutDown", "SetBand -7.500000 9"}));
    dispatch.Release();
    ripper->Release();
}

TEST(TaplineLib, ProxyRaisesEveryEventWithItsDispidAndLParamLast)
{
    CComObject<CStubRipper>* ripper = create<CStubRipper>();
    CComObject<CRecordingSink>* sink = create<CRecordingSink>();
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(ripper->FindConnectionPoint(DIID__IXStreamRipperEvents, &point), S_OK);
    DWORD cookie = 0;
    // From here on the connection point delivers events to the sink. The cookie identifies this
    // connection and is needed to end it.
    ASSERT_EQ(point->Advise(static_cast<_IXStreamRipperEvents*>(sink), &cookie), S_OK);

    CComBSTR text("x");
    // The events receive the addresses of these two. They start empty, as the sink requires, and
    // free the strings it allocates when they go out of scope.
    CComVariant login, password;
    int header = 0;
    // No other argument below has this value, so finding it in the last position proves that it is
    // lParam and not a neighbour.
    const LONG lParam = 4711;
    // The count includes lParam: OnNetworkError takes a code, a text and lParam, which makes 3.
    struct Case {
        DISPID dispid;
        UINT count;
        std::function<HRESULT()> fire;
    };
    auto& r = *ripper;
    // Listed in the order of the dispids. The events are raised in this same order, so the
    // position in this table matches the position in the sink's lists.
    const Case cases[] = {
        {1, 2, [&] { return r.Fire_OnConnecting(text, lParam); }},
        {2, 2, [&] { return r.Fire_OnConnected(text, lParam); }},
        {3, 2, [&] { return r.Fire_OnDisconnected(text, lParam); }},
        {4, 3, [&] { return r.Fire_OnNetworkError(-49, text, lParam); }},
        {5, 5, [&] { return r.Fire_OnAcquireCredentials(text, text, &login, &password, lParam); }},
        {6, 1, [&] { return r.Fire_OnStartBuffering(lParam); }},
        {7, 2, [&] { return r.Fire_OnBufferContentChanged(50, lParam); }},
        {8, 1, [&] { return r.Fire_OnBufferFull(lParam); }},
        {9, 2, [&] { return r.Fire_OnRipperInternalMessage(text, lParam); }},
        {10, 2, [&] { return r.Fire_OnRipperIncomingMessage(text, lParam); }},
        {11, 2, [&] { return r.Fire_OnRipperOutgoingMessage(text, lParam); }},
        {12, 2, [&] { return r.Fire_OnRippingNewTrack(text, lParam); }},
        {13, 2, [&] { return r.Fire_OnPlayingNewTrack(text, lParam); }},
        {14, 2, [&] { return r.Fire_OnFinishRippingTrack(text, lParam); }},
        {15, 3, [&] { return r.Fire_OnRippingError(-36, text, lParam); }},
        {16, 1, [&] { return r.Fire_OnRippingProgress(lParam); }},
        {17, 3, [&] { return r.Fire_OnAudioSettings(44100, 2, lParam); }},
        {18, 5, [&] { return r.Fire_OnDecodedAudio(reinterpret_cast<LONG_PTR>(&header), 44100, 2, 176400, lParam); }},
        {19, 3, [&] { return r.Fire_OnAudioError(3, text, lParam); }},
        {20, 1, [&] { return r.Fire_OnVideoSettings(lParam); }},
        {21, 1, [&] { return r.Fire_OnDecodedVideo(lParam); }},
        {22, 3, [&] { return r.Fire_OnVideoError(1, text, lParam); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fire(), S_OK) << c.dispid;

    // Stops the test on a missing or doubled event, since the loop below uses the table's index on
    // the sink's lists.
    ASSERT_EQ(sink->dispids.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sink->dispids[i], cases[i].dispid);
        EXPECT_EQ(sink->counts[i], cases[i].count) << cases[i].dispid;
        // lVal means something only if the type is VT_I4, so the type is checked as well as the
        // number.
        EXPECT_EQ(sink->lastArgs[i].vt, VT_I4) << cases[i].dispid;
        EXPECT_EQ(sink->lastArgs[i].lVal, lParam) << cases[i].dispid;
    }
    EXPECT_EQ(ocom::FromBSTR(login.bstrVal), "listener") << "what the sink wrote reaches the ripper";
    EXPECT_EQ(ocom::FromBSTR(password.bstrVal), "hunter2");
    // The address travels as a 64-bit integer in llVal. On a 64-bit platform a LONG would keep
    // only its lower 32 bits, and the pointer restored from it would not match.
    EXPECT_EQ(reinterpret_cast<int*>(static_cast<LONG_PTR>(sink->header.llVal)), &header)
        << "the wave header's address survives whole";

    // The connection is ended before any object is released, so the ripper keeps no link to the
    // sink when the last references go.
    point->Unadvise(cookie);
    point.Release();
    sink->Release();
    ripper->Release();
}
