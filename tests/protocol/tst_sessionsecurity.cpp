// The session's way to a server: TLS first, the certificate judged by the system or by the
// user's answer (remembered per host and port), plain text where the server speaks nothing
// else, and the extended protocol (frames, UTF-8) when our server selects it.

#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/knownservers.h"
#include "protocol/session.h"
#include "support/recordinglistener.h"
#include "support/recordingmessageservice.h"
#include "support/testproxy.h"
#include "support/testsupport.h"
#include "support/tlspeer.h"
#include "support/wirerecorder.h"
#include "wire/failure.h"
#include "wire/framecodec.h"
#include "wire/wirecodec.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The password is a text found nowhere else in what the tests send, so the last test can search
// captured bytes for it. Other tests compare the whole command byte for byte with what the server
// received.
const QString Login =
    Command::LI(QStringLiteral("alice1"), QStringLiteral("s3cret-pw"), QStringLiteral("1.0"));

// A session as the client builds it, with a fresh user folder.
struct Fixture {
    // Runs after all the members below are built, so both the dispatcher and the listener exist
    // when they are joined.
    Fixture() { dispatcher.addListener(records); }

    // Connects and waits for the attempt's end: true when connected.
    bool connectTo(const QString& hostText, int timeoutMs = 10000) {
        // Both spies are set up before the attempt starts, so a signal emitted while connectToHost
        // is still running is counted too.
        QSignalSpy connected(&session, &Session::connected);
        QSignalSpy failed(&session, &Session::connectFailed);
        session.connectToHost(hostText);
        waitUntil([&] { return !connected.isEmpty() || !failed.isEmpty(); }, timeoutMs);
        // A timeout leaves both spies empty and gives false. A session that connected and then
        // failed, or that lost its connection before this line, gives false as well.
        return !connected.isEmpty() && failed.isEmpty() && session.isConnected();
    }

    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // file path is taken from it, and the session, which uses the dispatcher, the messages and the
    // known servers, comes last so that it goes first.
    QTemporaryDir home;
    KnownServers known{home.filePath(QStringLiteral("KnownServers.txt"))};
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    RecordingListener records;
    Session session{dispatcher, messages, known};
};

// Takes the same certificate name a TlsPeer is constructed with, so a test can work out the
// fingerprint its server will present without asking the session for it.
QString fingerprint(const char* certificate) {
    return Session::fingerprintOf(TlsPeer::loadCertificate(QString::fromLatin1(certificate)));
}

} // namespace

// Each test works in a temporary folder of its own, so an answer remembered in one test cannot
// silence a question in another.
class TestSessionSecurity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unknownCertificateIsAskedOnceAndRemembered();
    void changedCertificateIsRefused();
    void knownServersFile();
    void extendedProtocolFramesAndUtf8();
    void extendedRecordsAreUnknownInThePlainProtocol();
    void tlsWithoutOurProtocolSpeaksPlain();
    void plainServerOnLoopback_data();
    void plainServerOnLoopback();
    void plainServerElsewhereAsksOnce_data();
    void plainServerElsewhereAsksOnce();
    void passwordNeverCrossesInTheClear();
};

