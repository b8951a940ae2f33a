#include "plinth/widgets/HtmlCtrl.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <map>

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
