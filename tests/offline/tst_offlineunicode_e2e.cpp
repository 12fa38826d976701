#include "messaging/conversationview.h"
#include "offline/frmofflinemessages.h"
#include "offline/offlinemessagestore.h"
#include "protocol/knownservers.h"
#include "protocol/session.h"
#include "support/serverfixture.h"
#include "support/testclient.h"
#include "support/tlsclient.h"
#include "support/tlspeer.h"
#include "wire/wirecodec.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// Offline messages whose text and sender lie outside Windows-1252 (Cyrillic, Greek, Chinese,
// Korean, emoji beyond the Basic Multilingual Plane), as they come from the wire in UTF-8:
// shown in the offline window, stored in omess.db, and shown the same after the program
// starts again. The texts come from the real kelvo-server; its user names are ASCII by its
// rules, so the senders named in other scripts come from a scripted server of the extended
// protocol.

namespace {

// Wire texts ("%%" for each space) and what the window shows for them.
const QStringList WireTexts{
    QStringLiteral("Привет,%%мир!%%Ёлка"),
    QStringLiteral("Καλημέρα%%κόσμε%%ΑΩ"),
    QStringLiteral("你好，世界%%日本語%%한국어"),
    QStringLiteral("😀%%🎉%%𝄞%%Łódź%%€"),
};

QStringList shownTexts() {
    QStringList shown;
    for (QString text : WireTexts)
        shown << text.replace(QStringLiteral("%%"), QStringLiteral(" "));
    return shown;
}

// What the message view shows for a row: the sender, then the text.
QStringList viewed(const QStringList& senders) {
    QStringList lines;
    const QStringList texts = shownTexts();
    for (int i = 0; i < texts.size(); ++i)
        lines << senders[i] + QStringLiteral(":  ") + texts[i] + QStringLiteral(" ");
    return lines;
}

const QStringList Senders{QStringLiteral("Дмитрий"), QStringLiteral("Ελένη"),
                          QStringLiteral("王小明"), QStringLiteral("emoji😀𝄞")};

const QString StoreId = QStringLiteral("6f1c2a9e-0d3b-4c55-9a21-3e8f4b7d2c10");

} // namespace

class TestOfflineUnicodeEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { m_h.reset(); }
    void textsFromTheServerSurviveARestart();
    void sendersBeyondAsciiSurviveARestart();

private:
    frmOfflineMessages* offlineWindow() const { return m_h->windows.find<frmOfflineMessages>(); }
    QTreeWidget* list() const { return offlineWindow()->findChild<QTreeWidget*>("lvMessages"); }
    // Column `column` of every row.
    QStringList column(int column) const;
    // Each row clicked: what the message view then shows.
    QStringList viewedTexts() const;
    QList<StoredMessage> stored() const;

    std::unique_ptr<TestClient> m_h;
};

QStringList TestOfflineUnicodeEndToEnd::column(int column) const {
    QStringList texts;
    for (int i = 0; i < list()->topLevelItemCount(); ++i)
        texts << list()->topLevelItem(i)->text(column);
    return texts;
}

QStringList TestOfflineUnicodeEndToEnd::viewedTexts() const {
    QStringList texts;
    auto* view = offlineWindow()->findChild<ConversationView*>("brwMessage");
    for (int i = 0; i < list()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list()->topLevelItem(i);
        list()->scrollToItem(row);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(row).center());
        texts << view->plainText();
    }
    return texts;
}

QList<StoredMessage> TestOfflineUnicodeEndToEnd::stored() const {
    OfflineMessageStore db(m_h->paths.databaseFile());
    return db.selectMessages(QStringLiteral("alice1"));
}

