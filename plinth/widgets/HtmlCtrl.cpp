#include "plinth/widgets/HtmlCtrl.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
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

namespace {
// Every in-memory document is served from one host, so that the engine
// counts them as one site and draws them in one process; the first part of
// the path tells whose document it is.
constexpr const char* kDocumentHost = "docs";

QString DocumentKey(const QUrl& url) {
    return url.path().section(QLatin1Char('/'), 1, 1);
}

bool IsWebAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// The document controls' gate: the document itself and pictures pass, every
// other request (scripts, frames, style sheets, fetches, forms, media,
// prefetches, followed links) is refused before it leaves the program.
class CDocumentRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const auto type = info.resourceType();
        const bool document = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                              url.scheme() == QLatin1String(CHtmlCtrl::kDocumentScheme);
        const bool picture = type == QWebEngineUrlRequestInfo::ResourceTypeImage &&
                             (IsWebAddress(url) || url.scheme() == QLatin1String("data"));
        info.block(!document && !picture);
    }
};

// The page of a document control: it loads only its own in-memory document;
// a clicked web link goes to the control's owner instead of being followed;
// refreshes, forms, frames and every other navigation are refused.
class CDocumentPage : public QWebEnginePage {
public:
    CDocumentPage(QWebEngineProfile* profile, CHtmlCtrl* control, std::function<QString()> key)
        : QWebEnginePage(profile, control), m_control(control), m_key(std::move(key)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!isMainFrame) {
            return false;
        }
        if (type == NavigationTypeLinkClicked) {
            HandLink(m_control, url);
            return false;
        }
        const bool own = url.scheme() == QLatin1String(CHtmlCtrl::kDocumentScheme) &&
                         url.host() == QLatin1String(kDocumentHost) && DocumentKey(url) == m_key();
        return own && (type == NavigationTypeTyped || type == NavigationTypeReload ||
                       type == NavigationTypeBackForward || type == NavigationTypeOther);
    }

    // A link that asks for a new window: a page that only catches the
    // address and goes.
    QWebEnginePage* createWindow(WebWindowType) override;

public:
    static void HandLink(CHtmlCtrl* control, const QUrl& url) {
        if (control && IsWebAddress(url)) {
            QMetaObject::invokeMethod(
                control, [control, url] { emit control->linkActivated(url); },
                Qt::QueuedConnection);
        }
    }

private:
    QPointer<CHtmlCtrl> m_control;
    std::function<QString()> m_key;
};

class CLinkCatcherPage : public QWebEnginePage {
public:
    CLinkCatcherPage(QWebEngineProfile* profile, CHtmlCtrl* control)
        : QWebEnginePage(profile, control), m_control(control) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        CDocumentPage::HandLink(m_control, url);
        deleteLater();
        return false;
    }

private:
    QPointer<CHtmlCtrl> m_control;
};

QWebEnginePage* CDocumentPage::createWindow(WebWindowType) {
    return new CLinkCatcherPage(profile(), m_control);
}

// Runs apart from the document's own scripts (which never run): the page's
// "打印本文" link, a javascript: address, prints the page; no other
// javascript: link does anything.
constexpr const char* kPrintLinkScript = R"(
document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) { return; }
    var href = a.getAttribute('href').replace(/\s+/g, '');
    if (!/^javascript:/i.test(href)) { return; }
    e.preventDefault();
    if (href === 'javascript:window.print()') { window.print(); }
}, true);
)";
}  // namespace

// Serves the documents of every browser control of one profile: each control
// has its own key (the first part of the path) and the document it last
// loaded.
class CHtmlDocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    QString NewKey() { return QStringLiteral("page%1").arg(++m_lastKey); }
    void SetDocument(const QString& key, const QByteArray& html) { m_documents[key] = html; }
    void Forget(const QString& key) { m_documents.erase(key); }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        auto it = url.host() == QLatin1String(kDocumentHost) ? m_documents.find(DocumentKey(url))
                                                             : m_documents.end();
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
    quint64 m_lastKey = 0;
};

