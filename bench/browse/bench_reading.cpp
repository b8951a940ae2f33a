// Figures of reading an article page, offscreen, for articles of 100 KB,
// 1 MB and 5 MB of Chinese text:
//   - find: from a new search text to its count of matches (median of 7),
//     and from "下一个" to the next match;
//   - only the current match marked ("全部高亮" off): a step, which selects
//     the n-th match from the page's start;
//   - theme: from choosing the night theme to the page drawn dark;
//   - open: from loading the article to its load finished, in the day and in
//     the night theme (median of 7).
// Run with QT_QPA_PLATFORM=offscreen (and QTWEBENGINE_DISABLE_SANDBOX=1 as root).

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/webpage/FindBar.h"
#include "client/webpage/PageFinder.h"
#include "client/webpage/WebPageDlg.h"
#include "plinth/widgets/HtmlCtrl.h"

#include "bench/common/QtWait.h"

namespace {

// Long pages take their time: a minute at most.
bool WaitForPage(const std::function<bool()>& done) {
    return WaitFor(done, 60000);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// An article of about `kb` KB: paragraphs of Chinese text, the word
// "政策" once in every paragraph.
QByteArray Article(int kb) {
    QByteArray html =
        "<body><div style=\"margin:30px;\"><center><font color=\"#ff0000\">"
        "长文</font></center><hr>";
    int n = 0;
    while (html.size() < kb * 1024) {
        html += "<p>第" + QByteArray::number(++n) +
                "段: 申论材料要求考生概括政策要点，并结合材料提出对策，语言简洁、条理清楚。</p>";
    }
    return html + "</div></body>";
}

bool Load(CWebPageDlg* page, const QByteArray& html) {
    bool done = false;
    auto c = QObject::connect(page->Browser(), &QWebEngineView::loadFinished,
                              [&](bool) { done = true; });
    page->LoadHtml(html);
    const bool ok = WaitForPage([&] { return done; });
    QObject::disconnect(c);
    return ok;
}

// Times an action up to the finder's answer, in ms.
double TimeFind(CFindBar* bar, const std::function<void()>& action) {
    bool found = false;
    auto c = QObject::connect(bar->Finder(), &CPageFinder::found, [&] { found = true; });
    QElapsedTimer t;
    t.start();
    action();
    WaitForPage([&] { return found; });
    const double ms = t.nsecsElapsed() / 1e6;
    QObject::disconnect(c);
    return ms;
}

bool IsDark(CHtmlCtrl* html) {
    bool done = false;
    bool dark = false;
    html->page()->runJavaScript(QStringLiteral("getComputedStyle(document.body).backgroundColor"),
                                QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                                    dark = v.toString() != QLatin1String("rgba(0, 0, 0, 0)");
                                    done = true;
                                });
    WaitForPage([&] { return done; });
    return dark;
}

}  // namespace

int main(int argc, char** argv) {
    CHtmlCtrl::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1200, 800);
    window.show();

    for (int kb : {100, 1024, 5120}) {
        const QByteArray html = Article(kb);
        auto page = std::make_unique<CWebPageDlg>(CWebPageDlg::kArticle);
        page->Create(&window);
        page->resize(1200, 800);
        page->show();
        page->SetTheme(ReadingTheme::Day);
        if (!Load(page.get(), html)) {
            std::fprintf(stderr, "the %d KB article did not load\n", kb);
            return 1;
        }
        CFindBar* bar = page->FindBar();
        page->ShowFindBar();
        std::vector<double> fresh, next, marked;
        for (int i = 0; i < 7; ++i) {
            bar->TextBox()->clear();
            fresh.push_back(
                TimeFind(bar, [&] { bar->TextBox()->setText(QStringLiteral("政策")); }));
            next.push_back(TimeFind(bar, [&] { bar->FindNext(); }));
        }
        const int matches = bar->Finder()->Matches();
        bar->HighlightAllBox()->setChecked(false);
        WaitForPage([&] { return !bar->Finder()->Busy(); });
        for (int i = 0; i < 7; ++i) {
            marked.push_back(TimeFind(bar, [&] { bar->FindNext(); }));
        }
        bar->HighlightAllBox()->setChecked(true);
        std::printf(
            "article %5d KB, %6d matches: find %.1f ms to the count, next %.1f ms; "
            "only the current marked: a step %.1f ms\n",
            kb, matches, Median(fresh), Median(next), Median(marked));

        bar->Close();
        QElapsedTimer t;
        t.start();
        page->SetTheme(ReadingTheme::Night);
        WaitForPage([&] { return IsDark(page->Browser()); });
        const double theme_ms = t.nsecsElapsed() / 1e6;

        std::vector<double> day_open, night_open;
        for (ReadingTheme theme : {ReadingTheme::Day, ReadingTheme::Night}) {
            page->SetTheme(theme);
            for (int i = 0; i < 7; ++i) {
                QElapsedTimer open;
                open.start();
                Load(page.get(), html);
                (theme == ReadingTheme::Day ? day_open : night_open)
                    .push_back(open.nsecsElapsed() / 1e6);
            }
        }
        std::printf(
            "article %5d KB: night theme on the open page %.1f ms; open %.1f ms in the day "
            "theme, %.1f ms in the night theme\n",
            kb, theme_ms, Median(day_open), Median(night_open));
    }
    return 0;
}
