// What the control tests share: an apartment with the control modules
// registered in the private hive, a private temp folder, a top-level window
// that hosts a control, and recorders of property changes.
#pragma once

#include "movie/ax_window.h"
#include "movie/ole_control.h"

#include "com/object.h"
#include "com/ptr.h"

#include "support/com_test_support.h"
#include "support/dispatch_recorder.h"
#include "support/temp_dir.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace controls::test {

// Records IPropertyNotifySink::OnChanged calls.
class CChangeRecorder : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyNotifySink {
public:
    BEGIN_COM_MAP(CChangeRecorder)
    COM_INTERFACE_ENTRY(IPropertyNotifySink)
    END_COM_MAP()

    static CComPtr<CChangeRecorder> Create();
    HRESULT Advise(IUnknown* source);
    HRESULT Unadvise();

    STDMETHOD(OnChanged)(DISPID dispid) override;
    STDMETHOD(OnRequestEdit)(DISPID) override { return S_OK; }

    std::vector<DISPID> changed;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

class ControlTest : public ::testing::Test {
protected:
    // The modules register once for the program's private hive.
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Creates the control by name (ProgID or CLSID) in a host window of the
    // given size inside a shown top-level window; bag as its stored state.
    HRESULT Host(const std::string& name, QSize size, IPropertyBag* bag = nullptr);
    // The hosted control asked for Q.
    template <class Q>
    CComPtr<Q> Hosted()
    {
        CComPtr<Q> object;
        if (host)
            host->QueryControl(&object);
        return object;
    }
    // Files in the private temp folder.
    size_t TempFiles() const;
    // A movie descriptor written to the scratch folder; its path.
    std::string WriteMovie(const std::string& descriptor, const std::string& name = "movie.orvmovie");

    ocom::test::Apartment apartment;
    orvane::test::TempDir temp;  // TMPDIR during the test
    orvane::test::TempDir scratch;
    std::unique_ptr<QWidget> window;  // the top-level window
    movie::CAxWindow* host = nullptr;

private:
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

// The control window a control hands out, and the player window inside it.
QWidget* ControlWindow(IUnknown* control);
QWidget* PlayerWindow(IUnknown* control);

}  // namespace controls::test
