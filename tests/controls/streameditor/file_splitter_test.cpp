// The Cutdesk module: registration under its ProgIDs, the FileSplitter
// object made by class id through COM, its IFileSplitter calls, and its
// events with their dispids and argument types as a sink receives them.
#include "SnipworkLib.h"

#include "com/bstr.h"
#include "com/dispevent.h"
#include "com/ptr.h"
#include "com/runtime.h"

#include "movie/ax_window.h"

#include "support/com_test_support.h"
#include "support/qt_test_app.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests the splitter control from outside its module, through the registry, COM calls and events,
// plus its child windows found by object name. The fixture starts the Qt application, registers
// the module and keeps a parent widget; a container window on that parent then creates the control
// by class id. A sink object turns incoming events into text lines in one list, which is cleared
// before a step and compared afterwards. The sink is advised once the control exists and unadvised
// before either goes away.
const std::string kModule = ORVANE_CUTDESK_MODULE;

// Records the events as text; answers the two questions with TRUE.
class CEventLog {
public:
    // Maps each listed dispid to the method of the same name. The method signatures matter too:
    // the arguments are unpacked into their types, such as the 64-bit point of Split.
    OCOM_SINK_TABLE(CEventLog)
    OCOM_DISP_METHOD(SplitterEventDispid::Split, "Split", Split)
    OCOM_DISP_METHOD(SplitterEventDispid::Stop, "Stop", Stop)
    OCOM_DISP_METHOD(SplitterEventDispid::StreamRenamed, "StreamRenamed", StreamRenamed)
    OCOM_DISP_METHOD(SplitterEventDispid::OnDragEnter, "OnDragEnter", OnDragEnter)
    OCOM_DISP_METHOD(SplitterEventDispid::OnDrop, "OnDrop", OnDrop)
    OCOM_DISP_METHOD(SplitterEventDispid::CanCombine, "CanCombine", CanCombine)
    OCOM_END_DISPATCH_TABLE();

    HRESULT Split(LONG position, LONGLONG point)
    {
        lines.push_back("Split " + std::to_string(position) + " " + std::to_string(point));
        return S_OK;
    }
    HRESULT Stop()
    {
        lines.push_back("Stop");
        return S_OK;
    }
    HRESULT StreamRenamed(LONG position, BSTR name)
    {
        lines.push_back("StreamRenamed " + std::to_string(position) + " " + ocom::FromBSTR(name));
        return S_OK;
    }
    HRESULT OnDragEnter(IUnknown* data, VARIANT_BOOL* allow)
    {
        CComPtr<IDataObject> object;
        EXPECT_EQ(data->QueryInterface(&object), S_OK);
        // GetData fills the raw BSTR, and the CComBSTR around it frees it. The HTML query must
        // fail, as the drag offers a file list and no HTML.
        CComBSTR text;
        EXPECT_EQ(object->GetData(kFileListFormat, &text.m_str), S_OK);
        EXPECT_EQ(object->QueryGetData("text/html"), DV_E_FORMATETC);
        lines.push_back("OnDragEnter " + text.ToUtf8());
        *allow = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT OnDrop(LONG position, IUnknown*)
    {
        lines.push_back("OnDrop " + std::to_string(position));
        return S_OK;
    }
    HRESULT CanCombine(LONG a, LONG b, VARIANT_BOOL* can)
    {
        lines.push_back("CanCombine " + std::to_string(a) + " " + std::to_string(b));
        *can = VARIANT_TRUE;
        return S_OK;
    }

    std::vector<std::string> lines;
    CDispEventSink<CEventLog, &DIID__IFileSplitterEvents> sink{this};
};

class FileSplitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::qtTestApp();
        parent = new QWidget;
        ASSERT_EQ(ocom::test::CallRegistrationEntry(kModule, false), S_OK);
    }
    void TearDown() override
    {
        // The control's interface goes before its container window, and unused modules are
        // unloaded last, when no object of theirs should remain.
        splitter.Release();
        delete parent;
        CoFreeUnusedLibraries();
    }

    // Declared first, so the apartment is there before the interface pointer below and is left
    // after that pointer is destroyed.
    ocom::test::Apartment apartment;
    CComPtr<IFileSplitter> splitter;
    QWidget* parent = nullptr;  // made once the application is there
};

}  // namespace

