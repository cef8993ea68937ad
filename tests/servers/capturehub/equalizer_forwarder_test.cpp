// The equalizer forwarder on its own, against a recording equalizer.
#include "servers/capturehub/equalizer_forwarder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Records its calls; answers `result` from every member.
class CRecordingEqualizer : public CComObjectRootEx<CComSingleThreadModel>,
                            public IDispatchImpl<CRecordingEqualizer, IXEqulazer> {
public:
    BEGIN_COM_MAP(CRecordingEqualizer)
    COM_INTERFACE_ENTRY(IXEqulazer)
    COM_INTERFACE_ENTRY2(IDispatch, IXEqulazer)
    END_COM_MAP()

    STDMETHOD(Initialize)(BSTR xmlFilePath) override { return Record("Initialize " + ocom::FromBSTR(xmlFilePath)); }
    STDMETHOD(Serialize)(BSTR xmlFilePath) override { return Record("Serialize " + ocom::FromBSTR(xmlFilePath)); }
    STDMETHOD(SetBand)(FLOAT band, INT index) override
    {
        // The cast drops the fraction, so -12.0 is logged as "-12" and 1.9 would be logged as "1";
        // tests should pass whole gains.
        return Record("SetBand " + std::to_string(static_cast<int>(band)) + " " + std::to_string(index));
    }
    // This 1 and the 6.5 of get_Preamp differ from the zeros read without a target, so a test can
    // tell where a value came from. Both are written even when result is a failure.
    STDMETHOD(get_Enable)(LONG* pVal) override
    {
        *pVal = 1;
        return Record("get_Enable");
    }
    STDMETHOD(put_Enable)(LONG newVal) override { return Record("put_Enable " + std::to_string(newVal)); }
    STDMETHOD(get_Preamp)(FLOAT* pVal) override
    {
        *pVal = 6.5f;
        return Record("get_Preamp");
    }
    STDMETHOD(put_Preamp)(FLOAT newVal) override
    {
        return Record("put_Preamp " + std::to_string(static_cast<int>(newVal)));
    }

    std::vector<std::string> calls;
    // Can be changed between calls, to make one target succeed first and fail later.
    HRESULT result = S_OK;

private:
    // Logs before answering, so calls that fail are in the list too.
    HRESULT Record(std::string call)
    {
        calls.push_back(std::move(call));
        return result;
    }
};

template <class T>
CComPtr<CComObject<T>> Make()
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    return CComPtr<CComObject<T>>(object);
}

LONG IsAlive(CEqualizerForwarder* forwarder)
{
    // Starts at a value that is neither of the expected answers, 0 and 1.
    LONG alive = -1;
    EXPECT_EQ(forwarder->IsAlive(&alive), S_OK);
    return alive;
}

}  // namespace