// Makes three attempts at one server with one fixture. The message count carries over between
// them: 1 after the No, 2 after the Yes, and still 2 after the remembered connection.
void TestSessionSecurity::unknownCertificateIsAskedOnceAndRemembered() {
    Fixture f;
    TlsPeer server(QStringLiteral("first"));
    QVERIFY(server.listen());

    // No: no connection, nothing sent, nothing remembered, no report of a problem.
    f.messages.queueAnswer(MsgBox::No);
    QVERIFY(!f.connectTo(server.hostText()));
    // Tells a refusal by the user apart from a network failure, for which connectTo would give
    // false just the same.
    QVERIFY(f.session.attemptDeclined());
    QCOMPARE(f.messages.count(), 1);
    const RecordingMessageService::Call question = f.messages.calls().first();
    QCOMPARE(question.style, int(MsgBox::YesNoQuestion));
    QVERIFY2(question.text.contains(fingerprint("first")), qPrintable(question.text));
    QVERIFY(question.text.contains(QStringLiteral("127.0.0.1:%1").arg(server.port())));
    // An empty text means that nothing is remembered for this host and port, so the No leaves the
    // next attempt free to ask again.
    QCOMPARE(f.known.fingerprint(QStringLiteral("127.0.0.1"), server.port()), QString());
    QVERIFY_THROWS_EXCEPTION(Failure, f.session.send(Login));
    QCOMPARE(server.received(), QByteArray());

    // Yes: connected and remembered.
    f.messages.queueAnswer(MsgBox::Yes);
    QVERIFY(f.connectTo(server.hostText()));
    QCOMPARE(f.messages.count(), 2);
    QVERIFY(f.session.isEncrypted());
    QCOMPARE(f.known.fingerprint(QStringLiteral("127.0.0.1"), server.port()), fingerprint("first"));

    // The next connection takes the remembered certificate without a question.
    f.session.closeSocket();
    QVERIFY(f.connectTo(server.hostText()));
    QCOMPARE(f.messages.count(), 2);
    QVERIFY(!f.session.attemptDeclined());
}

// The known servers hold the fingerprint of "first" for this host and port while the server
// presents "second". That must end in a warning and not in a new question, which a user could
// answer with Yes.
void TestSessionSecurity::changedCertificateIsRefused() {
    Fixture f;
    TlsPeer server(QStringLiteral("second"));
    QVERIFY(server.listen());
    QVERIFY(f.known.rememberFingerprint(QStringLiteral("127.0.0.1"), server.port(),
                                        fingerprint("first")));
    f.messages.setDefaultAnswer(MsgBox::Yes); // a Yes would make no difference
    QVERIFY(!f.connectTo(server.hostText()));
    QVERIFY(f.session.attemptDeclined());
    QCOMPARE(f.messages.count(), 1);
    const RecordingMessageService::Call warning = f.messages.calls().first();
    QCOMPARE(warning.style, int(MsgBox::Warning));
    QVERIFY(warning.text.contains(fingerprint("first")));
    QVERIFY(warning.text.contains(fingerprint("second")));
    QVERIFY(warning.text.contains(f.known.file()));
    // The server notices the closing a little later than the session, hence the wait. The count of
    // 1 also shows that the session did not come back with another connection after the refusal.
    QVERIFY(waitUntil([&] { return server.connections() == 1 && !server.hasClient(); }));
    QCOMPARE(server.received(), QByteArray());
    // The accepted certificate stays the one accepted.
    QCOMPARE(f.known.fingerprint(QStringLiteral("127.0.0.1"), server.port()), fingerprint("first"));
}

void TestSessionSecurity::knownServersFile() {
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("KnownServers.txt"));
    KnownServers known(path);
    QCOMPARE(known.fingerprint(QStringLiteral("Chat.Example.org"), 6668), QString());
    // No entry gives nullopt, which is different from a stored false: the first means the user was
    // never asked, the second that he said No.
    QCOMPARE(known.plainTextAllowed(QStringLiteral("10.0.0.7"), 6668), std::nullopt);
    QVERIFY(known.rememberFingerprint(QStringLiteral("Chat.Example.org"), 6668,
                                      QStringLiteral("ab:cd")));
    QVERIFY(known.rememberPlainText(QStringLiteral("10.0.0.7"), 6668, false));
    QVERIFY(known.rememberPlainText(QStringLiteral("::1"), 7000, true));
    // Host names without regard to letter case, ports apart, a later answer in place.
    QCOMPARE(known.fingerprint(QStringLiteral("chat.example.ORG"), 6668), QStringLiteral("AB:CD"));
    QCOMPARE(known.fingerprint(QStringLiteral("chat.example.org"), 6669), QString());
    QCOMPARE(known.plainTextAllowed(QStringLiteral("10.0.0.7"), 6668), std::optional<bool>(false));
    QVERIFY(known.rememberPlainText(QStringLiteral("10.0.0.7"), 6668, true));
    QCOMPARE(known.plainTextAllowed(QStringLiteral("10.0.0.7"), 6668), std::optional<bool>(true));
    QCOMPARE(known.plainTextAllowed(QStringLiteral("::1"), 7000), std::optional<bool>(true));
    const QByteArray text = TestSupport::readBytes(path);
    QCOMPARE(text.count("10.0.0.7:6668"), 1);
    QVERIFY(text.contains("chat.example.org:6668 certificate AB:CD\n"));
    QVERIFY(text.contains("[::1]:7000 plaintext yes\n"));
    // Forgetting is deleting the line.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Joins what stands before the host name to what follows the next line break, so exactly one
    // line disappears: "A, chat, B" becomes "A, B". Opening with WriteOnly has already emptied the
    // file, so the text read earlier is the source.
    file.write(text.left(text.indexOf("chat.example.org")) +
               text.mid(text.indexOf('\n', text.indexOf("chat.example.org")) + 1));
    file.close();
    // The same KnownServers object is asked again, so it must notice a change made to the file
    // behind its back.
    QCOMPARE(known.fingerprint(QStringLiteral("chat.example.org"), 6668), QString());
    QCOMPARE(known.plainTextAllowed(QStringLiteral("10.0.0.7"), 6668), std::optional<bool>(true));
    // A folder that cannot be written keeps nothing and says so.
    KnownServers nowhere(home.filePath(QStringLiteral("missing/KnownServers.txt")));
    QVERIFY(!nowhere.rememberPlainText(QStringLiteral("a"), 1, true));
}

