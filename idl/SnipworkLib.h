// The Snipwork type library of the stream editor control (the FileSplitter
// class of the Cutdesk module): IFileSplitter, its events
// _IFileSplitterEvents, their dispids and dispatch tables, the event proxy
// the control raises them through, the data of a drag as the control hands
// it to its host, and the one call with which a host puts the control into
// one of its windows. The control implements these; the library's editor
// host calls them.
//
// Every time and length counts kStreamTimeUnitsPerSecond units per second in
// 64 bits (32 bits overflow after 5 h 57 min, shorter than a night's
// recording).
#pragma once

#include "com/connection_impl.h"
#include "com/dispatch_impl.h"

inline constexpr LONGLONG kStreamTimeUnitsPerSecond = 100000;

inline constexpr GUID LIBID_SnipworkLib = ocom::MakeGuid("{D81C7A93-CB9F-4797-9AC6-028FCFC59CC0}");
inline constexpr CLSID CLSID_FileSplitter = ocom::MakeGuid("{53B5DDBD-55B6-4EAC-B7E5-E41AD93CF4FF}");
inline constexpr IID IID_IFileSplitter = ocom::MakeGuid("{A028708F-9E92-46E3-802E-95E0C179209B}");
inline constexpr IID DIID__IFileSplitterEvents = ocom::MakeGuid("{4C5BECE0-5FAF-4474-9A08-A9C46A9D6EE2}");
inline constexpr IID IID_IDataObject = ocom::MakeGuid("{0000010E-0000-0000-C000-000000000046}");

// The drag's data format of a file list: one file:// address per line.
inline constexpr const char* kFileListFormat = "text/uri-list";
#define DV_E_FORMATETC OCOM_HR(0x80040064u)

// The data of a drag, by MIME type.
struct IDataObject : public IUnknown {
    // S_OK when the data is offered in format, else DV_E_FORMATETC.
    STDMETHOD(QueryGetData)(LPCSTR format) = 0;
    // The data in format as text; DV_E_FORMATETC when it is not offered.
    STDMETHOD(GetData)(LPCSTR format, BSTR* data) = 0;

protected:
    ~IDataObject() = default;
};

// The stream editor control (dual). Positions are stream indexes; a
// negative or too large one appends for InsertStream and is ignored by the
// others, which still return S_OK.
struct IFileSplitter : public IDispatch {
    STDMETHOD(InsertStream)(INT Position, BSTR Name, BSTR Description, LONGLONG Length) = 0;  // 1
    STDMETHOD(RemoveStream)(INT Position) = 0;  // 2
    STDMETHOD(RenameStream)(INT Position, BSTR Name) = 0;  // 3
    // Moves the play pointer to Offset inside stream Position.
    STDMETHOD(SetPointer)(INT Position, LONGLONG Offset) = 0;  // 50
    // The host's playback started or ended: the buttons follow.
    STDMETHOD(Play)() = 0;  // 51
    STDMETHOD(Stop)() = 0;  // 52
    STDMETHOD(get_Length)(LONGLONG* pVal) = 0;  // 100

protected:
    ~IFileSplitter() = default;
};

// The control's events (a dispinterface). A data object travels as
// VT_UNKNOWN (the host asks it for IDataObject); the out flags as
// VT_BYREF | VT_I2, preset to VARIANT_FALSE.
//     1 OnMenuInsertStream(int nPosition)
//     2 OnMenuRenameStream(int nPosition)
//     3 StreamRemoved(int nPosition)            before the stream goes
//     4 StreamRenamed(int nPosition, BSTR NewName)
//    20 OnDragEnter(IUnknown* pDataObj, VARIANT_BOOL* pAllowDrop)
//    21 OnDrop(int nPosition, IUnknown* pDataObj)  -1: after the last stream
//    22 StartDrag(int nPosition)                after the stream went
//   100 Split(int nPosition, LONGLONG nPoint)
//   101 Combine(int nPosition1, int nPosition2)   nPosition1 < nPosition2
//   102 Play(int nPosition, LONGLONG nStartPoint)
//   103 Stop()
//   104 CanCombine(int nPosition1, int nPosition2, VARIANT_BOOL* bCan)
struct _IFileSplitterEvents : public IDispatch {
protected:
    ~_IFileSplitterEvents() = default;
};