TEST_F(FileSplitterTest, RegistersAsAnInsertableApartmentControl)
{
    EXPECT_EQ(ocom::test::ReadClassesValue("Snipwork.FileSplitter.1"), "FileSplitter Class");
    EXPECT_EQ(ocom::test::ReadClassesValue("Snipwork.FileSplitter\\CurVer"), "Snipwork.FileSplitter.1");
    EXPECT_TRUE(ocom::test::ClassesKeyExists("Snipwork.FileSplitter.1\\Insertable"));
    const std::string key = "CLSID\\{53B5DDBD-55B6-4EAC-B7E5-E41AD93CF4FF}";
    EXPECT_EQ(ocom::test::ReadClassesValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_TRUE(ocom::test::ClassesKeyExists(key + "\\Control"));
    EXPECT_EQ(ocom::test::ReadClassesValue(key + "\\ToolboxBitmap32"), kModule + ", 102");
    // After unregistering, both the class key and the versioned ProgID must be gone; the next
    // SetUp registers them again.
    EXPECT_EQ(ocom::test::CallRegistrationEntry(kModule, true), S_OK);
    EXPECT_FALSE(ocom::test::ClassesKeyExists(key));
    EXPECT_FALSE(ocom::test::ClassesKeyExists("Snipwork.FileSplitter.1"));
}

TEST_F(FileSplitterTest, DrivesItsWindowAndRaisesEventsToTheSinks)
{
    // Made by class id and put in place by a container window.
    auto* host = new movie::CAxWindow(parent);
    host->resize(628, 150);
    ASSERT_EQ(host->CreateControl("{53B5DDBD-55B6-4EAC-B7E5-E41AD93CF4FF}"), S_OK);
    ASSERT_EQ(host->QueryControl(&splitter), S_OK);
    EXPECT_EQ(splitter->get_Length(nullptr), E_POINTER);
    parent->show();
    // The module has its own copy of the editor's classes: reach its windows by name.
    QWidget* editor = host->findChild<QWidget*>("StreamSplitter");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->size(), QSize(628, 150));
    QWidget* toolbar = editor->findChild<QWidget*>("SplitToolbar");
    QWidget* strip = editor->findChild<QWidget*>("StreamsSet");
    ASSERT_TRUE(toolbar && strip);

    CEventLog log;
    ASSERT_EQ(log.sink.Advise(splitter), S_OK);
    CComBSTR name("a.mp3"), description(" 128KBPS STEREO 44.1KHZ");
    // Eight hours are 28800 s, or 2.88 billion units at 100000 a second, more than a signed 32-bit
    // value holds; the LL suffix makes the whole product 64-bit.
    const LONGLONG eightHours = 8LL * 3600 * kStreamTimeUnitsPerSecond;
    EXPECT_EQ(splitter->InsertStream(-1, name.m_str, description.m_str, eightHours), S_OK);
    LONGLONG length = 0;
    EXPECT_EQ(splitter->get_Length(&length), S_OK);
    EXPECT_EQ(length, eightHours);
    // The insert raises a single Stop. Events from creation are absent because the sink was
    // connected later.
    EXPECT_EQ(log.lines, std::vector<std::string>({"Stop"}));

    // The pointer at the strip's middle: Split raises the 64-bit offset.
    EXPECT_EQ(splitter->SetPointer(0, eightHours / 2), S_OK);
    log.lines.clear();
    QTest::mouseClick(toolbar, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Stop");
    // "Split 0 " is eight characters, so the rest is the offset. The tolerance is a 600th of the
    // length, 48 s, because the offset comes from a pointer held in whole pixels.
    EXPECT_NEAR(std::stod(log.lines[1].substr(8)), eightHours / 2.0, eightHours / 600.0);

    // A drag's data reaches the sink as a data object with the file list.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/Über Nacht/a b.mp3")});
    log.lines.clear();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(strip, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);  // never a move: the file manager keeps its file
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(strip, &drop);
    // The list arrives as percent-encoded UTF-8 with the URL ended by CRLF. x = 10 is in the left
    // half of the one segment, so the drop index is 0, before it.
    EXPECT_EQ(log.lines,
              std::vector<std::string>({"OnDragEnter file:///tmp/%C3%9Cber%20Nacht/a%20b.mp3\r\n", "OnDrop 0"}));

    EXPECT_EQ(log.sink.Unadvise(splitter), S_OK);
}
