// The FileSplitter class of the Cutdesk module: the stream editor control as
// a COM control of the control framework. It answers IFileSplitter by
// driving the editor's window, which it makes inside its own window when a
// container puts it in place, and raises that window's events to the sinks
// advised on its _IFileSplitterEvents connection point, the data of a drag
// handed over as an IDataObject. UI thread only.
#pragma once

#include "controls/streameditor/stream_splitter.h"

#include "SnipworkLib.h"

#include "com/object.h"
#include "movie/control.h"
#include "com/registration.h"

#include <QPointer>

#include <span>

class CFileSplitter : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CFileSplitter, &CLSID_FileSplitter>,
                      public IDispatchImpl<CFileSplitter, IFileSplitter>,
                      public movie::CComControl<CFileSplitter>,
                      public IConnectionPointContainerImpl<CFileSplitter>,
                      public CProxy_IFileSplitterEvents<CFileSplitter> {
public:
    static ocom::ClassRegistration GetRegistration();
    // The extent alone ("_cx", "_cy").
    static std::span<const movie::PropertyMapEntry> GetPropertyMap();

    BEGIN_COM_MAP(CFileSplitter)
    COM_INTERFACE_ENTRY(IFileSplitter)
    COM_INTERFACE_ENTRY2(IDispatch, IFileSplitter)
    MOVIE_CONTROL_INTERFACE_ENTRIES()
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFileSplitter)
    CONNECTION_POINT_ENTRY(DIID__IFileSplitterEvents)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    END_CONNECTION_POINT_MAP()

    void FinalRelease();

    STDMETHOD(InsertStream)(INT Position, BSTR Name, BSTR Description, LONGLONG Length) override;
    STDMETHOD(RemoveStream)(INT Position) override;
    STDMETHOD(RenameStream)(INT Position, BSTR Name) override;
    STDMETHOD(SetPointer)(INT Position, LONGLONG Offset) override;
    STDMETHOD(Play)() override;
    STDMETHOD(Stop)() override;
    STDMETHOD(get_Length)(LONGLONG* pVal) override;

    // The control framework's hooks: the editor's window fills the control's.
    LRESULT OnCreate();
    void OnSize();
    void OnFinalMessage();
    HRESULT OnDraw(movie::DrawInfo& di);

private:
    // Raises the window's events to the sinks.
    class CEvents final : public IStreamSplitterEvents {
    public:
        explicit CEvents(CFileSplitter* pOwner) : m_pOwner(pOwner) {}
        void OnMenuInsertStream(int nPosition) override;
        void OnMenuRenameStream(int nPosition) override;
        void StreamRemoved(int nPosition) override;
        void StreamRenamed(int nPosition, const std::string& newName) override;
        void OnDragEnter(const QMimeData* pData, bool* pAllowDrop) override;
        void OnDrop(int nPosition, const QMimeData* pData) override;
        void StartDrag(int nPosition) override;
        void Split(int nPosition, int64_t nPoint) override;
        void Combine(int nPosition1, int nPosition2) override;
        void Play(int nPosition, int64_t nStartPoint) override;
        void Stop() override;
        void CanCombine(int nPosition1, int nPosition2, bool* pCan) override;

    private:
        CFileSplitter* m_pOwner;
    };

    CEvents m_events{this};
    QPointer<CStreamSplitter> m_window;
};
