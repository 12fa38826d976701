#include "support/tlsclient.h"

#include "support/serverfixture.h"

#include "wire/wirecodec.h"

#include <QCryptographicHash>
#include <QSslConfiguration>

TlsClient::TlsClient(QObject* parent)
    : QObject(parent) {
    connect(&m_socket, &QSslSocket::readyRead, this, &TlsClient::onReadyRead);
    // Tests check the certificate by its fingerprint; its issuer is nobody.
    connect(&m_socket, &QSslSocket::sslErrors, this,
            [this](const QList<QSslError>&) { m_socket.ignoreSslErrors(); });
}

TlsClient::~TlsClient() {
    // The buffers are declared after the socket and so destroyed before it; closing here ends the
    // connection while onReadyRead() can still use them.
    m_socket.abort();
}

bool TlsClient::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return waitOnSocket(m_socket, done, timeoutMs);
}

bool TlsClient::connectTo(quint16 port, Offer offer, QSsl::SslProtocol protocol, int timeoutMs) {
    // Records of an earlier connection would otherwise pass for answers on this one, and half a
    // frame left in the decoder would spoil the first new one.
    clear();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(protocol);
    // The ALPN list goes out with the first handshake message, so it must be set before
    // connecting. An empty list offers nothing, and isExtended() then stays false.
    config.setAllowedNextProtocols(offer == Offer::Extended ? QList<QByteArray>{"kelvo/1"}
                                                            : QList<QByteArray>{});
    m_socket.setSslConfiguration(config);
    m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return waitUntil(
               [this]() {
                   // A refused connection or failed handshake ends the wait early; the
                   // isEncrypted() after the wait tells success from failure.
                   return m_socket.isEncrypted() ||
                          m_socket.state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMs) &&
           m_socket.isEncrypted();
}

bool TlsClient::isConnected() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TlsClient::waitForDisconnected(int timeoutMs) {
    return waitUntil([this]() { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
}

bool TlsClient::isExtended() const {
    return m_socket.sslConfiguration().nextNegotiatedProtocol() == "kelvo/1";
}

QString TlsClient::peerFingerprint() const {
    return QString::fromLatin1(
        m_socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString TlsClient::tlsVersion() const {
    switch (m_socket.sessionProtocol()) {
    case QSsl::TlsV1_2:
        return QStringLiteral("TLSv1.2");
    case QSsl::TlsV1_3:
        return QStringLiteral("TLSv1.3");
    default:
        return QStringLiteral("other");
    }
}

void TlsClient::sendCommand(const QStringList& fields) {
    sendRaw(Wire::encodeFrame(fields.join(QStringLiteral(" /:/ ")).toUtf8()));
}

void TlsClient::sendRaw(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
}

void TlsClient::onReadyRead() {
    const QByteArray bytes = m_socket.readAll();
    m_received += bytes;
    if (!isExtended())
        return;
    m_decoder.feed(bytes);
    // One arrival may complete several frames or none; the unfinished rest stays in the decoder
    // until more bytes come.
    while (m_decoder.hasItem()) {
        const FrameDecoder::Item item = m_decoder.takeItem();
        if (item.kind == FrameDecoder::Kind::Body)
            m_frames.append(QString::fromUtf8(item.body).split(QStringLiteral(" /$/ ")));
        else if (item.kind == FrameDecoder::Kind::TooLarge)
            m_failed = true;
    }
}

QList<QStringList> TlsClient::records() const {
    if (isExtended())
        return m_frames;
    // The plain bytes are split afresh from the start on each call, so a record that came in
    // pieces is seen whole once its last piece is in.
    QList<QStringList> list;
    for (const ServerMessage& m : Wire::splitArrival(m_received))
        list.append(m.fields());
    return list;
}

void TlsClient::clear() {
    m_received.clear();
    m_frames.clear();
    m_decoder.reset();
}

QList<QStringList> TlsClient::recordsWith(const QString& code) const {
    QList<QStringList> found;
    for (const QStringList& record : records())
        if (!record.isEmpty() && record.at(0) == code)
            found.append(record);
    return found;
}

bool TlsClient::waitForRecord(const QString& code, const QString& firstField, int timeoutMs) {
    return waitUntil(
        [&]() {
            // Records that came before the call count too, back to the last clear(). A null
            // firstField matches any record with the code, while an empty but non-null one asks
            // for an empty first field.
            for (const QStringList& record : recordsWith(code))
                if (firstField.isNull() || (record.size() > 1 && record.at(1) == firstField))
                    return true;
            return false;
        },
        timeoutMs);
}

bool TlsClient::logIn(const QString& user, const QString& password, int timeoutMs) {
    // Answers to earlier logins stay in the list. With one "+LI" already there, before is 1, the
    // wait lasts until there are two, and at(1) is the new one.
    const qsizetype before = recordsWith(QStringLiteral("+LI")).size();
    if (isExtended())
        sendCommand({QStringLiteral("cmdLI"), user, password, QStringLiteral("1.0")});
    else
        sendRaw(Wire::toWire(Command::LI(user, password, QStringLiteral("1.0"))));
    if (!waitUntil([&]() { return recordsWith(QStringLiteral("+LI")).size() > before; }, timeoutMs))
        return false;
    const QStringList answer = recordsWith(QStringLiteral("+LI")).at(before);
    return answer.size() > 1 && answer.at(1) == QLatin1String("Login=True");
}
