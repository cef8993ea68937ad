// The Pcmsink type library: the PCM player class WVSoundPlayer, its IPlayer,
// its two event interfaces (_IPlayerEvents through IDispatch,
// IPlayerProcessedEvents through the vtable), and what the player asks of an
// optional properties object (IPlayerProperties with its event interface).
// The Windows Media ripper's player creates it by CLSID.
#pragma once

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"

// Type library (version 1.0, "Pcmsink 1.0 Type Library") and class.
inline constexpr GUID LIBID_PCMSINKLib = ocom::MakeGuid("{57CD9212-6118-4052-B533-B54C29927E30}");
inline constexpr CLSID CLSID_WVSoundPlayer = ocom::MakeGuid("{BCC05733-62D7-4802-A17A-8A8B37A56396}");

inline constexpr IID IID_IPlayer = ocom::MakeGuid("{FC42848F-74C3-43A2-B08D-F5CF63234665}");
inline constexpr IID DIID__IPlayerEvents = ocom::MakeGuid("{0C591995-E993-493F-8269-E028BF2CD9CA}");
inline constexpr IID IID_IPlayerProcessedEvents = ocom::MakeGuid("{F9A54B7A-A078-414F-832C-8EE265271696}");
inline constexpr IID IID_IPlayerProperties = ocom::MakeGuid("{2185813A-14BF-447A-96B0-E659E1E4806B}");
inline constexpr IID DIID__IPlayerPropertiesEvents = ocom::MakeGuid("{FF941033-3B9F-4B0B-AD9A-5364F1412C56}");

inline constexpr char kWVSoundPlayerProgId[] = "Pcmsink.WVSoundPlayer.1";
inline constexpr char kWVSoundPlayerIndependentProgId[] = "Pcmsink.WVSoundPlayer";

// The PCM player (dual): 16-bit PCM pumped in by its client is played
// through the wave mapper.
struct IPlayer : public IDispatch {
    STDMETHOD(Setup)(INT Channels, INT Hertz) = 0;  // 1
    STDMETHOD(get_Properties)(IDispatch** ppProperties) = 0;  // 2
    STDMETHOD(put_Properties)(IDispatch* p0) = 0;
    // 3; not in the dispatch table: a byte pointer does not travel in a VARIANT.
    STDMETHOD(Pump)(INT length, CHAR* PumpData) = 0;
    STDMETHOD(get_Mute)(VARIANT_BOOL* pMute) = 0;  // 4
    STDMETHOD(put_Mute)(VARIANT_BOOL p0) = 0;
    STDMETHOD(get_Volume)(INT* pVal) = 0;  // 5, 0 to 65535
    STDMETHOD(put_Volume)(INT p0) = 0;

protected:
    ~IPlayer() = default;
};

// The default source (dispinterface): 1 VolumeChanged(int Val).
struct _IPlayerEvents : public IDispatch {
protected:
    ~_IPlayerEvents() = default;
};

namespace PlayerEventDispid {
inline constexpr DISPID VolumeChanged = 1;
}

// The second source (custom, called through the vtable): every block of PCM
// before it is written to the device and after it has been played.
// pProcessedData is valid only during the call; pVal is the attached
// properties object or null.
struct IPlayerProcessedEvents : public IUnknown {
    STDMETHOD(PreProcessedData)(INT length, BYTE* pProcessedData, IDispatch* pVal) = 0;
    STDMETHOD(PostProcessedData)(INT length, BYTE* pProcessedData, IDispatch* pVal) = 0;

protected:
    ~IPlayerProcessedEvents() = default;
};

// What the player asks of an attached properties object (dual). Only the
// second method is called: it answers a property by name ("Hertz",
// "Channles") with a value the player reads as a 32-bit integer.
struct IPlayerProperties : public IDispatch {
    STDMETHOD(put_Property)(VARIANT Name, VARIANT Value) = 0;
    STDMETHOD(get_Property)(VARIANT Name, VARIANT* pValue) = 0;

protected:
    ~IPlayerProperties() = default;
};

// The properties object's events (dispinterface): 1 announces a changed
// property (name, value); 2 and 3 carry two VARIANTs each and are answered
// with E_NOTIMPL by the player.
struct _IPlayerPropertiesEvents : public IDispatch {
protected:
    ~_IPlayerPropertiesEvents() = default;
};

namespace PlayerPropertiesEventDispid {
inline constexpr DISPID PropertyChanged = 1;
inline constexpr DISPID Second = 2;
inline constexpr DISPID Third = 3;
}  // namespace PlayerPropertiesEventDispid

OCOM_DECLARE_INTERFACE_ID(IPlayer, IID_IPlayer);
OCOM_DECLARE_INTERFACE_ID(_IPlayerEvents, DIID__IPlayerEvents);
OCOM_DECLARE_INTERFACE_ID(IPlayerProcessedEvents, IID_IPlayerProcessedEvents);
OCOM_DECLARE_INTERFACE_ID(IPlayerProperties, IID_IPlayerProperties);
OCOM_DECLARE_INTERFACE_ID(_IPlayerPropertiesEvents, DIID__IPlayerPropertiesEvents);

OCOM_DISPATCH_TABLE(IPlayer)
OCOM_DISP_METHOD(1, "Setup", Setup)
OCOM_DISP_PROPERTY(2, "Properties", get_Properties, put_Properties)
OCOM_DISP_PROPERTY(4, "Mute", get_Mute, put_Mute)
OCOM_DISP_PROPERTY(5, "Volume", get_Volume, put_Volume)
OCOM_END_DISPATCH_TABLE();

OCOM_DISPATCH_TABLE(IPlayerProperties)
OCOM_DISP_PROPPUT(1, "Property", put_Property)
OCOM_DISP_PROPGET(1, "Property", get_Property)
OCOM_END_DISPATCH_TABLE();

// The event proxy of a player object T: VolumeChanged on the dispatch
// sinks; PreProcessedData and PostProcessedData on every sink that answers
// IPlayerProcessedEvents.
template <class T>
class CProxy_IPlayerEvents : public IConnectionPointImpl<T, &DIID__IPlayerEvents> {
public:
    HRESULT Fire_VolumeChanged(INT Val) { return this->FireEvent(PlayerEventDispid::VolumeChanged, LONG(Val)); }
};

template <class T>
class CProxy_IPlayerProcessedEvents : public IConnectionPointImpl<T, &IID_IPlayerProcessedEvents> {
public:
    HRESULT Fire_PreProcessedData(INT length, BYTE* data, IDispatch* properties)
    {
        return Fire(&IPlayerProcessedEvents::PreProcessedData, length, data, properties);
    }
    HRESULT Fire_PostProcessedData(INT length, BYTE* data, IDispatch* properties)
    {
        return Fire(&IPlayerProcessedEvents::PostProcessedData, length, data, properties);
    }

private:
    HRESULT Fire(HRESULT (IPlayerProcessedEvents::*method)(INT, BYTE*, IDispatch*), INT length, BYTE* data,
                 IDispatch* properties)
    {
        HRESULT result = S_OK;
        // Every sink was asked for IPlayerProcessedEvents when it advised,
        // and the connection point keeps what it answered.
        for (const CComPtr<IUnknown>& sink : this->m_connectionPoint.Sinks()) {
            auto* events = reinterpret_cast<IPlayerProcessedEvents*>(sink.p);
            result = (events->*method)(length, data, properties);
        }
        return result;
    }
};
