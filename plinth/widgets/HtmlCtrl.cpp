#include "plinth/widgets/HtmlCtrl.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <map>

namespace {
// Set on a view while it prints: a second print would be refused by the
// engine.
constexpr const char* kPrintingProperty = "zelPrinting";

// Holds a printer for as long as a print may use it.
class CPrinterKeeper : public QObject {
public:
    CPrinterKeeper(std::shared_ptr<QPrinter> printer, QObject* parent)
        : QObject(parent), m_printer(std::move(printer)) {}
    QPrinter* Printer() const { return m_printer.get(); }

private:
    std::shared_ptr<QPrinter> m_printer;
};
}  // namespace

// Serves the documents of every browser control of one profile: each control
// has its own host name under the scheme and the document it last loaded.
class CHtmlDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    QString NewHost() { return QStringLiteral("page%1").arg(++m_lastHost); }
    void SetDocument(const QString& host, const QByteArray& html) { m_documents[host] = html; }
    void Forget(const QString& host) { m_documents.erase(host); }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto it = m_documents.find(job->requestUrl().host());
        if (it == m_documents.end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* body = new QBuffer(job);  // owned by the job
        body->setData(it->second);
        body->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
    }

private:
    std::map<QString, QByteArray> m_documents;
    quint64 m_lastHost = 0;
};

void CHtmlCtrl::RegisterSchemes() {
    if (!QWebEngineUrlScheme::schemeByName(kDocumentScheme).name().isEmpty()) {
        return;
    }
    QWebEngineUrlScheme scheme(kDocumentScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile* CHtmlCtrl::SharedProfile() {
    // One profile for every browser of the program, kept on disk, so that
    // a site's log-in (its cookies) lasts from one run to the next. It
    // belongs to the application object.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return QWebEngineProfile::defaultProfile();
    }
    const QString name = QStringLiteral("CHtmlCtrlProfile");
    if (auto* existing = app->findChild<QWebEngineProfile*>(name, Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    auto* profile = new QWebEngineProfile(QCoreApplication::applicationName(), app);
    profile->setObjectName(name);
    profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
    return profile;
}

CHtmlCtrl::CHtmlCtrl(QWidget* parent) : QWebEngineView(parent) {
    setPage(new QWebEnginePage(SharedProfile(), this));
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page's own print command (window.print(), as the article page's
    // "打印本文" link) runs the same print dialog as the context menu.
    connect(page(), &QWebEnginePage::printRequested, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { PrintViewWithDialog(this, window()); }, Qt::QueuedConnection);
    });
}

CHtmlCtrl::~CHtmlCtrl() {
    if (m_handler && !m_docHost.isEmpty()) {
        m_handler->Forget(m_docHost);
    }
}

bool CHtmlCtrl::CreateFromStatic(QWidget* placeholder) {
    if (!placeholder || !placeholder->parentWidget()) {
        return false;
    }
    setParent(placeholder->parentWidget());
    setGeometry(placeholder->geometry());
    placeholder->hide();
    placeholder->deleteLater();
    show();
    return true;
}

void CHtmlCtrl::Navigate2(const QString& address) {
    QUrl url = address.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(address)
                                                    : QUrl(address, QUrl::TolerantMode);
    load(url);
}

CHtmlDocumentSchemeHandler* CHtmlCtrl::Handler() {
    if (m_handler) {
        return m_handler;
    }
    QWebEngineProfile* profile = page()->profile();
    auto* handler = dynamic_cast<CHtmlDocumentSchemeHandler*>(
        const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(kDocumentScheme)));
    if (!handler) {
        handler = new CHtmlDocumentSchemeHandler(profile);  // owned by the profile
        profile->installUrlSchemeHandler(kDocumentScheme, handler);
    }
    m_handler = handler;
    return handler;
}

void CHtmlCtrl::LoadHtml(const QByteArray& html) {
    CHtmlDocumentSchemeHandler* handler = Handler();
    if (m_docHost.isEmpty()) {
        m_docHost = handler->NewHost();
    }
    handler->SetDocument(m_docHost, html);
    // A fresh path each time, so that the engine never answers from a page
    // it already has.
    QUrl url;
    url.setScheme(kDocumentScheme);
    url.setHost(m_docHost);
    url.setPath(QStringLiteral("/%1").arg(++m_serial));
    load(url);
}

std::unique_ptr<QMenu> CHtmlCtrl::CreateContextMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("HtmlCtrlMenu"));
    QWebEnginePage* web = page();
    auto add = [&](const char* text, const char* name, bool enabled, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, handler);
    };
    add("后退", "back", history()->canGoBack(),
        [web] { web->triggerAction(QWebEnginePage::Back); });
    add("前进", "forward", history()->canGoForward(),
        [web] { web->triggerAction(QWebEnginePage::Forward); });
    add("重新加载", "reload", true, [web] { web->triggerAction(QWebEnginePage::Reload); });
    menu->addSeparator();
    add("复制", "copy", hasSelection(), [web] { web->triggerAction(QWebEnginePage::Copy); });
    menu->addSeparator();
    // Queued: the dialog opens once the menu has closed.
    add("打印...", "print", true, [this] {
        QMetaObject::invokeMethod(
            this, [this] { PrintViewWithDialog(this, window()); }, Qt::QueuedConnection);
    });
    return menu;
}

void CHtmlCtrl::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu = CreateContextMenu();
    menu->exec(event->globalPos());
}

bool CHtmlCtrl::PrintViewWithDialog(QWebEngineView* view, QWidget* parent) {
    if (!view || view->property(kPrintingProperty).toBool()) {
        return false;
    }
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // The document is named after the page: the dialog offers "<title>.pdf"
    // when printing to a file.
    QString name = view->title().trimmed();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty() || name == view->url().toString()) {
        name = QStringLiteral("打印页面");
    }
    printer->setDocName(name);
    QPrintDialog dialog(printer.get(), parent ? parent : view);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(QStringLiteral("打印"));
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    return PrintView(view, std::move(printer));
}

bool CHtmlCtrl::PrintView(QWebEngineView* view, std::shared_ptr<QPrinter> printer) {
    if (!view || !printer || view->property(kPrintingProperty).toBool()) {
        return false;
    }
    view->setProperty(kPrintingProperty, true);
    // The engine paints on the printer from a thread of its own, which may
    // outlive the view: the printer is kept until the print has finished,
    // or, when the view goes first, until the application ends.
    auto* keeper = new CPrinterKeeper(std::move(printer), QCoreApplication::instance());
    connect(
        view, &QWebEngineView::printFinished, keeper,
        [view, keeper](bool) {
            view->setProperty(kPrintingProperty, false);
            keeper->deleteLater();
        },
        Qt::SingleShotConnection);
    view->print(keeper->Printer());
    return true;
}
