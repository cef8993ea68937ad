/*
 * Sets up and clears away what a control test runs in. The suite registers both control modules
 * once, then each test points TMPDIR at its own folder, and Host builds a shown window around a
 * control. TearDown drops that window before it puts TMPDIR back. A change recorder listens at a
 * control's connection point from Advise until Unadvise and keeps the dispids in the order they
 * came.
 */
#include "control_test_support.h"

#include "support/qt_test_app.h"

#include <cstdlib>
#include <filesystem>

namespace controls::test {

CComPtr<CChangeRecorder> CChangeRecorder::Create()
{
    CComObject<CChangeRecorder>* recorder = nullptr;
    if (FAILED(CComObject<CChangeRecorder>::CreateInstance(&recorder)))
        return nullptr;
    // The returned pointer holds the reference that keeps the recorder alive.
    return CComPtr<CChangeRecorder>(recorder);
}

HRESULT CChangeRecorder::Advise(IUnknown* source)
{
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(&container);
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(IID_IPropertyNotifySink, &m_point);
    return FAILED(hr) ? hr : m_point->Advise(static_cast<IPropertyNotifySink*>(this), &m_cookie);
}

HRESULT CChangeRecorder::Unadvise()
{
    // The point is released below, so a second Unadvise ends here too.
    if (!m_point)
        return CONNECT_E_NOCONNECTION;
    HRESULT hr = m_point->Unadvise(m_cookie);
    m_point.Release();
    return hr;
}

STDMETHODIMP CChangeRecorder::OnChanged(DISPID dispid)
{
    changed.push_back(dispid);
    return S_OK;
}

void ControlTest::SetUpTestSuite()
{
    // This function is static and runs before a fixture exists, so it needs an apartment of its
    // own.
    ocom::test::Apartment apartment;
    ASSERT_EQ(ocom::test::CallRegistrationEntry(TONEPANEL_MODULE, false), S_OK);
    ASSERT_EQ(ocom::test::CallRegistrationEntry(VECTORSTAGE_MODULE, false), S_OK);
}

void ControlTest::SetUp()
{
    orvane::test::qtTestApp();
    const char* old = std::getenv("TMPDIR");
    // Remembered apart from the text, so that TearDown can tell an unset TMPDIR from an empty one.
    hadTmpdir_ = old != nullptr;
    savedTmpdir_ = old ? old : "";
    setenv("TMPDIR", temp.path().c_str(), 1);
}

void ControlTest::TearDown()
{
    // The window owns the host as its child and deletes it, so the pointer is cleared first.
    host = nullptr;
    window.reset();
    if (hadTmpdir_)
        setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

HRESULT ControlTest::Host(const std::string& name, QSize size, IPropertyBag* bag)
{
    window = std::make_unique<QWidget>();
    // Leaves a margin of 10 on each side: a host of 267 by 141 gets a window of 287 by 161.
    window->resize(size + QSize(20, 20));
    window->move(100, 100);
    host = new movie::CAxWindow(window.get());
    host->setGeometry(QRect(QPoint(10, 10), size));
    window->show();
    return host->CreateControl(name, bag);
}

size_t ControlTest::TempFiles() const
{
    namespace fs = std::filesystem;
    return static_cast<size_t>(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()));
}

std::string ControlTest::WriteMovie(const std::string& descriptor, const std::string& name)
{
    const std::string path = scratch.file(name);
    orvane::test::writeFile(path, descriptor);
    return path;
}

QWidget* ControlWindow(IUnknown* control)
{
    CComQIPtr<IOleWindow> oleWindow(control);
    QWidget* window = nullptr;
    if (oleWindow)
        oleWindow->GetWindow(&window);
    return window;
}

QWidget* PlayerWindow(IUnknown* control)
{
    QWidget* window = ControlWindow(control);
    if (!window)
        return nullptr;
    // The first direct child is taken as the player; a control window without children gives null.
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        return child;
    return nullptr;
}

}  // namespace controls::test
