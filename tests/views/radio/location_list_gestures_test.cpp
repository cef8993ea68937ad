// The station list's popup menu, the drag of a row to another place, and
// what a file manager or a browser drops on the list.
#include "radio_test_support.h"

#include "app/app_messages.h"
#include "app/framework/cmd_target.h"
#include "app/resource.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <filesystem>

#include <sys/stat.h>

using namespace radio::test;

namespace {

constexpr int kBoundMs = 10000;

// The menu's top level as "text", "text (off)", "text (checked)", "-" for a
// separator and "text >" for a submenu.
std::vector<std::string> Describe(QMenu* menu)
{
    std::vector<std::string> items;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            items.push_back("-");
            continue;
        }
        std::string text = action->text().toStdString();
        if (action->menu())
            text += " >";
        if (!action->isEnabled())
            text += " (off)";
        if (action->isChecked())
            text += " (checked)";
        items.push_back(text);
    }
    return items;
}

class GesturesTest : public StationListTest {
protected:
    void SetUp() override
    {
        StationListTest::SetUp();
        host.options.m_nNewURLAction = 3;  // drops start nothing unless a test asks
        list->show();
    }

    std::vector<std::string> Urls() const
    {
        std::vector<std::string> urls;
        for (int row = 0; row < list->GetItemCount(); ++row)
            urls.push_back(Cell(row, COLUMN_LOCATION));
        return urls;
    }

    QPoint CellPoint(int row, int columnId) const
    {
        return list->visualRect(list->model()->index(row, list->FindColumn(columnId))).center();
    }

    void Mouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, list->viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    }

    static void Key(QWidget* widget, int key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }

    // A left-button drag on the list from one point to another.
    void DragWithMouse(const QPoint& from, const QPoint& to)
    {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    // Shows the popup menu at a point of the viewport and, once it is up,
    // chooses the item at each index of path (submenus opened on the way);
    // an empty path closes it. The texts of the menu as it showed.
    std::vector<std::string> ChooseFromMenu(const QPoint& at, const std::vector<int>& path)
    {
        std::vector<std::string> shown;
        QTimer::singleShot(0, [&] {
            if (!orvane::test::qtRunUntil([] { return QApplication::activePopupWidget() != nullptr; }, kBoundMs))
                return;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            shown = Describe(menu);
            for (size_t step = 0; step < path.size(); ++step) {
                menu->setActiveAction(menu->actions().at(path[step]));
                if (step + 1 == path.size()) {
                    Key(menu, Qt::Key_Return);
                    return;
                }
                QMenu* parent = menu;
                Key(menu, Qt::Key_Right);
                orvane::test::qtRunUntil([&] { return QApplication::activePopupWidget() != parent; }, kBoundMs);
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        return shown;
    }

    // Drops data on the list as a file manager or a browser does, and lets
    // the list take what it was given.
    void Drop(const QMimeData& data)
    {
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        QCoreApplication::sendPostedEvents(list.get(), QEvent::MetaCall);
    }

    // Drops a list of links as another program's drag brings it: the text
    // as that program sent it, read when the list asks for it.
    void DropUris(const std::string& uriList)
    {
        class OutsideDrag : public QMimeData {
        public:
            explicit OutsideDrag(QByteArray list) : m_list(std::move(list)) {}
            QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }

        protected:
            QVariant retrieveData(const QString& type, QMetaType) const override
            {
                return type == QLatin1String("text/uri-list") ? QVariant(m_list) : QVariant();
            }

        private:
            QByteArray m_list;
        };
        Drop(OutsideDrag(QByteArray::fromStdString(uriList)));
    }

    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(orvane::test::writeFile(path, text));
        return path;
    }

    static std::string FileUri(const std::string& path)
    {
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
    }

    bool Logged(const std::string& text, int kind = LOG_ERROR) const
    {
        for (const CRecordingHost::LogLine& line : host.log)
            if (line.text == text && line.kind == kind && line.shown)
                return true;
        return false;
    }

    orvane::test::TempDir dir;
};

}  // namespace

