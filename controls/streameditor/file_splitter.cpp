/*
 * Joins a COM control to the Qt window of the stream editor, in both directions. Calls from a
 * container have their text converted and are passed to m_window; what the window raises arrives
 * in CEvents, which converts strings, flags and drag data and fires it to the sinks. The window
 * exists from OnCreate on, and until then the editing and playback calls return E_UNEXPECTED. Some
 * calls make the window raise Stop before they return, so a sink can be entered from within a
 * container's own call.
 */
#include "controls/streameditor/file_splitter.h"

#include "com/bstr.h"
#include "com/ptr.h"
#include "com/server.h"

#include <QMimeData>

namespace {

// The data of a drag for the time of one event.
class CMimeDataObject : public CComObjectRootEx<CComSingleThreadModel>, public IDataObject {
public:
    BEGIN_COM_MAP(CMimeDataObject)
    COM_INTERFACE_ENTRY(IDataObject)
    END_COM_MAP()

    void SetData(const QMimeData* pData) { m_pData = pData; }

    // Formats are compared as MIME type names. A null name or an object without data is answered
    // like an unknown format.
    STDMETHOD(QueryGetData)(LPCSTR format) override
    {
        return format && m_pData && m_pData->hasFormat(format) ? S_OK : DV_E_FORMATETC;
    }
    STDMETHOD(GetData)(LPCSTR format, BSTR* data) override
    {
        // The result is cleared before the format is checked, so a caller that ignores the error
        // code finds null and not a stale pointer. On success the caller owns the string, as COM
        // expects of an out BSTR.
        if (!data)
            return E_POINTER;
        *data = nullptr;
        if (QueryGetData(format) != S_OK)
            return DV_E_FORMATETC;
        *data = ocom::ToBSTR(m_pData->data(format).toStdString());
        return S_OK;
    }

private:
    // Borrowed from the Qt event and neither copied nor deleted here, so a sink has to read what
    // it needs while the event is being handled.
    const QMimeData* m_pData = nullptr;
};

// A data object over pData whose reference the event's sinks may take.
CComPtr<IUnknown> WrapData(const QMimeData* pData)
{
    CComObject<CMimeDataObject>* object = nullptr;
    CComPtr<IUnknown> unknown;
    // QueryInterface stores a counted reference in unknown, and that reference is what the caller
    // receives. If creation fails the result is null, which both drag handlers test before firing.
    if (SUCCEEDED(CComObject<CMimeDataObject>::CreateInstance(&object))) {
        object->SetData(pData);
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    }
    return unknown;
}

std::string Text(BSTR text) { return ocom::FromBSTR(text); }

}  // namespace

ocom::ClassRegistration CFileSplitter::GetRegistration()
{
    constexpr int kToolboxBitmap = 102;
    return movie::ControlRegistration(
        {
            .clsid = CLSID_FileSplitter,
            .description = "FileSplitter Class",
            .progId = "Snipwork.FileSplitter.1",
            .versionIndependentProgId = "Snipwork.FileSplitter",
            .threadingModel = "Apartment",
            .typeLib = LIBID_SnipworkLib,
            .version = "1.0",
        },
        kToolboxBitmap);
}

std::span<const movie::PropertyMapEntry> CFileSplitter::GetPropertyMap()
{
    // Static because the returned span refers to the array without copying it.
    static constexpr movie::PropertyMapEntry entries[] = {
        {"_cx", 0, VT_UI4},
        {"_cy", 0, VT_UI4},
    };
    return entries;
}

void CFileSplitter::FinalRelease()
{
    // The window holds a plain pointer to m_events, a member of this object. Clearing it before
    // the base class tears down keeps a window that still exists from raising events into a
    // destroyed control.
    if (m_window)
        m_window->SetEvents(nullptr);
    CComControl<CFileSplitter>::FinalRelease();
}

// S_OK means that the window was told, not that it accepted the position. The window raises Stop
// on the way, so sinks hear Fire_Stop before this returns.
STDMETHODIMP CFileSplitter::InsertStream(INT Position, BSTR Name, BSTR Description, LONGLONG Length)
{
    if (!m_window)
        return E_UNEXPECTED;
    m_window->InsertStream(Position, Text(Name), Text(Description), Length);
    return S_OK;
}

STDMETHODIMP CFileSplitter::RemoveStream(INT Position)
{
    if (!m_window)
        return E_UNEXPECTED;
    m_window->RemoveStream(Position);
    return S_OK;
}

STDMETHODIMP CFileSplitter::RenameStream(INT Position, BSTR Name)
{
    if (!m_window)
        return E_UNEXPECTED;
    m_window->RenameStream(Position, Text(Name));
    return S_OK;
}

