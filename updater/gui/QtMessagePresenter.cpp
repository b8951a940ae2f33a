/*
 * Shows message boxes as QMessageBox. Calls on the GUI thread, or made before any application
 * object exists, show the box directly. Calls from another thread are marshalled to the
 * application's thread, and the caller blocks until the answer comes back.
 */
#include "updater/gui/QtMessagePresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

int ShowOnGuiThread(const QString& text, const QString& caption, MsgIcon icon, MsgButtons buttons) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
        case MsgIcon::Information:
            qicon = QMessageBox::Information;
            break;
        case MsgIcon::Warning:
            qicon = QMessageBox::Warning;
            break;
        case MsgIcon::Error:
            qicon = QMessageBox::Critical;
            break;
        case MsgIcon::Question:
            qicon = QMessageBox::Question;
            break;
        case MsgIcon::None:
            break;
    }
    // Any buttons value other than OkCancel or YesNo gets a single OK button.
    QMessageBox::StandardButtons qbuttons = QMessageBox::Ok;
    if (buttons == MsgButtons::OkCancel) {
        qbuttons = QMessageBox::Ok | QMessageBox::Cancel;
    } else if (buttons == MsgButtons::YesNo) {
        qbuttons = QMessageBox::Yes | QMessageBox::No;
    }
    QMessageBox box(qicon, caption, text, qbuttons, QApplication::activeWindow());
    // The answer maps back to the ID* codes; any other result, such as Ok, is reported as IDOK.
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            return IDOK;
    }
}

}  // namespace

int CQtMessagePresenter::Show(std::string_view text, std::string_view caption, MsgIcon icon,
                              MsgButtons buttons) {
    const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString qcaption =
        QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    QCoreApplication* app = QCoreApplication::instance();
    // With no application, or already on its thread, the box is shown directly; blocking would
    // deadlock on its own thread.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        return ShowOnGuiThread(qtext, qcaption, icon, buttons);
    }
    int result = IDOK;
    // BlockingQueuedConnection runs the lambda on the application's thread and waits, so capturing
    // the locals by reference stays valid.
    QMetaObject::invokeMethod(
        app, [&] { result = ShowOnGuiThread(qtext, qcaption, icon, buttons); },
        Qt::BlockingQueuedConnection);
    return result;
}
