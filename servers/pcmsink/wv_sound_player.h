// The PCM player (coclass WVSoundPlayer of Pcmsink): plays the 16-bit PCM its
// client pumps into it through the wave mapper, in blocks of at most 1024
// bytes, and reports every block before it is written and after it has been
// played. The format comes from Setup or from an attached properties object.
//
// Apartment-threaded: the device reports to the player's hidden window, so
// everything, the played-block notices included, runs on the thread that
// created the player.
#pragma once

#include "PcmsinkLib.h"

#include "audio/mmsystem.h"
#include "com/dispevent.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/registration.h"
#include "com/window.h"

#include <unordered_set>

class CWVSoundPlayer : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CWVSoundPlayer, &CLSID_WVSoundPlayer>,
                       public IConnectionPointContainerImpl<CWVSoundPlayer>,
                       public IDispatchImpl<CWVSoundPlayer, IPlayer>,
                       public CProxy_IPlayerEvents<CWVSoundPlayer>,
                       public CProxy_IPlayerProcessedEvents<CWVSoundPlayer>,
                       public CWindowImpl<CWVSoundPlayer> {
public:
    // The largest block written to the device.
    static constexpr int kBlockBytes = 1024;

    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CWVSoundPlayer)
    COM_INTERFACE_ENTRY(IPlayer)
    COM_INTERFACE_ENTRY2(IDispatch, IPlayer)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CWVSoundPlayer)
    CONNECTION_POINT_ENTRY(DIID__IPlayerEvents)
    CONNECTION_POINT_ENTRY(IID_IPlayerProcessedEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CWVSoundPlayer)
    MESSAGE_HANDLER(MM_WOM_DONE, OnBlockDone)
    END_MSG_MAP()

    // The handlers of the properties object's events (sink id 254).
    OCOM_SINK_TABLE(CWVSoundPlayer)
    OCOM_DISP_METHOD(1, "PropertyChanged", OnPropertyChanged)
    OCOM_DISP_METHOD(2, "Second", OnOtherPropertyEvent)
    OCOM_DISP_METHOD(3, "Third", OnOtherPropertyEvent)
    OCOM_END_DISPATCH_TABLE();

    HRESULT FinalConstruct();
    void FinalRelease();

    STDMETHOD(Setup)(INT Channels, INT Hertz) override;
    STDMETHOD(get_Properties)(IDispatch** ppProperties) override;
    STDMETHOD(put_Properties)(IDispatch* p0) override;
    STDMETHOD(Pump)(INT length, CHAR* PumpData) override;
    STDMETHOD(get_Mute)(VARIANT_BOOL* pMute) override;
    STDMETHOD(put_Mute)(VARIANT_BOOL p0) override;
    STDMETHOD(get_Volume)(INT* pVal) override;
    STDMETHOD(put_Volume)(INT p0) override;

    // A property of the attached object changed: "Channles" or "Hertz"
    // reopen the device with what the object now reports.
    virtual HRESULT OnPropertyChanged(VARIANT name, VARIANT value);
    virtual HRESULT OnOtherPropertyEvent(VARIANT first, VARIANT second);

private:
    // One block the device owns from its write until MM_WOM_DONE.
    struct Block {
        WAVEHDR header;
        char data[kBlockBytes];
    };

    // Closes the device, then opens it in the format of properties, or of
    // channels and hertz when both are given, or the default format.
    HRESULT OpenDevice(IDispatch* properties, int channels, int hertz);
    HRESULT CloseDevice();
    HRESULT WriteBlock(const char* data, int length);
    void FreeBlock(Block* block);

    LRESULT OnBlockDone(UINT, WPARAM wParam, LPARAM lParam, BOOL&);

    bool m_muted = false;
    HWAVEOUT m_device = nullptr;
    WAVEFORMATEX m_format{};
    CComPtr<IDispatch> m_properties;
    // Blocks written and not yet reported done; freed at the latest when the
    // player goes, even when their notice never arrives.
    std::unordered_set<Block*> m_blocks;
    CDispEventSink<CWVSoundPlayer, &DIID__IPlayerPropertiesEvents> m_propertiesSink{this};
};
