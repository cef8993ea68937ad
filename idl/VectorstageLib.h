// The Vectorstage type library: the movie render control (IWFRCtrl, events
// _IWFRCtrlEvents) and the player proxy control (ILFRCtrl, events
// _ILFRCtrlEvents), their GUIDs, dispids, dispatch tables and event
// proxies. The scale and quality enumerations are Tonepanel's. Vectorstage
// implements these; the navigator hosts the render control for its busy
// animation.
#pragma once

#include "TonepanelLib.h"

#include "movie/player.h"

inline constexpr GUID LIBID_VECTORSTAGELib = ocom::MakeGuid("{81EA1324-92D7-4651-91B0-BEBEE1A36889}");
inline constexpr CLSID CLSID_WFRCtrl = ocom::MakeGuid("{F92D1E23-56C8-4AC8-BC01-F340CF1BC8D5}");
inline constexpr IID IID_IWFRCtrl = ocom::MakeGuid("{1F757C28-4DBA-416D-81E1-7DAE881A2A5C}");
inline constexpr IID DIID__IWFRCtrlEvents = ocom::MakeGuid("{C33B8712-D1AE-4F8B-886F-AA2A91550A97}");
inline constexpr CLSID CLSID_LFRCtrl = ocom::MakeGuid("{74664B50-78EC-487A-95AA-2DBF8B452AA2}");
inline constexpr IID IID_ILFRCtrl = ocom::MakeGuid("{15A6653E-CD97-4018-B828-A6EC4F22E651}");
inline constexpr IID DIID__ILFRCtrlEvents = ocom::MakeGuid("{9AA6E851-04D5-44B5-A646-2A4A0302E7E1}");

inline constexpr char kWFRCtrlProgId[] = "Vectorstage.WFRCtrl.1";
inline constexpr char kWFRCtrlIndependentProgId[] = "Vectorstage.WFRCtrl";
inline constexpr char kLFRCtrlProgId[] = "Vectorstage.LFRCtrl.1";
inline constexpr char kLFRCtrlIndependentProgId[] = "Vectorstage.LFRCtrl";

// The movie render control (dual): plays the movie file named by Movie with
// the settings of the other properties.
struct IWFRCtrl : public IDispatch {
    STDMETHOD(get_ScaleMode)(LONG* pVal) = 0;  // 1, scale_modes
    STDMETHOD(put_ScaleMode)(LONG newVal) = 0;
    STDMETHOD(get_AlignMode)(BSTR* pVal) = 0;  // 2
    STDMETHOD(put_AlignMode)(BSTR newVal) = 0;
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL* pVal) = 0;  // 3
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL newVal) = 0;
    STDMETHOD(get_Quality)(LONG* pVal) = 0;  // 4, quality_modes
    STDMETHOD(put_Quality)(LONG newVal) = 0;
    STDMETHOD(get_FrameNum)(LONG* pVal) = 0;  // 5
    STDMETHOD(put_FrameNum)(LONG newVal) = 0;
    STDMETHOD(get_Movie)(BSTR* pVal) = 0;  // 6
    STDMETHOD(put_Movie)(BSTR newVal) = 0;
    STDMETHOD(Play)() = 0;  // 7
    STDMETHOD(get_BackgroundColor)(LONG* pVal) = 0;  // 8, 0x00RRGGBB
    STDMETHOD(put_BackgroundColor)(LONG newVal) = 0;
    STDMETHOD(get_Playing)(VARIANT_BOOL* pVal) = 0;  // 9
    STDMETHOD(put_Playing)(VARIANT_BOOL newVal) = 0;

protected:
    ~IWFRCtrl() = default;
};

namespace WFRCtrlDispid {
inline constexpr DISPID ScaleMode = 1;
inline constexpr DISPID AlignMode = 2;
inline constexpr DISPID SeamlessTabbing = 3;
inline constexpr DISPID Quality = 4;
inline constexpr DISPID FrameNum = 5;
inline constexpr DISPID Movie = 6;
inline constexpr DISPID Play = 7;
inline constexpr DISPID BackgroundColor = 8;
inline constexpr DISPID Playing = 9;
}  // namespace WFRCtrlDispid

// The player proxy (dual): the player's members under the player's own
// names and ids. Called through the vtable each answers E_NOTIMPL; through
// IDispatch they reach the player.
struct ILFRCtrl : public IMoviePlayer {
protected:
    ~ILFRCtrl() = default;
};

// The controls' events (dispinterfaces), as Tonepanel's: 1
// OnReadyStateChange(long newState), 2 OnFSCommand(BSTR command, BSTR args).
struct _IWFRCtrlEvents : public IDispatch {
protected:
    ~_IWFRCtrlEvents() = default;
};
struct _ILFRCtrlEvents : public IDispatch {
protected:
    ~_ILFRCtrlEvents() = default;
};

OCOM_DECLARE_INTERFACE_ID(IWFRCtrl, IID_IWFRCtrl);
OCOM_DECLARE_INTERFACE_ID(_IWFRCtrlEvents, DIID__IWFRCtrlEvents);
OCOM_DECLARE_INTERFACE_ID(ILFRCtrl, IID_ILFRCtrl);
OCOM_DECLARE_INTERFACE_ID(_ILFRCtrlEvents, DIID__ILFRCtrlEvents);

OCOM_DISPATCH_TABLE(IWFRCtrl)
OCOM_DISP_PROPERTY(WFRCtrlDispid::ScaleMode, "ScaleMode", get_ScaleMode, put_ScaleMode)
OCOM_DISP_PROPERTY(WFRCtrlDispid::AlignMode, "AlignMode", get_AlignMode, put_AlignMode)
OCOM_DISP_PROPERTY(WFRCtrlDispid::SeamlessTabbing, "SeamlessTabbing", get_SeamlessTabbing, put_SeamlessTabbing)
OCOM_DISP_PROPERTY(WFRCtrlDispid::Quality, "Quality", get_Quality, put_Quality)
OCOM_DISP_PROPERTY(WFRCtrlDispid::FrameNum, "FrameNum", get_FrameNum, put_FrameNum)
OCOM_DISP_PROPERTY(WFRCtrlDispid::Movie, "Movie", get_Movie, put_Movie)
OCOM_DISP_METHOD(WFRCtrlDispid::Play, "Play", Play)
OCOM_DISP_PROPERTY(WFRCtrlDispid::BackgroundColor, "BackgroundColor", get_BackgroundColor, put_BackgroundColor)
OCOM_DISP_PROPERTY(WFRCtrlDispid::Playing, "Playing", get_Playing, put_Playing)
OCOM_END_DISPATCH_TABLE();

template <class T>
using CProxy_IWFRCtrlEvents = CProxy_MovieControlEvents<T, &DIID__IWFRCtrlEvents>;
template <class T>
using CProxy_ILFRCtrlEvents = CProxy_MovieControlEvents<T, &DIID__ILFRCtrlEvents>;