void TestOfflineUnicodeEndToEnd::textsFromTheServerSurviveARestart() {
    ServerFixture server;
    QVERIFY2(server.start({"--add-user", "alice1:secret1", "--add-user", "bobby1:secret2"}),
             qPrintable(server.lastError()));
    // bobby1 writes in UTF-8 over the extended protocol while alice1 is away.
    TlsClient bobby;
    QVERIFY(bobby.connectTo(server.port()));
    QVERIFY(bobby.isExtended());
    QVERIFY(bobby.logIn("bobby1", "secret2"));
    for (const QString& text : WireTexts)
        bobby.sendCommand({"cmdPM", "bobby1", "alice1", text, "Arial", "10", ""});
    QVERIFY(waitUntil([&] { return bobby.recordsWith("+UNO").size() == WireTexts.size(); }));

    QTemporaryDir home;
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    m_h = std::make_unique<TestClient>(host, home.path());
    QVERIFY(server.trustIn(m_h->paths.configDir));
    m_h->startMainWindow();
    QVERIFY(m_h->typeLogIn("alice1", "secret1"));
    QVERIFY(waitUntil([&] { return offlineWindow() && list()->topLevelItemCount() == 4; }, 10000));
    QVERIFY(m_h->session.isExtended());
    QCOMPARE(column(1), QStringList(WireTexts.size(), QStringLiteral("bobby1")));
    QCOMPARE(column(2), shownTexts());
    const QStringList fromBobby(WireTexts.size(), QStringLiteral("bobby1"));
    QCOMPARE(viewedTexts(), viewed(fromBobby));
    QStringList kept;
    for (const StoredMessage& row : stored())
        kept << row.message;
    QCOMPARE(kept, WireTexts);
    QCOMPARE(m_h->messages.count(), 0);

    // The program again, on the same folder: the window shows the same from omess.db.
    m_h.reset();
    m_h = std::make_unique<TestClient>(host, home.path());
    m_h->startMainWindow();
    QVERIFY(m_h->typeLogIn("alice1", "secret1"));
    QVERIFY(waitUntil([&] { return m_h->session.CurrentUser() == "alice1"; }, 10000));
    m_h->main->findChild<QAction*>("mnuToolsOfflineMessages")->trigger();
    QVERIFY(offlineWindow());
    QCOMPARE(column(1), QStringList(WireTexts.size(), QStringLiteral("bobby1")));
    QCOMPARE(column(2), shownTexts());
    QCOMPARE(viewedTexts(), viewed(fromBobby));
    QCOMPARE(m_h->messages.count(), 0);
}

void TestOfflineUnicodeEndToEnd::sendersBeyondAsciiSurviveARestart() {
    TlsPeer server;
    QVERIFY(server.listen());
    QTemporaryDir home;
    const auto logIn = [&](int connection) {
        m_h = std::make_unique<TestClient>(server.hostText(), home.path());
        KnownServers known(m_h->paths.knownServersFile());
        if (!known.rememberFingerprint(QStringLiteral("127.0.0.1"), server.port(),
                                       Session::fingerprintOf(server.certificate())))
            return false;
        m_h->startMainWindow();
        m_h->typeLogIn("alice1", "secret1");
        if (!waitUntil([&] {
                return server.connections() > connection &&
                       server.receivedOn(connection).contains("cmdLI /:/ alice1 /:/ secret1");
            }))
            return false;
        server.sendFrame("+LI /$/ Login=True");
        server.sendFrame("+SO /$/  /$/ 10 /$/ False");
        return waitUntil([&] { return m_h->session.CurrentUser() == "alice1"; });
    };

    QVERIFY(logIn(0));
    QVERIFY(m_h->session.isExtended());
    QString entries;
    for (int i = 0; i < Senders.size(); ++i)
        entries += Wire::ListEntrySeparator + WireTexts[i] + Wire::PartSeparator + Senders[i] +
                   Wire::PartSeparator + "2026-03-0" + QString::number(i + 1) + " 10:00:00" +
                   Wire::PartSeparator + QString::number(i + 1);
    server.sendFrame("+OM /$/ " + entries.toUtf8() + " /$/ " + StoreId.toUtf8());
    server.sendFrame("+OE /$/ 4 /$/ " + StoreId.toUtf8());
    // Confirmed once committed.
    QVERIFY(server.waitForBytes("cmdOA /:/ alice1 /:/ 1,2,3,4"));
    QVERIFY(waitUntil([&] { return offlineWindow() && list()->topLevelItemCount() == 4; }));
    QCOMPARE(column(1), Senders);
    QCOMPARE(column(2), shownTexts());
    QCOMPARE(viewedTexts(), viewed(Senders));
    QStringList keptSenders;
    for (const StoredMessage& row : stored())
        keptSenders << row.fromwho;
    QCOMPARE(keptSenders, Senders);

    m_h.reset();
    QVERIFY(logIn(1));
    server.sendFrame("+OE /$/ 0 /$/ " + StoreId.toUtf8());
    m_h->main->findChild<QAction*>("mnuToolsOfflineMessages")->trigger();
    QVERIFY(offlineWindow());
    QCOMPARE(column(1), Senders);
    QCOMPARE(column(2), shownTexts());
    QCOMPARE(viewedTexts(), viewed(Senders));
    QCOMPARE(m_h->messages.count(), 0);
}

QTEST_MAIN(TestOfflineUnicodeEndToEnd)
#include "tst_offlineunicode_e2e.moc"
