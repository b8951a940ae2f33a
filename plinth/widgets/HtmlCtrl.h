#pragma once
// The embedded browser: a Qt WebEngine view that takes the place of a
// placeholder child of a dialog, loads addresses and local files, and shows
// HTML documents held in memory, of any size.

#include <QByteArray>
#include <QPointer>
#include <QWebEngineView>
#include <memory>

class QMenu;
class QPrinter;
class CHtmlDocumentSchemeHandler;

class CHtmlCtrl : public QWebEngineView {
    Q_OBJECT
public:
    // Scheme of the in-memory documents. They are not local content: they
    // cannot read local files.
    static constexpr const char* kDocumentScheme = "zel-doc";

    // A web control browses the service's sites with scripts, in the shared
    // profile kept on disk. A document control shows in-memory documents
    // that come with the material: none of their scripts runs, they fetch
    // nothing but pictures, a clicked link is handed to the owner
    // (linkActivated) instead of being followed, and they live in a profile
    // of their own that keeps nothing on disk.
    enum class Kind { Web, Document };

    explicit CHtmlCtrl(QWidget* parent = nullptr, Kind kind = Kind::Web);
    ~CHtmlCtrl() override;

    Kind GetKind() const { return m_kind; }

    // Prepares the browser engine: registers the in-memory document scheme,
    // and has the engine draw the pages of one site in one process (the
    // in-memory documents are one site, so they share one process; each web
    // site has its own). An operator's own process model or limit given in
    // QTWEBENGINE_CHROMIUM_FLAGS stands. Must run once before the
    // QApplication is created.
    static void RegisterSchemes();

    // The engine's flags: the operator's own (given) with this program's
    // process model added where the operator chose none: one drawing
    // process for the in-memory documents, and no helper process started
    // before a page needs it (no zygote when the sandbox is off, no
    // unsandboxed zygote when it is on).
    static QByteArray EngineFlags(const QByteArray& given, bool sandboxDisabled);

    // The browser profile every control of the program shares (cookies and
    // cache on disk under the program's data folder).
    static QWebEngineProfile* SharedProfile();
    // The profile of the document controls: off the record, and every
    // request but a picture's and the document's own is refused.
    static QWebEngineProfile* DocumentProfile();

    // Puts the browser in the place of the placeholder (same parent and
    // geometry); the placeholder is deleted. True on success.
    bool CreateFromStatic(QWidget* placeholder);

    // Loads an address; a text that starts with "/" is a local file path.
    // The address goes as written: bytes already percent-encoded stay so.
    // Asynchronous: returns at once.
    void Navigate2(const QString& address);

    // Shows an HTML document (UTF-8) held in memory. Documents of any size
    // are served through the in-memory scheme; an empty text shows an empty
    // page.
    void LoadHtml(const QByteArray& html);

    // The name printing proposes (the file name when printing to a file);
    // empty: the page's title.
    void SetDocumentName(const QString& name) { m_docName = name; }
    QString DocumentName() const { return m_docName; }
    // A name for the printed document of a view: the control's document
    // name, else the page's title, made fit for a file name; "打印页面" when
    // there is neither.
    static QString PrintDocumentName(QWebEngineView* view);

    // The right-click menu: only what works here, in Chinese: 后退, 前进,
    // 重新加载, 复制, 打印, and what the owner adds on contextMenuCreated.
    // The caller owns the menu.
    std::unique_ptr<QMenu> CreateContextMenu();

    // Runs the print dialog for the page of a browser view and, when the
    // user confirms, prints it. False when cancelled, or while the view is
    // still printing.
    static bool PrintViewWithDialog(QWebEngineView* view, QWidget* parent);
    // Prints the page of a view on a printer already set up; the printer is
    // kept until the printing has finished. False while the view is still
    // printing.
    static bool PrintView(QWebEngineView* view, std::shared_ptr<QPrinter> printer);
    // True from the start of a print of the view until it has finished.
    static bool IsPrinting(const QWebEngineView* view);

signals:
    // Document controls: the user clicked a link of the document to this
    // address; it was not followed.
    void linkActivated(const QUrl& url);
    // A right-click menu was made: the owner may add its own entries.
    void contextMenuCreated(QMenu* menu);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CHtmlDocumentSchemeHandler* Handler();

    Kind m_kind;
    QString m_docName;

    QPointer<CHtmlDocumentSchemeHandler> m_handler;
    QString m_docKey;
    quint64 m_serial = 0;
};
