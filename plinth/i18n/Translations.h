#pragma once
// Qt's own texts (standard buttons, standard dialogs, the browser's menus) in
// Chinese: the Chinese translations of Qt and Qt WebEngine that the system
// carries, installed into the application.

class QCoreApplication;

// Installs each translation found (once per application); returns how many were installed (0 when
// the system carries none: Qt's texts then stay English). Call once, after
// the application object exists and before the first window.
int InstallChineseTranslations(QCoreApplication* app);
