/*
 * Applies a style sheet read from a file to the running QApplication, or removes it.
 */
#include "plinth/widgets/SkinLoader.h"

#include <QApplication>
#include <QFile>

bool SkinLoad(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    // Without a QApplication, as under a bare QCoreApplication, the sheet is read but not applied
    // and the result is false.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet(sheet);
        return true;
    }
    return false;
}

void SkinRelease() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet(QString());
    }
}
