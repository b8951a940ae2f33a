#pragma once
// How a second start reaches the running client: the running one listens on
// a local socket beside its single-instance marker (per user: in the user's
// runtime folder, and only the user may connect); a second start asks it to
// bring its window to the front before it ends.

#include <QObject>
#include <QString>

class QLocalServer;

class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit CInstanceChannel(QObject* parent = nullptr);
    ~CInstanceChannel() override;

    // The socket of the running client whose marker has this name.
    static QString SocketPath(const char* marker_name);

    // Listens at the path (a socket left there by a client that died is
    // replaced). False when it cannot listen; the client runs on without.
    bool Listen(const QString& path);

    // Asks the client listening at the path to come to the front; true once
    // it has answered. Waits at most `timeout_ms` in all.
    static bool RequestActivation(const QString& path, int timeout_ms);

    // The request a second start sends, and the running client's answer.
    static constexpr const char* kActivateRequest = "activate\n";
    static constexpr const char* kActivateAnswer = "ok\n";

signals:
    // A second start asked for the window.
    void activationRequested();

private:
    void OnNewConnection();

    QLocalServer* m_server = nullptr;
};