// A position for which the window finds no segment is ignored there, and the caller still gets
// S_OK.
STDMETHODIMP CFileSplitter::SetPointer(INT Position, LONGLONG Offset)
{
    if (!m_window)
        return E_UNEXPECTED;
    m_window->SetPointer(Position, Offset);
    return S_OK;
}

// Switches the window's buttons without raising Fire_Play, so a sink may call it while handling
// that event and start no loop.
STDMETHODIMP CFileSplitter::Play()
{
    if (!m_window)
        return E_UNEXPECTED;
    m_window->Play();
    return S_OK;
}

STDMETHODIMP CFileSplitter::Stop()
{
    if (!m_window)
        return E_UNEXPECTED;
    m_window->Stop();
    return S_OK;
}

// Unlike the editing calls, this succeeds without a window and reports a length of 0.
STDMETHODIMP CFileSplitter::get_Length(LONGLONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_window ? m_window->GetLength() : 0;
    return S_OK;
}

LRESULT CFileSplitter::OnCreate()
{
    // The editor is a child of the control's window, so Qt deletes it with its parent. Its
    // constructor already raises Stop through m_events, before m_window is assigned; a sink that
    // calls back at that moment gets E_UNEXPECTED.
    m_window = new CStreamSplitter(&m_events, m_hWnd.data());
    m_window->setGeometry(m_hWnd->rect());
    m_window->show();
    return 0;
}

void CFileSplitter::OnSize()
{
    if (m_window && m_hWnd)
        m_window->setGeometry(m_hWnd->rect());
}

void CFileSplitter::OnFinalMessage() { m_window = nullptr; }

HRESULT CFileSplitter::OnDraw(movie::DrawInfo& di)
{
    // Draws at the top left corner of the bounds in the window's own size; the width and height of
    // the bounds are not used for scaling.
    if (m_window && di.painter)
        m_window->render(di.painter, movie::FromRect(di.bounds).topLeft());
    return S_OK;
}

void CFileSplitter::CEvents::OnMenuInsertStream(int nPosition) { m_pOwner->Fire_OnMenuInsertStream(nPosition); }

void CFileSplitter::CEvents::OnMenuRenameStream(int nPosition) { m_pOwner->Fire_OnMenuRenameStream(nPosition); }

void CFileSplitter::CEvents::StreamRemoved(int nPosition) { m_pOwner->Fire_StreamRemoved(nPosition); }

void CFileSplitter::CEvents::StreamRenamed(int nPosition, const std::string& newName)
{
    CComBSTR name;
    // Storing into m_str hands the new string to the CComBSTR without a second copy. It is freed
    // when this function returns, so a sink that wants to keep the name must copy it.
    name.m_str = ocom::ToBSTR(newName);
    m_pOwner->Fire_StreamRenamed(nPosition, name.m_str);
}

void CFileSplitter::CEvents::OnDragEnter(const QMimeData* pData, bool* pAllowDrop)
{
    CComPtr<IUnknown> data = WrapData(pData);
    // The drop stays refused unless a sink changes the flag, and also when the data could not be
    // wrapped and no event is fired. Any nonzero answer counts as yes, not just VARIANT_TRUE.
    VARIANT_BOOL allow = VARIANT_FALSE;
    if (data)
        m_pOwner->Fire_OnDragEnter(data.p, &allow);
    *pAllowDrop = allow != VARIANT_FALSE;
}

void CFileSplitter::CEvents::OnDrop(int nPosition, const QMimeData* pData)
{
    CComPtr<IUnknown> data = WrapData(pData);
    if (data)
        m_pOwner->Fire_OnDrop(nPosition, data.p);
}

void CFileSplitter::CEvents::StartDrag(int nPosition) { m_pOwner->Fire_StartDrag(nPosition); }

void CFileSplitter::CEvents::Split(int nPosition, int64_t nPoint) { m_pOwner->Fire_Split(nPosition, nPoint); }

void CFileSplitter::CEvents::Combine(int nPosition1, int nPosition2) { m_pOwner->Fire_Combine(nPosition1, nPosition2); }

void CFileSplitter::CEvents::Play(int nPosition, int64_t nStartPoint) { m_pOwner->Fire_Play(nPosition, nStartPoint); }

void CFileSplitter::CEvents::Stop() { m_pOwner->Fire_Stop(); }

void CFileSplitter::CEvents::CanCombine(int nPosition1, int nPosition2, bool* pCan)
{
    // Without a sink that answers, the two streams count as not combinable.
    VARIANT_BOOL can = VARIANT_FALSE;
    m_pOwner->Fire_CanCombine(nPosition1, nPosition2, &can);
    *pCan = can != VARIANT_FALSE;
}

OBJECT_ENTRY_AUTO(CLSID_FileSplitter, CFileSplitter)