TEST_F(GesturesTest, ThePopupMenuOffersWhatTheSelectionAllows)
{
    const std::string add = "&Add location...\tIns";
    const std::string remove = "Re&move\tDel";
    const std::string schedule = "Sc&hedule...\tCtrl+H";
    const std::string record = "&Record\tCtrl+Space";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"empty list", [] {}, {add, "-", "Remove A&ll (off)"}},
        {"no row selected",
         [&] {
             Add("http://a.example/");
             Add("http://b.example/");
             list->selectionModel()->clearSelection();
         },
         {add, "-", "Remove A&ll"}},
        {"an idle row",
         [&] {
             Add("http://a.example/");
             Select(Add("http://b.example/"));
         },
         {"&Play\tCtrl+Enter", record, "-", add, remove, "Remove A&ll", "-", schedule, "-", "Ra&ting >", "-",
          "Pr&operties\tAlt+Enter"}},
        {"a playing row",
         [&] {
             Select(Add("http://a.example/"));
             list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
             ASSERT_TRUE(list->IsPlaying(0));
         },
         {"&Stop", "&Play\tCtrl+Enter (checked)", record, add, remove, "Remove A&ll", "-", schedule, "-", "Ra&ting >"}},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        c.prepare();
        std::unique_ptr<QMenu> menu = list->CreateContextMenu();
        EXPECT_EQ(Describe(menu.get()), c.items);
        // Every item carries its command; the rating submenu the six
        // ratings, drawn as stars. Only a checked item has a mark.
        for (QAction* action : menu->actions()) {
            if (action->menu()) {
                std::vector<std::pair<UINT, std::string>> ratings;
                for (QAction* rating : action->menu()->actions())
                    ratings.emplace_back(GetCommandId(rating), rating->text().toStdString());
                const std::string star = "\u2605";
                std::vector<std::pair<UINT, std::string>> expected;
                for (int stars = 0; stars <= 5; ++stars) {
                    // The count is the item's key.
                    std::string text = "&" + std::to_string(stars) + (stars ? " " : "");
                    for (int i = 0; i < stars; ++i)
                        text += star;
                    expected.emplace_back(ID_RATING_0 + stars, text);
                }
                EXPECT_EQ(ratings, expected);
            } else if (!action->isSeparator()) {
                EXPECT_NE(GetCommandId(action), 0u) << action->text().toStdString();
                EXPECT_EQ(action->isCheckable(), action->isChecked()) << action->text().toStdString();
            }
        }
    }
}

TEST_F(GesturesTest, AChoiceFromThePopupMenuRunsItsCommand)
{
    for (const char* url : {"http://a.example/", "http://b.example/", "http://c.example/"})
        Add(url);
    Select(1);
    // Rating (index 9) > three stars (index 3).
    const std::vector<std::string> shown = ChooseFromMenu(CellPoint(1, COLUMN_DESCRIPTION), {9, 3});
    ASSERT_FALSE(shown.empty()) << "the menu came up";
    EXPECT_EQ(shown.front(), "&Play\tCtrl+Enter");
    EXPECT_EQ(Cell(1, COLUMN_RATING), "3");

    // Remove (index 4) asks, then removes the selected row.
    ChooseFromMenu(CellPoint(1, COLUMN_DESCRIPTION), {4});
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], "Are you sure to remove URL http://b.example/ ?");
    EXPECT_EQ(Urls(), (std::vector<std::string>{"http://a.example/", "http://c.example/"}));

    // A menu closed without a choice runs nothing.
    ChooseFromMenu(CellPoint(0, COLUMN_DESCRIPTION), {});
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(list->GetItemCount(), 2);

    // The header keeps its own menu: the list's does not come up there.
    bool shownOnHeader = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shownOnHeader = true;
            popup->close();
        }
    });
    guard.start(kBoundMs);
    list->OnContextMenu(list->header()->mapToGlobal(list->header()->rect().center()));
    guard.stop();
    EXPECT_FALSE(shownOnHeader);
}