QByteArray CHtmlCtrl::EngineFlags(const QByteArray& given, bool sandboxDisabled) {
    QByteArray flags = given;
    auto add = [&flags](const char* flag) {
        flags += flags.isEmpty() ? "" : " ";
        flags += flag;
    };
    if (flags.contains("single-process")) {
        return flags;
    }
    // The engine starts a new drawing process for a page only while it is
    // below its limit; past it, a page goes to a process of its own site.
    // Sites stay apart all the same, so each web site keeps its own.
    if (!flags.contains("renderer-process-limit") && !flags.contains("process-per-site")) {
        add("--renderer-process-limit=1");
    }
    // The engine keeps zygotes, template processes that new drawing
    // processes are forked from. The one without sandbox is for helpers this
    // program never starts (its drawing and network run in the program
    // itself): it is not started. Without the sandbox the other has nothing
    // to protect either, and a drawing process is started when a page needs
    // one.
    if (!flags.contains("zygote")) {
        const bool no_sandbox = sandboxDisabled || flags.contains("--no-sandbox");
        add(no_sandbox ? "--no-zygote" : "--no-unsandboxed-zygote");
    }
    return flags;
}

void CHtmlCtrl::RegisterSchemes() {
    if (!QWebEngineUrlScheme::schemeByName(kDocumentScheme).name().isEmpty()) {
        return;
    }
    const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray flags =
        EngineFlags(given, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    if (flags != given) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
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

QWebEngineProfile* CHtmlCtrl::DocumentProfile() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return QWebEngineProfile::defaultProfile();
    }
    const QString name = QStringLiteral("CHtmlCtrlDocumentProfile");
    if (auto* existing = app->findChild<QWebEngineProfile*>(name, Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    // No storage name: off the record, nothing is written to disk.
    auto* profile = new QWebEngineProfile(app);
    profile->setObjectName(name);
    profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setUrlRequestInterceptor(new CDocumentRequestInterceptor(profile));
    return profile;
}

CHtmlCtrl::CHtmlCtrl(QWidget* parent, Kind kind) : QWebEngineView(parent), m_kind(kind) {
    if (kind == Kind::Document) {
        setPage(new CDocumentPage(DocumentProfile(), this, [this] { return m_docKey; }));
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        QWebEngineScript print;
        print.setName(QStringLiteral("zel-print-link"));
        print.setWorldId(QWebEngineScript::ApplicationWorld);
        print.setInjectionPoint(QWebEngineScript::DocumentCreation);
        print.setRunsOnSubFrames(false);
        print.setSourceCode(QString::fromUtf8(kPrintLinkScript));
        page()->scripts().insert(print);
    } else {
        setPage(new QWebEnginePage(SharedProfile(), this));
    }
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
    if (m_handler && !m_docKey.isEmpty()) {
        m_handler->Forget(m_docKey);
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
    if (m_docKey.isEmpty()) {
        m_docKey = handler->NewKey();
    }
    handler->SetDocument(m_docKey, html);
    // A fresh path each time, so that the engine never answers from a page
    // it already has.
    QUrl url;
    url.setScheme(kDocumentScheme);
    url.setHost(QLatin1String(kDocumentHost));
    url.setPath(QStringLiteral("/%1/%2").arg(m_docKey).arg(++m_serial));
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
    emit contextMenuCreated(menu.get());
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
    // The document is named after the page: the dialog offers "<name>.pdf"
    // when printing to a file.
    printer->setDocName(PrintDocumentName(view));
    QPrintDialog dialog(printer.get(), parent ? parent : view);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(QStringLiteral("打印"));
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    return PrintView(view, std::move(printer));
}

QString CHtmlCtrl::PrintDocumentName(QWebEngineView* view) {
    QString name;
    if (auto* control = qobject_cast<CHtmlCtrl*>(view); control) {
        name = control->DocumentName();
    }
    if (name.trimmed().isEmpty() && view) {
        // A page without a title of its own is titled with its address: no
        // name for a file.
        name = view->title();
        const QUrl url = view->url();
        if (name == url.toString() || name == url.toDisplayString() ||
            QUrl(name.trimmed()).scheme() == url.scheme()) {
            name.clear();
        }
    }
    // Markup (an article title may hold some) and characters that have no
    // place in a file name go; runs of blanks become one space.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression unfit(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f\\x7f]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    name.remove(tags);
    name.replace(unfit, QStringLiteral("_"));
    name.replace(blanks, QStringLiteral(" "));
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.'))) {
        name.remove(0, 1);
    }
    constexpr int kMaxName = 100;
    if (name.size() > kMaxName) {
        name.truncate(kMaxName);
        name = name.trimmed();
    }
    return name.isEmpty() ? QStringLiteral("打印页面") : name;
}

bool CHtmlCtrl::IsPrinting(const QWebEngineView* view) {
    return view && view->property(kPrintingProperty).toBool();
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
