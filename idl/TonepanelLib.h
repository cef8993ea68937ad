// The Tonepanel type library: the equalizer movie control (IEqualizer, its
// events _IEqualizerEvents), the scale and quality enumerations the movie
// controls share, their GUIDs, dispids, dispatch table and the event proxy
// the control raises its events through. Tonepanel implements these; the
// equalizer dialog hosts the control and sinks its events.
#pragma once

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"

inline constexpr GUID LIBID_TONEPANELLib = ocom::MakeGuid("{21101866-AF34-4243-BA2D-95C8093A47AF}");
inline constexpr CLSID CLSID_Equalizer = ocom::MakeGuid("{FE7B7A38-2C47-43D5-B53E-FC554919999D}");
inline constexpr IID IID_IEqualizer = ocom::MakeGuid("{84925F23-8DA4-4FD0-9CA0-3BED65C6FBC6}");
inline constexpr IID DIID__IEqualizerEvents = ocom::MakeGuid("{14B9759D-B50A-4A54-91AE-B679F1FF4681}");
inline constexpr GUID GUID_scale_modes = ocom::MakeGuid("{EE01B9C5-F37D-4992-96FD-02DDCF6D375B}");
inline constexpr GUID GUID_quality_modes = ocom::MakeGuid("{811446B9-E635-45CD-8878-CC47488E071B}");

inline constexpr char kEqualizerProgId[] = "Tonepanel.Equalizer.1";
inline constexpr char kEqualizerIndependentProgId[] = "Tonepanel.Equalizer";

// How a movie fills the control (passed as a long).
enum scale_modes : LONG {
    ShowAll = 0,
    NoBorder = 1,
    ExactFit = 2,
    NoScale = 3,
    Low = 4,
    AutoLow = 5,
    AutoHigh = 6,
    High = 7,
    Best = 8,
    AutoMedium = 9,
    Medium = 10,
};

// How smoothly a movie is drawn (passed as a long).
enum quality_modes : LONG {
    QLow = 0,
    QHigh = 1,
    QAutoLow = 2,
    QAutoHigh = 3,
};

// The equalizer control (dual). GetVar and SetVar read and set the movie's
// variables; both fail without a movie.
struct IEqualizer : public IDispatch {
    STDMETHOD(get_Transparent)(VARIANT_BOOL* pVal) = 0;  // 1
    STDMETHOD(put_Transparent)(VARIANT_BOOL newVal) = 0;
    STDMETHOD(get_ScaleMode)(LONG* pVal) = 0;  // 2, scale_modes
    STDMETHOD(put_ScaleMode)(LONG newVal) = 0;
    STDMETHOD(get_AlignMode)(BSTR* pVal) = 0;  // 3
    STDMETHOD(put_AlignMode)(BSTR newVal) = 0;
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL* pVal) = 0;  // 4
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL newVal) = 0;
    STDMETHOD(get_Quality)(LONG* pVal) = 0;  // 5, quality_modes
    STDMETHOD(put_Quality)(LONG newVal) = 0;
    STDMETHOD(get_FrameNum)(LONG* pVal) = 0;  // 6
    STDMETHOD(put_FrameNum)(LONG newVal) = 0;
    STDMETHOD(GetVar)(BSTR bVarName, VARIANT* pVal) = 0;  // 7
    STDMETHOD(SetVar)(BSTR bValName, BSTR bValue) = 0;  // 8

protected:
    ~IEqualizer() = default;
};

// The control's events (a dispinterface):
//   1 OnReadyStateChange(long newState)
//   2 OnFSCommand(BSTR command, BSTR args)
struct _IEqualizerEvents : public IDispatch {
protected:
    ~_IEqualizerEvents() = default;
};

namespace EqualizerDispid {
inline constexpr DISPID Transparent = 1;
inline constexpr DISPID ScaleMode = 2;
inline constexpr DISPID AlignMode = 3;
inline constexpr DISPID SeamlessTabbing = 4;
inline constexpr DISPID Quality = 5;
inline constexpr DISPID FrameNum = 6;
inline constexpr DISPID GetVar = 7;
inline constexpr DISPID SetVar = 8;
}  // namespace EqualizerDispid

// The events of the movie controls, the same dispids in every control.
namespace MovieEventDispid {
inline constexpr DISPID OnReadyStateChange = 1;
inline constexpr DISPID OnFSCommand = 2;
}  // namespace MovieEventDispid

OCOM_DECLARE_INTERFACE_ID(IEqualizer, IID_IEqualizer);
OCOM_DECLARE_INTERFACE_ID(_IEqualizerEvents, DIID__IEqualizerEvents);

OCOM_DISPATCH_TABLE(IEqualizer)
OCOM_DISP_PROPERTY(EqualizerDispid::Transparent, "Transparent", get_Transparent, put_Transparent)
OCOM_DISP_PROPERTY(EqualizerDispid::ScaleMode, "ScaleMode", get_ScaleMode, put_ScaleMode)
OCOM_DISP_PROPERTY(EqualizerDispid::AlignMode, "AlignMode", get_AlignMode, put_AlignMode)
OCOM_DISP_PROPERTY(EqualizerDispid::SeamlessTabbing, "SeamlessTabbing", get_SeamlessTabbing, put_SeamlessTabbing)
OCOM_DISP_PROPERTY(EqualizerDispid::Quality, "Quality", get_Quality, put_Quality)
OCOM_DISP_PROPERTY(EqualizerDispid::FrameNum, "FrameNum", get_FrameNum, put_FrameNum)
OCOM_DISP_METHOD_RETVAL(EqualizerDispid::GetVar, "GetVar", GetVar)
OCOM_DISP_METHOD(EqualizerDispid::SetVar, "SetVar", SetVar)
OCOM_END_DISPATCH_TABLE();

// The event proxy of a movie control T whose event interface is *piid:
// raises each event on every advised sink, in the order they connected.
template <class T, const IID* piid>
class CProxy_MovieControlEvents : public IConnectionPointImpl<T, piid> {
public:
    HRESULT Fire_OnReadyStateChange(LONG newState)
    {
        return this->FireEvent(MovieEventDispid::OnReadyStateChange, newState);
    }
    HRESULT Fire_OnFSCommand(BSTR command, BSTR args)
    {
        return this->FireEvent(MovieEventDispid::OnFSCommand, command, args);
    }
};

template <class T>
using CProxy_IEqualizerEvents = CProxy_MovieControlEvents<T, &DIID__IEqualizerEvents>;
