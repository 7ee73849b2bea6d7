#pragma once
// A loopback stand-in for the form-to-e-mail service: it records each raw
// request and answers with a scripted page, or not at all.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

namespace kv::test {

class MailServiceDouble : public QObject {
public:
    struct Request {
        QByteArray head; // request line and headers
        QByteArray body;
    };
    QByteArray replyBody = "<html>Your message has been sent</html>";
    bool answer = true; // false: read the request and stay silent
    QList<Request> requests;

    MailServiceDouble() {
        mServer.listen(QHostAddress::LocalHost, 0);
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }
    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(mServer.serverPort()); }
    QByteArray header(int request, const QByteArray& name) const {
        for (const QByteArray& line : requests.at(request).head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = mBuffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request{buffer.left(end), {}};
        qsizetype length = 0;
        for (const QByteArray& line : request.head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() - end - 4 < length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.clear();
        requests.append(request);
        if (!answer)
            return;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(replyBody.size()) + "\r\n\r\n" + replyBody);
        socket->disconnectFromHost();
    }
    QTcpServer mServer;
    QHash<QTcpSocket*, QByteArray> mBuffers;
};

} // namespace kv::test