void TestSessionSecurity::extendedProtocolFramesAndUtf8() {
    Fixture f;
    TlsPeer server(QStringLiteral("first"));
    QVERIFY(server.listen());
    // Storing the fingerprint beforehand lets the connection go through without a question, which
    // the check for zero messages at the end of the test relies on.
    QVERIFY(f.known.rememberFingerprint(QStringLiteral("127.0.0.1"), server.port(),
                                        fingerprint("first")));
    QVERIFY(f.connectTo(server.hostText()));
    QVERIFY(f.session.isExtended());

    // Commands go as frames, without their leading separator, in UTF-8.
    const QString text = QStringLiteral("Привет%%мир%%😀");
    const QString pm = Command::PM(QStringLiteral("alice1"), QStringLiteral("bobby1"), text,
                                   QStringLiteral("Arial"), QStringLiteral("10"), QString());
    f.session.send(pm);
    // The separator " ## " is four characters long, so mid(4) starts at the command word. The text
    // is cut before it is turned into UTF-8, where characters and bytes no longer match.
    const QByteArray frame = Wire::encodeFrame(pm.mid(4).toUtf8());
    QVERIFY(server.waitForBytes(frame));
    // waitForBytes is satisfied once the frame has arrived; the comparison adds that nothing else
    // was sent before or after it.
    QCOMPARE(server.received(), frame);

    // A record is handled the moment its last byte is in, however it is cut; keep-alives
    // carry nothing.
    const QByteArray record =
        QStringLiteral("+PM /$/ bobby1 /$/ Ζεύς%%日本語 /$/ Arial /$/ 10 /$/ B").toUtf8();
    const QByteArray bytes = Wire::keepAliveFrame() + Wire::encodeFrame(record);
    // Sends every byte except the last: with 10 bytes, those at 0 to 8. The pause after every
    // seventh lets the event loop run, so the session reads pieces that end in the middle of a
    // frame or of a UTF-8 character.
    for (qsizetype at = 0; at + 1 < bytes.size(); ++at) {
        server.send(bytes.mid(at, 1));
        if (at % 7 == 0)
            QTest::qWait(2);
    }
    // Gives the session time to handle the incomplete frame by mistake. Neither the keep-alive nor
    // the unfinished record may reach the listener.
    QTest::qWait(Dispatcher::ListQuietTimeMs / 4);
    QCOMPARE(f.records.heard.size(), 0);
    QElapsedTimer clock;
    clock.start();
    server.send(bytes.right(1));
    QVERIFY(waitUntil([&] { return f.records.heard.size() == 1; }));
    QVERIFY2(clock.elapsed() < Dispatcher::ShortQuietTimeMs * 40, "waited for a quiet time");
    QCOMPARE(f.records.heard.at(0).name, QStringLiteral("HandlePM"));
    QCOMPARE(f.records.heard.at(0).fields,
             (QStringList{"bobby1", "Ζεύς%%日本語", "Arial", "10", "B"}));

    // The extended records, and a list record with nothing after it: no wait either.
    server.sendFrame("+XL /$/ carol1 /$/ ");
    // An "+OM" with a second field after the list is heard as HandleOMStored, and that field,
    // "store-1", arrives at index 1.
    server.sendFrame("+OM /$/  :%: hi :/ bobby1 :/ 2026-01-01 10:00:00 :/ 7 /$/ store-1");
    server.sendFrame("+OE /$/ 1 /$/ store-1");
    // Four is the earlier PM plus these three. The limit is half the list quiet time, so a record
    // held back for that long would fail here.
    QVERIFY(
        waitUntil([&] { return f.records.heard.size() == 4; }, Dispatcher::ListQuietTimeMs / 2));
    QCOMPARE(f.records.heard.at(1).name, QStringLiteral("HandleXL"));
    // The separator at the end of the record yields an empty second field, which is kept and not
    // dropped.
    QCOMPARE(f.records.heard.at(1).fields, (QStringList{"carol1", ""}));
    QCOMPARE(f.records.heard.at(2).name, QStringLiteral("HandleOMStored"));
    QCOMPARE(f.records.heard.at(2).fields.at(1), QStringLiteral("store-1"));
    QCOMPARE(f.records.heard.at(3).name, QStringLiteral("HandleOE"));
    QCOMPARE(f.records.heard.at(3).fields, (QStringList{"1", "store-1"}));
    QCOMPARE(f.messages.count(), 0);
}

