/*
 * Shows a Qt message box with Chinese button labels and maps the pressed button to IDOK, IDYES,
 * IDNO or IDCANCEL. Show picks the thread: on the GUI thread, or with no application object, it
 * calls ShowHere directly; from any other thread it queues ShowHere onto the application's thread
 * and blocks until it returns. ShowHere picks the parent, widens the box to fit its caption
 * through CaptionWidth, sets the buttons and runs the box modally.
 */
#include "plinth/widgets/MessageBoxPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QThread>
#include <utility>

#include "plinth/widgets/DialogUnits.h"

namespace {
QString ToQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// A font set in points is scaled by 1.2 (9 pt becomes 10.8 pt); a font set in pixels is scaled by
// 6/5 in integer arithmetic (15 px becomes 18 px).
int CQMessageBoxPresenter::CaptionWidth(const QWidget& box, const QString& caption) {
    // Title bars often use a bolder, larger font than the box; the window's
    // icon and its boxes take about 150 pixels.
    QFont title = box.font();
    title.setBold(true);
    if (title.pointSizeF() > 0) {
        title.setPointSizeF(title.pointSizeF() * 1.2);
    } else {
        title.setPixelSize(title.pixelSize() * 6 / 5);
    }
    return QFontMetrics(title).horizontalAdvance(caption) + 150;
}

namespace {
QMessageBox::Icon ToQtIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Error:
            return QMessageBox::Critical;
        case MsgIcon::Question:
            return QMessageBox::Question;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

int CQMessageBoxPresenter::Show(std::string_view text, std::string_view caption, MsgIcon icon,
                                MsgButtons buttons) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object the box is shown on the calling thread.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        return ShowHere(text, caption, icon, buttons);
    }
    int result = IDOK;
    // BlockingQueuedConnection makes the caller wait until the lambda has run, so the arguments
    // and result captured by reference stay alive throughout.
    QMetaObject::invokeMethod(
        app, [&] { result = ShowHere(text, caption, icon, buttons); },
        Qt::BlockingQueuedConnection);
    return result;
}

int CQMessageBoxPresenter::ShowHere(std::string_view text, std::string_view caption, MsgIcon icon,
                                    MsgButtons buttons) {
    QWidget* parent = m_over == Over::ActiveWindow ? QApplication::activeWindow() : m_parent;
    // A window that has just been hidden (a progress window stepping aside)
    // may still count as the active one: the box stands over the window
    // behind it.
    while (m_over == Over::ActiveWindow && parent && !parent->isVisible()) {
        parent = parent->parentWidget() ? parent->parentWidget()->window() : nullptr;
    }
    QMessageBox box(ToQtIcon(icon), ToQString(caption), ToQString(text), QMessageBox::NoButton,
                    parent, kModalDialogFlags);
    // Wide enough for its caption beside the window's icon and boxes.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A zero-height spacer spanning every column, in a new row below the others, gives the
        // whole grid a minimum width without adding height.
        grid->addItem(new QSpacerItem(CaptionWidth(box, box.windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The escape button is what Esc returns: Ok for a plain box, Cancel or No otherwise.
    switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case MsgButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
    }
    const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
        {QMessageBox::Ok, "确定"},
        {QMessageBox::Cancel, "取消"},
        {QMessageBox::Yes, "是(&Y)"},
        {QMessageBox::No, "否(&N)"}};
    // Only buttons present in the box are relabelled; button() gives null for the rest.
    for (const auto& [which, label] : texts) {
        if (QAbstractButton* b = box.button(which)) {
            b->setText(QString::fromUtf8(label));
        }
    }
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        default:
            break;
    }
    // Any other result, such as Cancel, lands here: YesNo boxes answer IDNO, the others IDCANCEL.
    return buttons == MsgButtons::YesNo ? IDNO : IDCANCEL;
}
