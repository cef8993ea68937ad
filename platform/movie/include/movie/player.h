// The movie player: plays the movies this program carries (movie.h) behind
// the by-name surface that containers of a vector-movie player use: the
// movie and its playback settings as properties, Play and IsPlaying, the
// movie's variables, and the FSCommand and ready-state events. It is a
// control (ole_control.h) that draws itself in its own window or into any
// painter, and it may be aggregated. It is compiled into this library: the
// player is created through MoviePlayerGetClassObject, never loaded from a
// file and never registered. UI thread only.
#pragma once

#include "movie/ole_control.h"

inline constexpr CLSID CLSID_MoviePlayer = ocom::MakeGuid("{9B401EC8-9B24-4ABD-8252-E0D2761E4733}");
inline constexpr IID IID_IMoviePlayer = ocom::MakeGuid("{A51314C2-91DE-427F-A349-05DB7ED0A634}");
inline constexpr IID DIID__IMoviePlayerEvents = ocom::MakeGuid("{60256BB0-5365-4004-812D-F1C86E6CDD63}");

// The members' ids, the same for every caller (late-bound containers name
// them; controls that mirror the player reuse the numbers).
namespace PlayerDispid {
inline constexpr DISPID ReadyState = -525;
inline constexpr DISPID Movie = 102;
inline constexpr DISPID FrameNum = 103;
inline constexpr DISPID Playing = 104;
inline constexpr DISPID Quality = 105;
inline constexpr DISPID ScaleMode = 106;
inline constexpr DISPID SAlign = 107;
inline constexpr DISPID BackgroundColor = 108;
inline constexpr DISPID WMode = 109;
inline constexpr DISPID Play = 110;
inline constexpr DISPID IsPlaying = 111;
inline constexpr DISPID SetVariable = 151;
inline constexpr DISPID GetVariable = 152;
inline constexpr DISPID SeamlessTabbing = 192;
// Events.
inline constexpr DISPID FSCommand = 150;
inline constexpr DISPID OnReadyStateChange = -609;
}  // namespace PlayerDispid

// Ready states: no movie, then the movie loaded and playable.
inline constexpr LONG kReadyStateLoading = 0;
inline constexpr LONG kReadyStateComplete = 4;

// The player's automation interface (dual).
//   Movie: the path of a movie descriptor; the put reads the file before it
//     returns (the caller may delete it then) and fails when the file is no
//     movie of this program. An empty path unloads.
//   FrameNum: the frame shown, 0-based; -1 without a movie. A put beyond the
//     movie's frames shows the last one.
//   Quality: 0 and 2 draw without smoothing, any other value smoothed.
//   ScaleMode: 0 show all (default), 1 no border, 2 exact fit, 3 no scale;
//     any other value is taken as 0.
//   SAlign: letters L, R, T and B; the movie is centred on a missing axis.
//   BackgroundColor: 0x00RRGGBB, or -1 for the movie's own colour.
//   WMode: "Window" (default), "Opaque" or "Transparent" (no background).
//   GetVariable fails for a variable the movie does not have.
struct IMoviePlayer : public IDispatch {
    STDMETHOD(get_ReadyState)(LONG* state) = 0;
    STDMETHOD(get_Movie)(BSTR* path) = 0;
    STDMETHOD(put_Movie)(BSTR path) = 0;
    STDMETHOD(get_FrameNum)(LONG* frame) = 0;
    STDMETHOD(put_FrameNum)(LONG frame) = 0;
    STDMETHOD(get_Playing)(VARIANT_BOOL* playing) = 0;
    STDMETHOD(put_Playing)(VARIANT_BOOL playing) = 0;
    STDMETHOD(get_Quality)(LONG* quality) = 0;
    STDMETHOD(put_Quality)(LONG quality) = 0;
    STDMETHOD(get_ScaleMode)(LONG* mode) = 0;
    STDMETHOD(put_ScaleMode)(LONG mode) = 0;
    STDMETHOD(get_SAlign)(BSTR* align) = 0;
    STDMETHOD(put_SAlign)(BSTR align) = 0;
    STDMETHOD(get_BackgroundColor)(LONG* color) = 0;
    STDMETHOD(put_BackgroundColor)(LONG color) = 0;
    STDMETHOD(get_WMode)(BSTR* mode) = 0;
    STDMETHOD(put_WMode)(BSTR mode) = 0;
    STDMETHOD(Play)() = 0;
    STDMETHOD(IsPlaying)(VARIANT_BOOL* playing) = 0;
    STDMETHOD(SetVariable)(BSTR name, BSTR value) = 0;
    STDMETHOD(GetVariable)(BSTR name, BSTR* value) = 0;
    STDMETHOD(get_SeamlessTabbing)(VARIANT_BOOL* seamless) = 0;
    STDMETHOD(put_SeamlessTabbing)(VARIANT_BOOL seamless) = 0;

protected:
    ~IMoviePlayer() = default;
};

// The player's events (a dispinterface):
//   150 FSCommand(BSTR command, BSTR args): a command of the movie
//  -609 OnReadyStateChange(long newState)
struct _IMoviePlayerEvents : public IDispatch {
protected:
    ~_IMoviePlayerEvents() = default;
};

OCOM_DECLARE_INTERFACE_ID(IMoviePlayer, IID_IMoviePlayer);
OCOM_DECLARE_INTERFACE_ID(_IMoviePlayerEvents, DIID__IMoviePlayerEvents);

namespace movie {

// The player's type information: the names and ids of IMoviePlayer's
// members, and calls on a player through its interface, never through its
// IDispatch::Invoke.
class OMOVIE_API TypeInfo {
public:
    // DISP_E_UNKNOWNNAME (and DISPID_UNKNOWN) for a name the player lacks;
    // names compare without regard to case.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) const;
    // Calls member memid of instance, which must be a player; E_NOINTERFACE
    // otherwise. A failing member gives its own HRESULT when exception is null.
    HRESULT Invoke(IUnknown* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argError) const;
};

// The one type information of the player.
OMOVIE_API const TypeInfo* GetPlayerTypeInfo();

}  // namespace movie

extern "C" {
// The player's class object: CLSID_MoviePlayer only
// (CLASS_E_CLASSNOTAVAILABLE otherwise).
OMOVIE_API HRESULT MoviePlayerGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object);
}