void TestSessionSecurity::extendedRecordsAreUnknownInThePlainProtocol() {
    Fixture f;
    WireRecorder server;
    QVERIFY(server.listen());
    QVERIFY(f.connectTo(server.hostText()));
    f.session.send(Login);
    QVERIFY(server.waitForBytes(Wire::toWire(Login)));
    // Each of the two records is followed by a separator that marks its end, and each must produce
    // its own message, hence the count of 2.
    server.sendRecords(QStringLiteral(" ## +XL /$/ carol1 /$/  ## +OE /$/ 1 ## "));
    QVERIFY(waitUntil([&] { return f.messages.count() == 2; }));
    QVERIFY(f.messages.texts().at(0).startsWith("Error: The server sent an unknown command!"));
    QCOMPARE(f.records.heard.size(), 0);
}

void TestSessionSecurity::tlsWithoutOurProtocolSpeaksPlain() {
    Fixture f;
    TlsPeer server(QStringLiteral("first"), false);
    QVERIFY(server.listen());
    // The certificate is unknown to this fixture, so the question comes up here as well; the
    // missing protocol does not change how the certificate is judged.
    f.messages.queueAnswer(MsgBox::Yes);
    QVERIFY(f.connectTo(server.hostText()));
    QVERIFY(f.session.isEncrypted());
    QVERIFY(!f.session.isExtended());
    f.session.send(Login);
    // Inside the encryption the command has the plain protocol's bytes, so it is compared with
    // toWire and not with encodeFrame.
    QVERIFY(server.waitForBytes(Wire::toWire(Login)));
    QCOMPARE(server.received(), Wire::toWire(Login));
}

// A plain-protocol server on this machine: the session goes on in plain text at once, on a new
// connection that carries nothing but the plain protocol's bytes.
void TestSessionSecurity::plainServerOnLoopback_data() {
    QTest::addColumn<bool>("probeClosed");
    QTest::newRow("handshake closed") << true;
    QTest::newRow("handshake unanswered") << false;
}

