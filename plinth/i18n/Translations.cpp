/*
 * Installs Qt's and Qt WebEngine's Simplified Chinese catalogues from Qt's translations folder.
 * Each translator is named, so a repeat call finds it and counts it instead of installing it
 * again.
 */
#include "plinth/i18n/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int InstallChineseTranslations(QCoreApplication* app) {
    if (!app) {
        return 0;
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    int installed = 0;
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        const QString name = QStringLiteral("ChineseTranslation-%1").arg(catalogue);
        if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) {
            ++installed;  // installed already
            continue;
        }
        auto* translator = new QTranslator(app);  // the application owns it
        translator->setObjectName(name);
        // The locale, the catalogue name and "_" form the file name looked up in the folder; a
        // translator that fails to load or install is deleted.
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"),
                             folder) &&
            QCoreApplication::installTranslator(translator)) {
            ++installed;
        } else {
            delete translator;
        }
    }
    return installed;
}