TEST(EqualizerForwarder, WithoutTargetSucceedsAndReadsZero)
{
    auto forwarder = Make<CEqualizerForwarder>();
    EXPECT_EQ(IsAlive(forwarder), 0);
    EXPECT_EQ(forwarder->IsAlive(nullptr), E_POINTER);
    EXPECT_EQ(forwarder->SetBand(3.0f, 2), S_OK);
    EXPECT_EQ(forwarder->put_Enable(1), S_OK);
    EXPECT_EQ(forwarder->put_Preamp(4.0f), S_OK);
    // Both variables start at -1, so the zeros checked below must have been written by the
    // forwarder.
    LONG enabled = -1;
    FLOAT preamp = -1.0f;
    EXPECT_EQ(forwarder->get_Enable(&enabled), S_OK);
    EXPECT_EQ(forwarder->get_Preamp(&preamp), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(preamp, 0.0f);
}

// Either member, called while no target is set, stores its path. SetTarget then passes it on as
// Initialize even when it came through Serialize, because a new target has to load the file.
TEST(EqualizerForwarder, NewTargetStartsFromTheLastStateFile)
{
    for (const char* member : {"Initialize", "Serialize"}) {
        SCOPED_TRACE(member);
        auto forwarder = Make<CEqualizerForwarder>();
        auto target = Make<CRecordingEqualizer>();
        CComBSTR path("/home/user/eq.xml");
        EXPECT_EQ(std::string(member) == "Initialize" ? forwarder->Initialize(path) : forwarder->Serialize(path), S_OK);

        EXPECT_EQ(forwarder->SetTarget(target), S_OK);
        EXPECT_THAT(target->calls, ElementsAre("Initialize /home/user/eq.xml"));
        EXPECT_EQ(IsAlive(forwarder), 1);
        // Null is a valid argument that detaches the target.
        EXPECT_EQ(forwarder->SetTarget(nullptr), S_OK);
        EXPECT_EQ(IsAlive(forwarder), 0);
    }
}

TEST(EqualizerForwarder, TargetWithoutStoredPathIsNotInitialized)
{
    auto forwarder = Make<CEqualizerForwarder>();
    auto target = Make<CRecordingEqualizer>();
    EXPECT_EQ(forwarder->SetTarget(target), S_OK);
    EXPECT_THAT(target->calls, IsEmpty());
    // A failing load of the stored file is reported by SetTarget.
    auto other = Make<CRecordingEqualizer>();
    // Set before SetTarget, because the load happens inside that call.
    other->result = E_ACCESSDENIED;
    // This call goes to the first target, which answers S_OK; it also stores the path that the
    // next SetTarget loads.
    EXPECT_EQ(forwarder->Initialize(CComBSTR("/x/eq.xml")), S_OK);
    EXPECT_EQ(forwarder->SetTarget(other), E_ACCESSDENIED);
    // A failed load does not leave the forwarder without a target. IsAlive tells that one is
    // attached, not which of the two.
    EXPECT_EQ(IsAlive(forwarder), 1);
}

TEST(EqualizerForwarder, ForwardsEveryMemberAndItsResult)
{
    auto forwarder = Make<CEqualizerForwarder>();
    auto target = Make<CRecordingEqualizer>();
    // Asserted, since every later check needs the target. No path is stored yet, so the call list
    // starts empty.
    ASSERT_EQ(forwarder->SetTarget(target), S_OK);

    LONG enabled = 0;
    FLOAT preamp = 0.0f;
    EXPECT_EQ(forwarder->Initialize(CComBSTR("/a.xml")), S_OK);
    EXPECT_EQ(forwarder->Serialize(CComBSTR("/b.xml")), S_OK);
    EXPECT_EQ(forwarder->SetBand(-12.0f, 9), S_OK);
    EXPECT_EQ(forwarder->put_Enable(1), S_OK);
    EXPECT_EQ(forwarder->get_Enable(&enabled), S_OK);
    EXPECT_EQ(forwarder->put_Preamp(5.0f), S_OK);
    EXPECT_EQ(forwarder->get_Preamp(&preamp), S_OK);
    EXPECT_EQ(enabled, 1);
    // Reads 6.5 although 5 was just put, which shows that the value comes from the target and is
    // not kept by the forwarder.
    EXPECT_EQ(preamp, 6.5f);
    EXPECT_THAT(target->calls,
                ElementsAre("Initialize /a.xml", "Serialize /b.xml", "SetBand -12 9", "put_Enable 1", "get_Enable",
                            "put_Preamp 5", "get_Preamp"));

    // Success codes read as S_OK; failures come back unchanged.
    target->result = S_FALSE;
    EXPECT_EQ(forwarder->SetBand(1.0f, 1), S_OK);
    const HRESULT failure = OCOM_HR(0x80040999u);
    target->result = failure;
    EXPECT_EQ(forwarder->SetBand(1.0f, 1), failure);
    // A getter passes the failure on just as the setters do.
    EXPECT_EQ(forwarder->get_Enable(&enabled), failure);
    EXPECT_EQ(forwarder->Serialize(CComBSTR("/c.xml")), failure);
    // The path was remembered all the same.
    auto next = Make<CRecordingEqualizer>();
    EXPECT_EQ(forwarder->SetTarget(next), S_OK);
    // The latest path wins over /a.xml and /b.xml, although the Serialize that brought it failed
    // on the old target.
    EXPECT_THAT(next->calls, ElementsAre("Initialize /c.xml"));
}