void TestSessionSecurity::plainServerOnLoopback() {
    QFETCH(bool, probeClosed);
    Fixture f;
    WireRecorder server;
    // When the handshake is closed, the session learns at once that there is no TLS; when it goes
    // unanswered, only the session's own time limit moves it on to plain text.
    server.setProbesAnswered(probeClosed);
    QVERIFY(server.listen());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(f.connectTo(server.hostText()));
    const qint64 took = clock.elapsed();
    // The extra 500 ms cover the second connection and the event loop, on top of the longest wait
    // for the handshake.
    QVERIFY2(took < Session::LoopbackHandshakeMs + 500, qPrintable(QString::number(took)));
    QVERIFY(!f.session.isEncrypted());
    QCOMPARE(f.messages.count(), 0);
    QCOMPARE(server.probes(), 1);
    QVERIFY(server.probeBytes().startsWith(char(0x16)));
    f.session.send(Login);
    QVERIFY(server.waitForBytes(Wire::toWire(Login)));
    // The recorder counts the TLS attempt as a probe and not as a connection, so one of each means
    // a single try followed by a single plain connection.
    QCOMPARE(server.connections(), 1);
    QCOMPARE(server.receivedOn(0), Wire::toWire(Login));
}

void TestSessionSecurity::plainServerElsewhereAsksOnce_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << int(MsgBox::Yes);
    QTest::newRow("no") << int(MsgBox::No);
}

void TestSessionSecurity::plainServerElsewhereAsksOnce() {
    QFETCH(int, answer);
    Fixture f;
    // The test's server is on this machine; the session treats it as one across a network.
    f.session.setPlainTextSilentOnLoopback(false);
    WireRecorder server;
    QVERIFY(server.listen());
    f.messages.queueAnswer(answer);
    QCOMPARE(f.connectTo(server.hostText()), answer == MsgBox::Yes);
    QCOMPARE(f.messages.count(), 1);
    QCOMPARE(f.messages.calls().at(0).style, int(MsgBox::YesNoQuestion));
    QVERIFY(f.messages.calls().at(0).text.contains(QStringLiteral("unencrypted")));
    QCOMPARE(server.connections(), answer == MsgBox::Yes ? 1 : 0);
    // Both answers are stored here, a No as false. This differs from a declined certificate, which
    // leaves nothing behind.
    QCOMPARE(f.known.plainTextAllowed(QStringLiteral("127.0.0.1"), server.port()),
             std::optional<bool>(answer == MsgBox::Yes));

    // The answer holds for the next attempts: no question; a No is explained, a Yes is silent.
    f.session.closeSocket();
    // A new question would now be answered with Yes, so after a No the second attempt can fail
    // only because the stored answer was used.
    f.messages.setDefaultAnswer(MsgBox::Yes);
    QCOMPARE(f.connectTo(server.hostText()), answer == MsgBox::Yes);
    // After a Yes the count stays at the one question; after a No the warning is added, which
    // makes 2.
    QCOMPARE(f.messages.count(), answer == MsgBox::Yes ? 1 : 2);
    if (answer == MsgBox::No) {
        QCOMPARE(f.messages.calls().at(1).style, int(MsgBox::Warning));
        QVERIFY(f.session.attemptDeclined());
        QCOMPARE(server.connections(), 0);
    }
}

// Through a proxy that sees every byte: the password and the messages cross only encrypted.
void TestSessionSecurity::passwordNeverCrossesInTheClear() {
    Fixture f;
    TlsPeer server(QStringLiteral("first"));
    QVERIFY(server.listen());
    TestProxy proxy(server.port());
    QVERIFY(proxy.listen());
    // The session sees the proxy's port, for which no certificate is known, so the question has to
    // be answered.
    f.messages.queueAnswer(MsgBox::Yes);
    QVERIFY(f.connectTo(proxy.hostText()));
    f.session.send(Login);
    // Once the server has read the password, the login has passed through the proxy, so the
    // capture can be searched without missing it.
    QVERIFY(server.waitForBytes("s3cret-pw"));
    // Without this check the two below would also pass if the connection had bypassed the proxy
    // and nothing had been captured.
    QVERIFY(!proxy.capture().isEmpty());
    QVERIFY(!proxy.capture().contains("s3cret-pw"));
    QVERIFY(!proxy.capture().contains("cmdLI"));
}

// Runs without a GUI application: questions and warnings go to the recording message service, so
// no window is needed.
QTEST_GUILESS_MAIN(TestSessionSecurity)
#include "tst_sessionsecurity.moc"
