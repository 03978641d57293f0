/*
 * Answers from the Qt event loop, with no thread of its own, so a test has to keep that loop
 * running while it waits. A new connection gets a read handler that gathers bytes up to the end of
 * the headers, records the request and looks its path up among the routes. Call listen() before
 * home(), which needs the port, and set a route before the request for it arrives.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the update checker's tests: each path answers with a
// fixed status and body, or never answers at all; every request's headers are kept for checks.

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QVector>

struct HttpRoute {
    int status = 200;
    QByteArray body;
    // Leaves the connection open without a reply, so a client has to rely on its own timeout.
    bool neverAnswer = false;
};

struct SeenRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
};

class LocalHttpServer : public QObject {
public:
    LocalHttpServer() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            }
        });
    }
    // Port 0 lets the system pick a free one, so tests running side by side don't collide.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl home() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
    void route(const QByteArray& path, HttpRoute answer) { m_routes[path] = std::move(answer); }
    const QVector<SeenRequest>& requests() const { return m_requests; }

private:
    void onReadable(QTcpSocket* socket) {
        // The headers may arrive in several pieces; what has come so far is kept per socket until
        // the blank line is there.
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes below.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        SeenRequest request;
        // "GET /a HTTP/1.1" gives "GET" and "/a". value() returns an empty array for a word that
        // isn't there, where indexing would go out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        // Recorded before the route is looked up, so unanswered and unknown paths are seen as
        // well. The path is compared as sent, including any query.
        m_requests.append(request);
        const HttpRoute answer = m_routes.value(request.path, HttpRoute{404, "not found", false});
        if (answer.neverAnswer) return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) +
                              " Status\r\n"
                              "Content-Type: application/json\r\n"
                              "Content-Length: " +
                              QByteArray::number(answer.body.size()) +
                              "\r\n"
                              "Connection: close\r\n\r\n";
        socket->write(response + answer.body);
        // Qt sends the bytes still waiting to be written before it closes the connection.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QByteArray, HttpRoute> m_routes;
    QVector<SeenRequest> m_requests;
    QVector<QPointer<QTcpSocket>> m_sockets;
    QMap<QTcpSocket*, QByteArray> m_buffers;
};
