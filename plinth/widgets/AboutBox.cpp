/*
 * Builds a fixed-size modal about box laid out in dialog units of its own font: the icon, the
 * program name with its version, one line of text and a default OK button that accepts the dialog.
 */
#include "plinth/widgets/AboutBox.h"

#include <QLabel>
#include <QPushButton>

#include "plinth/widgets/DialogUnits.h"

CAboutBox::CAboutBox(const QString& program, const QString& line, const QIcon& icon,
                     QWidget* parent)
    : QDialog(parent, kModalDialogFlags) {
    setWindowTitle(QStringLiteral("关于 ") + program);
    const DialogUnits du(font());
    // For example, an average character width of 8 and a height of 16 pixels turn 235 by 55 units
    // into 470 by 110 pixels.
    setFixedSize(du.X(235), du.Y(55));
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(32, 32));
    // The position is in dialog units, but the size stays 32 pixels square to match the pixmap.
    picture->setGeometry(du.X(11), du.Y(17), 32, 32);
    auto* version = new QLabel(program + QStringLiteral(" 1.0 版"), this);
    version->setGeometry(du.Rect(40, 10, 119, 8));
    auto* about = new QLabel(line, this);
    about->setGeometry(du.Rect(40, 25, 119, 8));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("1"));  // the OK command's id
    ok->setDefault(true);
    ok->setGeometry(du.Rect(178, 7, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
