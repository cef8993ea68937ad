// Not a test: shows the search area after a search of a directory served on
// 127.0.0.1, saves pictures of it to the folder given, and quits. look.sh
// runs it on a virtual screen.
#include "result_pages.h"
#include "search_area.h"

#include "support/http_page_server.h"

#include <QComboBox>
#include <QWidget>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: search_look FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    orvane::test::HttpPageServer server;
    std::vector<search_test::PageRow> rows = search_test::numberedRows(30);
    rows[0].name = "Rádio Žižkov &amp; Friends";
    rows[0].track = "Dvořák – Symphony No. 9 &quot;From the New World&quot;, Largo";
    rows[1].name = "東京 FM";
    server.setPage("/directory/", search_test::resultPage(rows, "Page 3 of 12"));

    search_test::SearchArea area;
    area.options.m_strDirectoryHost = "127.0.0.1:" + std::to_string(server.port());
    QWidget* frame = area.view->window();
    frame->resize(1024, 700);
    area.director.ShowOutputPane(TRUE);
    if (!area.searchByGenre("- Smooth")) {
        std::fprintf(stderr, "search_look: the search did not end\n");
        return 1;
    }
    area.view->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    search_test::runUntil([] { return false; }, 500);
    frame->grab().save(QString::fromStdString(folder + "/search.png"));

    // Keyword mode on a narrow window: the page controls give way to Go.
    area.bar->GetCombo(CSearchBar::IDC_SEARCH_MODE)->setCurrentIndex(1);
    area.bar->OnSelectSearchMode(1);
    area.bar->GetCombo(CSearchBar::IDC_SEARCH_KEYWORD)->setEditText(QStringLiteral("jazz & blues"));
    frame->resize(640, 480);
    search_test::runUntil([] { return false; }, 500);
    frame->grab().save(QString::fromStdString(folder + "/search_narrow.png"));
    std::printf("pictures in %s\n", folder.c_str());
    return 0;
}
