// The tab strip: titles from the pages (cut at 50 characters with the whole
// title as tool tip), what its listeners hear and in which order when tabs
// come, go and change, the right-click menu, and the scroll and close
// buttons as tabs overflow and fit again.
#include "navigator_test_support.h"

#include "views/navigator/navigator_tab.h"

#include "support/qt_test_app.h"

#include <QTest>
#include <QToolButton>

#include <memory>

namespace orvane::test {
namespace {

// A strip whose right-click menu is answered by the test.
class CTestTab : public CNavigatorTab {
public:
    int menus = 0;
    UINT answer = ID_CLOSE_TAB;

protected:
    UINT TrackCloseMenu(const QPoint&) override
    {
        ++menus;
        return answer;
    }
};

class NavigatorTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qtTestApp();
        strip = std::make_unique<CTestTab>();
        strip->resize(600, 300);
        strip->show();
        strip->AddListener(listener.hwnd());
    }

    QWidget* AddWindow(const std::string& title)
    {
        windows.push_back(std::make_unique<QWidget>());
        strip->Addtab(windows.back().get(), title, -1);
        return windows.back().get();
    }
    void SendTitle(QWidget* window, const std::string& title)
    {
        ::SendMessage(strip->GetSafeHwnd(), WM_BROWSER_TITLE, reinterpret_cast<WPARAM>(title.c_str()),
                      reinterpret_cast<LPARAM>(window));
    }
    void SendClosing(QWidget* window)
    {
        ::SendMessage(strip->GetSafeHwnd(), WM_BROWSER_CLOSING, 0, reinterpret_cast<LPARAM>(window));
    }
    std::vector<std::string> Heard()
    {
        std::vector<std::string> heard = listener.Described();
        listener.messages.clear();
        return heard;
    }

    MessageLog listener;
    std::unique_ptr<CTestTab> strip;
    // The strip's tab windows, which go first (as the view's browsers do).
    std::vector<std::unique_ptr<QWidget>> windows;
};

TEST_F(NavigatorTabTest, TitlesLongerThanFiftyCharactersAreCutAndShownWholeAsToolTip)
{
    const std::string fifty(50, 't');
    const std::string fiftyOne = fifty + "u";
    // Characters, not bytes: a cut never splits one.
    const std::string accented = std::string(49, 'a') + "\xc3\xa9\xc3\xa9";  // 49 + "éé"

    QWidget* window = AddWindow("http://radio.example/");
    SendTitle(window, fifty);
    EXPECT_EQ(strip->GetTabText(0), fifty);
    EXPECT_EQ(strip->GetTabTip(0), "");
    EXPECT_TRUE(strip->toolTip().isEmpty());

    SendTitle(window, fiftyOne);
    EXPECT_EQ(strip->GetTabText(0), fifty + "...");
    EXPECT_EQ(strip->GetTabTip(0), fiftyOne);
    EXPECT_EQ(strip->toolTip().toStdString(), fiftyOne);

    SendTitle(window, accented);
    EXPECT_EQ(strip->GetTabText(0), std::string(49, 'a') + "\xc3\xa9...");
    EXPECT_EQ(strip->GetTabTip(0), accented);
}

TEST_F(NavigatorTabTest, ListenersHearOfTheCurrentTabAndATitleOnlyWhenItIsTheCurrentTabs)
{
    const std::string longTitle(60, 'x');
    QWidget* first = AddWindow("http://one.example/");
    QWidget* second = AddWindow("http://two.example/ with a title longer than fifty characters, whole");
    EXPECT_EQ(
        Heard(),
        (std::vector<std::string>{"ACTIVATED 0 http://one.example/",
                                  "ACTIVATED 1 http://two.example/ with a title longer than fifty characters, whole"}));
    EXPECT_EQ(strip->GetCurtab(), 1) << "a new tab becomes current";
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(first->isVisible());

    SendTitle(first, "Not current");
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(strip->GetTabText(0), "Not current");
    SendTitle(second, longTitle);
    EXPECT_EQ(Heard(), std::vector<std::string>{"ACTIVATED 1 " + std::string(50, 'x') + "..."});

    // A click on a tab makes it current; a message of a window without a
    // tab is ignored.
    QTest::mouseClick(strip.get(), Qt::LeftButton, {}, strip->GetTabRect(0).center());
    EXPECT_EQ(Heard(), std::vector<std::string>{"ACTIVATED 0 Not current"});
    QWidget stranger;
    SendTitle(&stranger, "Stranger");
    SendClosing(&stranger);
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(strip->GetCount(), 2);
}