TEST_F(GesturesTest, ARowDraggedWithTheMouseMovesToWhereItIsDropped)
{
    for (const char* url : {"http://a.example/", "http://b.example/", "http://c.example/", "http://d.example/"})
        Add(url);
    ASSERT_NE(list->FindColumn(COLUMN_RATING), -1);
    // The drag is dropped on the fourth row, as the platform delivers it.
    QPoint dropAt = CellPoint(3, COLUMN_DESCRIPTION);
    std::vector<QString> formats;
    host.dragAnswer = [&](QWidget* source, std::unique_ptr<QMimeData> data) {
        EXPECT_EQ(source, list.get());
        const QStringList offered = data->formats();
        formats.assign(offered.begin(), offered.end());
        QDragEnterEvent enter(dropAt, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(dropAt, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        EXPECT_EQ(drop.dropAction(), Qt::MoveAction);
    };
    const CLocationList::ITEM_DATA* moved = list->GetRowData(1);
    DragWithMouse(CellPoint(1, COLUMN_LOCATION), dropAt);
    EXPECT_EQ(host.drags, 1);
    EXPECT_EQ(formats, std::vector<QString>{kStrandelClipboardFormat});
    EXPECT_EQ(
        Urls(),
        (std::vector<std::string>{"http://a.example/", "http://c.example/", "http://d.example/", "http://b.example/"}));
    EXPECT_EQ(list->GetRowData(3), moved);
    EXPECT_EQ(list->GetNextSelectedItem(-1), 3);

    // Upwards: the last row onto the first lands before it.
    dropAt = CellPoint(0, COLUMN_GENRE);
    DragWithMouse(CellPoint(3, COLUMN_GENRE), dropAt);
    EXPECT_EQ(
        Urls(),
        (std::vector<std::string>{"http://b.example/", "http://a.example/", "http://c.example/", "http://d.example/"}));

    // A press on the stars rates; moving from there drags nothing, and a
    // move shorter than the drag distance neither.
    const std::vector<std::string> before = Urls();
    DragWithMouse(CellPoint(2, COLUMN_RATING), CellPoint(0, COLUMN_RATING));
    DragWithMouse(CellPoint(2, COLUMN_DESCRIPTION), CellPoint(2, COLUMN_DESCRIPTION) + QPoint(1, 0));
    EXPECT_EQ(host.drags, 2);
    EXPECT_EQ(Urls(), before);
}

TEST_F(GesturesTest, DroppedPlaylistsAndAddressesBecomeStations)
{
    Add("http://kept.example/");
    const std::string pls = File("two.pls",
                                 "[playlist]\r\nFile1=http://pls.example/one\r\nFile2=mms://pls.example/two\r\n"
                                 "NumberOfEntries=2\r\n");
    // A file manager's drop: one file among others of other kinds.
    const std::string mp3 = File("song.mp3", "ID3 not a list");
    std::filesystem::create_directory(dir.file("folder"));
    const std::string pipe = dir.file("stalls.pls");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(mp3)), QUrl::fromLocalFile(QString::fromStdString(pls)),
                   QUrl::fromLocalFile(QString::fromStdString(dir.file("folder"))),
                   QUrl::fromLocalFile(QString::fromStdString(pipe))});
    Drop(files);
    EXPECT_EQ(Urls(),
              (std::vector<std::string>{"http://kept.example/", "http://pls.example/one", "mms://pls.example/two"}));
    EXPECT_EQ(Cell(2, COLUMN_GENRE), "Retrieved from " + pls);
    EXPECT_TRUE(
        Logged("Cannot import " + mp3 + ": not a playlist or station list (.xml, .m3u, .pls, .asx, .asf, .ram)"));
    EXPECT_TRUE(Logged("Wrong file type: " + dir.file("folder")));
    // A pipe named like a playlist would never end to be read.
    EXPECT_TRUE(Logged("Wrong file type: " + pipe));

    // A browser's drop: links, one with a login, one not to a stream, and
    // a file: address of a playlist.
    host.Clear();
    host.options.m_nNewURLAction = 0;
    const std::string m3u = File("one.m3u", "#EXTM3U\r\nhttp://m3u.example/live\r\n");
    DropUris("http://a.example/live\r\n# a comment line\r\nhttps://user:secret@b.example/x\r\n"
             "ftp://files.example/list.pls\r\nhttp://KEPT.example/\r\n" +
             FileUri(m3u) + "\r\n");
    EXPECT_EQ(Urls(),
              (std::vector<std::string>{"http://kept.example/", "http://pls.example/one", "mms://pls.example/two",
                                        "http://a.example/live", "https://user:secret@b.example/x",
                                        "http://m3u.example/live"}));
    EXPECT_TRUE(Logged("The station ftp://files.example/list.pls was not added: it begins with ftp: (a station "
                       "address begins with http:// or mms://)"));
    // One start for the playlist, one for the links (the last of them,
    // already listed), not one per link.
    EXPECT_EQ(host.queued.size() + manager->CallsOf("AsyncPlay").size(), 2u);
    for (const std::string& text : host.LogTexts())
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// Links a browser drops that no station is played over are refused one by
// one with the reason, a port out of range among them (which the toolkit's
// own reading of a link would lose without a word); the good link comes in.
TEST_F(GesturesTest, DroppedLinksNoStationIsPlayedOverAreRefusedWithTheReason)
{
    host.options.m_nNewURLAction = 3;
    DropUris("file:///etc/passwd\r\nftp://host/x\r\njavascript:alert(1)\r\nhttp://127.0.0.1:99999/\r\n"
             "http://good.example/live\r\n");
    EXPECT_EQ(Urls(), std::vector<std::string>{"http://good.example/live"});
    // A file: link is a dropped file: this one is no list.
    EXPECT_TRUE(
        Logged("Cannot import /etc/passwd: not a playlist or station list (.xml, .m3u, .pls, .asx, .asf, .ram)"));
    EXPECT_TRUE(Logged("The station ftp://host/x was not added: it begins with ftp: (a station address begins with "
                       "http:// or mms://)"));
    EXPECT_TRUE(Logged("The station javascript:alert(1) was not added: it begins with javascript: (a station address "
                       "begins with http:// or mms://)"));
    EXPECT_TRUE(Logged("The station http://127.0.0.1:99999/ was not added: it names port 99999 (a port is a number "
                       "from 1 to 65535)"));
    EXPECT_TRUE(manager->CallsOf("Async").empty());
}

TEST_F(GesturesTest, ABadDropSaysWhyAndLosesNothing)
{
    Add("http://kept.example/");
    Add("http://other.example/");
    const std::vector<std::string> before = Urls();
    const std::string html = File("page.pls", "<html><body>No playlist here</body></html>");
    const std::string binary = File("noise.m3u", std::string("http://x.example/\0more", 22));
    const std::string list404 = File("broken.xml", "<PlayList><Location><URL>http://x.example/");
    DropUris(FileUri(html) + "\r\n" + FileUri(binary) + "\r\n" + FileUri(list404) + "\r\n" +
             FileUri(dir.file("gone.pls")) + "\r\n");
    EXPECT_EQ(Urls(), before);
    EXPECT_TRUE(Logged("The playlist " + html + " holds no station address"));
    EXPECT_EQ(host.log.size(), 4u);
    for (const CRecordingHost::LogLine& line : host.log) {
        EXPECT_EQ(line.kind, LOG_ERROR) << line.text;
        EXPECT_TRUE(line.shown) << line.text;
    }

    // Text that is no list of addresses is not taken.
    QMimeData text;
    text.setText("http://words.example/");
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}
