#pragma once
// The about box both programs show: the program's icon, "<name> 1.0 版", one
// line about the program and "确定", laid out in dialog units.

#include <QDialog>
#include <QIcon>
#include <QString>

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    // The caption is "关于 <program>".
    CAboutBox(const QString& program, const QString& line, const QIcon& icon,
              QWidget* parent = nullptr);
};