TEST_F(NavigatorTabTest, BothWaysOfClosingTellTheClosingTabBeforeTheNewCurrentOne)
{
    QWidget* a = AddWindow("A");
    AddWindow("B");
    QWidget* c = AddWindow("C");
    Heard();

    // The close button closes the current tab.
    QTest::mouseClick(strip->GetCloseButton(), Qt::LeftButton);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"CLOSING 2", "ACTIVATED 1 B"}));
    EXPECT_EQ(strip->GetCount(), 2);

    // A page closing its window: the listeners let go of its tab while its
    // index still names it, then hear which tab is current.
    strip->SetCurtab(1);
    Heard();
    SendClosing(a);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"CLOSING 0", "ACTIVATED 0 B"}));
    EXPECT_EQ(strip->GetActiveWnd(), windows[1].get());
    (void)c;

    // The last tab: no activation follows, and the close button is off.
    QTest::mouseClick(strip->GetCloseButton(), Qt::LeftButton);
    EXPECT_EQ(Heard(), std::vector<std::string>{"CLOSING 0"});
    EXPECT_EQ(strip->GetCount(), 0);
    EXPECT_EQ(strip->GetCurtab(), -1);
    EXPECT_FALSE(strip->GetCloseButton()->isEnabled());
    strip->DeleteTab(0);
    EXPECT_TRUE(Heard().empty());
}

TEST_F(NavigatorTabTest, TheRightButtonOffersToCloseTheTabUnderItOnly)
{
    AddWindow("A");
    AddWindow("B");
    Heard();
    const QRect row = strip->GetTabRect(1);
    // Beside the tabs: no menu.
    QTest::mouseClick(strip.get(), Qt::RightButton, {}, QPoint(row.right() + 80, row.center().y()));
    EXPECT_EQ(strip->menus, 0);
    QTest::mouseClick(strip.get(), Qt::RightButton, {}, QPoint(strip->width() / 2, 20));
    EXPECT_EQ(strip->menus, 0) << "above the row is the page";

    // On the first tab: it becomes current, then the menu closes it.
    QTest::mouseClick(strip.get(), Qt::RightButton, {}, strip->GetTabRect(0).center());
    EXPECT_EQ(strip->menus, 1);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"ACTIVATED 0 A", "CLOSING 0", "ACTIVATED 0 B"}));

    strip->answer = 0;  // the menu dismissed
    QTest::mouseClick(strip.get(), Qt::RightButton, {}, strip->GetTabRect(0).center());
    EXPECT_EQ(strip->menus, 2);
    EXPECT_EQ(strip->GetCount(), 1);
}

TEST_F(NavigatorTabTest, ScrollButtonsFollowTheOverflowAndTheFirstTabReturnsWhenAllFit)
{
    strip->resize(400, 200);
    EXPECT_FALSE(strip->GetScrollLeftButton()->isEnabled());
    EXPECT_FALSE(strip->GetScrollRightButton()->isEnabled());
    for (int i = 0; i < 8; ++i)
        AddWindow("Station page number " + std::to_string(i));
    strip->SetCurtab(0);

    struct STATE {
        bool left;
        bool right;
    };
    auto state = [&] {
        return STATE{strip->GetScrollLeftButton()->isEnabled(), strip->GetScrollRightButton()->isEnabled()};
    };
    EXPECT_EQ(strip->GetScrollOffset(), 0);
    EXPECT_FALSE(state().left);
    EXPECT_TRUE(state().right);

    QTest::mouseClick(strip->GetScrollRightButton(), Qt::LeftButton);
    EXPECT_GT(strip->GetScrollOffset(), 0);
    EXPECT_TRUE(state().left);
    EXPECT_TRUE(state().right);

    for (int i = 0; i < 20 && state().right; ++i)
        QTest::mouseClick(strip->GetScrollRightButton(), Qt::LeftButton);
    EXPECT_TRUE(state().left);
    EXPECT_FALSE(state().right);
    const QRect last = strip->GetTabRect(strip->GetCount() - 1);
    EXPECT_LE(last.right(), strip->GetCloseButton()->geometry().left()) << "at the end the last tab shows whole";

    QTest::mouseClick(strip->GetScrollLeftButton(), Qt::LeftButton);
    EXPECT_TRUE(state().left);
    EXPECT_TRUE(state().right);

    // Closing tabs until the rest fit: both off, the first tab at the left.
    while (strip->GetCount() > 1)
        strip->DeleteTab(strip->GetCount() - 1);
    EXPECT_FALSE(state().left);
    EXPECT_FALSE(state().right);
    EXPECT_EQ(strip->GetScrollOffset(), 0);
    EXPECT_GE(strip->GetTabRect(0).left(), strip->GetScrollRightButton()->geometry().right());
    EXPECT_TRUE(strip->GetCloseButton()->isEnabled());
}

}  // namespace
}  // namespace orvane::test
