#pragma once
// Scripts run in a page by the widget tests. Article pages run no script of
// their own: the tests reach into them from the program's world.

#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "plinth/widgets/HtmlCtrl.h"
#include "tests/client/WidgetTestSupport.h"

namespace zel_test {

// Runs a script in the page and waits for its result.
inline QVariant RunScript(CHtmlCtrl* html, const QString& script,
                          quint32 world = QWebEngineScript::ApplicationWorld) {
    QVariant result;
    bool done = false;
    html->page()->runJavaScript(script, world, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    WaitUntil([&] { return done; });
    return result;
}

}  // namespace zel_test
