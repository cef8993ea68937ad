// The FileSplitter class of the Cutdesk module: the stream editor control as
// a COM object. It answers IFileSplitter by driving its window (made when a
// container puts it in place), and raises the window's events to the sinks
// advised on its _IFileSplitterEvents connection point, the data of a drag
// handed over as an IDataObject. UI thread only.
#pragma once

#include "controls/streameditor/stream_splitter.h"

#include "SnipworkLib.h"

#include "com/object.h"
#include "com/registration.h"

#include <QPointer>

class CFileSplitter : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CFileSplitter, &CLSID_FileSplitter>,
                      public IDispatchImpl<CFileSplitter, IFileSplitter>,
                      public IInPlaceWindow,
                      public IConnectionPointContainerImpl<CFileSplitter>,
                      public CProxy_IFileSplitterEvents<CFileSplitter> {
public:
    static ocom::ClassRegistration GetRegistration();

    BEGIN_COM_MAP(CFileSplitter)
    COM_INTERFACE_ENTRY(IFileSplitter)
    COM_INTERFACE_ENTRY2(IDispatch, IFileSplitter)
    COM_INTERFACE_ENTRY(IInPlaceWindow)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CFileSplitter)
    CONNECTION_POINT_ENTRY(DIID__IFileSplitterEvents)
    END_CONNECTION_POINT_MAP()

    void FinalRelease();

    STDMETHOD(InsertStream)(INT Position, BSTR Name, BSTR Description, LONGLONG Length) override;
    STDMETHOD(RemoveStream)(INT Position) override;
    STDMETHOD(RenameStream)(INT Position, BSTR Name) override;
    STDMETHOD(SetPointer)(INT Position, LONGLONG Offset) override;
    STDMETHOD(Play)() override;
    STDMETHOD(Stop)() override;
    STDMETHOD(get_Length)(LONGLONG* pVal) override;

    STDMETHOD(CreateInPlaceWindow)(QWidget* parent, QWidget** window) override;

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
