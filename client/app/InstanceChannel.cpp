/*
 * Carries the single-instance handshake over a user-only local socket whose path SocketPath
 * derives from the marker name and the user id. The running client listens and answers each
 * connection with one line. A second start sends the request line and waits for the answer, all
 * within one deadline. Only an exact request line gets the answer and raises activationRequested.
 */
#include "client/app/InstanceChannel.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include "plinth/core/InstanceMarker.h"

namespace {
// A request is one short line; anything longer is not a request.
constexpr qint64 kMaxRequest = 64;
}  // namespace

CInstanceChannel::CInstanceChannel(QObject* parent) : QObject(parent) {}

CInstanceChannel::~CInstanceChannel() = default;

QString CInstanceChannel::SocketPath(const char* marker_name) {
    // Named for the user as well: where the runtime folder is missing, the
    // marker sits in the shared temporary folder.
    return QString::fromStdString(CInstanceMarker::LockFilePath(marker_name)) +
           QStringLiteral("-%1.sock").arg(getuid());
}

bool CInstanceChannel::Listen(const QString& path) {
    // Listen may run again; the earlier server is dropped first.
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the holder of the marker listens, so a socket found here is a
    // dead client's.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &CInstanceChannel::OnNewConnection);
    return true;
}

void CInstanceChannel::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line waits for more data; past kMaxRequest bytes with no newline, the
            // connection is cut.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest);
            if (line == kActivateRequest) {
                socket->write(kActivateAnswer);
                socket->flush();
                emit activationRequested();
            }
            // Every request, matching or not, ends in a disconnect, which frees the socket through
            // deleteLater.
            socket->disconnectFromServer();
        });
    }
}

bool CInstanceChannel::RequestActivation(const QString& path, int timeout_ms) {
    // One deadline spans connect, write and read; e.g. with 1000 ms, a 300 ms connect leaves 700
    // ms for the rest.
    QDeadlineTimer deadline(timeout_ms);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        return false;
    }
    socket.write(kActivateRequest);
    socket.flush();
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;
        }
    }
    // Any other reply counts as no answer.
    return socket.readLine(kMaxRequest) == kActivateAnswer;
}