namespace SplitterEventDispid {
inline constexpr DISPID OnMenuInsertStream = 1;
inline constexpr DISPID OnMenuRenameStream = 2;
inline constexpr DISPID StreamRemoved = 3;
inline constexpr DISPID StreamRenamed = 4;
inline constexpr DISPID OnDragEnter = 20;
inline constexpr DISPID OnDrop = 21;
inline constexpr DISPID StartDrag = 22;
inline constexpr DISPID Split = 100;
inline constexpr DISPID Combine = 101;
inline constexpr DISPID Play = 102;
inline constexpr DISPID Stop = 103;
inline constexpr DISPID CanCombine = 104;
}  // namespace SplitterEventDispid

OCOM_DECLARE_INTERFACE_ID(IFileSplitter, IID_IFileSplitter);
OCOM_DECLARE_INTERFACE_ID(_IFileSplitterEvents, DIID__IFileSplitterEvents);
OCOM_DECLARE_INTERFACE_ID(IDataObject, IID_IDataObject);

OCOM_DISPATCH_TABLE(IFileSplitter)
OCOM_DISP_METHOD(1, "InsertStream", InsertStream)
OCOM_DISP_METHOD(2, "RemoveStream", RemoveStream)
OCOM_DISP_METHOD(3, "RenameStream", RenameStream)
OCOM_DISP_METHOD(50, "SetPointer", SetPointer)
OCOM_DISP_METHOD(51, "Play", Play)
OCOM_DISP_METHOD(52, "Stop", Stop)
OCOM_DISP_PROPGET(100, "Length", get_Length)
OCOM_END_DISPATCH_TABLE();

// The event proxy of the control T: raises each event on every advised sink
// in turn; results are ignored. Arguments are borrowed.
template <class T>
class CProxy_IFileSplitterEvents : public IConnectionPointImpl<T, &DIID__IFileSplitterEvents> {
public:
    void Fire_OnMenuInsertStream(INT nPosition)
    {
        this->FireEvent(SplitterEventDispid::OnMenuInsertStream, LONG(nPosition));
    }
    void Fire_OnMenuRenameStream(INT nPosition)
    {
        this->FireEvent(SplitterEventDispid::OnMenuRenameStream, LONG(nPosition));
    }
    void Fire_StreamRemoved(INT nPosition) { this->FireEvent(SplitterEventDispid::StreamRemoved, LONG(nPosition)); }
    void Fire_StreamRenamed(INT nPosition, BSTR NewName)
    {
        this->FireEvent(SplitterEventDispid::StreamRenamed, LONG(nPosition), NewName);
    }
    void Fire_OnDragEnter(IUnknown* pDataObj, VARIANT_BOOL* pAllowDrop)
    {
        *pAllowDrop = VARIANT_FALSE;
        this->FireEvent(SplitterEventDispid::OnDragEnter, pDataObj, pAllowDrop);
    }
    void Fire_OnDrop(INT nPosition, IUnknown* pDataObj)
    {
        this->FireEvent(SplitterEventDispid::OnDrop, LONG(nPosition), pDataObj);
    }
    void Fire_StartDrag(INT nPosition) { this->FireEvent(SplitterEventDispid::StartDrag, LONG(nPosition)); }
    void Fire_Split(INT nPosition, LONGLONG nPoint)
    {
        this->FireEvent(SplitterEventDispid::Split, LONG(nPosition), nPoint);
    }
    void Fire_Combine(INT nPosition1, INT nPosition2)
    {
        this->FireEvent(SplitterEventDispid::Combine, LONG(nPosition1), LONG(nPosition2));
    }
    void Fire_Play(INT nPosition, LONGLONG nStartPoint)
    {
        this->FireEvent(SplitterEventDispid::Play, LONG(nPosition), nStartPoint);
    }
    void Fire_Stop() { this->FireEvent(SplitterEventDispid::Stop); }
    void Fire_CanCombine(INT nPosition1, INT nPosition2, VARIANT_BOOL* bCan)
    {
        *bCan = VARIANT_FALSE;
        this->FireEvent(SplitterEventDispid::CanCombine, LONG(nPosition1), LONG(nPosition2), bCan);
    }
};
