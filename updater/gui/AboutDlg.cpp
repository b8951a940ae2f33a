/*
 * Builds the fixed-size about box. The icon, the two text lines and the default OK button, which
 * accepts, are placed in dialog units computed from the dialog's own font.
 */
#include "updater/gui/AboutDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "updater/gui/DialogUnits.h"
#include "updater/gui/UpdaterDlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 Updater"));
    // The positions below are in dialog units, so the layout scales with the font.
    const DialogUnits du(font());

    auto* icon = new QLabel(this);
    icon->setPixmap(LoadProgramIcon().pixmap(32, 32));
    icon->move(du.X(11), du.Y(17));

    auto* name = new QLabel(QStringLiteral("Updater 1.0 版"), this);
    name->setGeometry(du.Rect(40, 10, 119, 8));
    auto* line = new QLabel(QStringLiteral("公务员考试知行匣 升级安装程序"), this);
    line->setGeometry(du.Rect(40, 25, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(du.Rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(du.X(235), du.Y(55));
}
