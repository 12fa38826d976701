// A node that dies under a logged-in client: two real kelvo-server processes on 127.0.0.1, each
// with its own database and the same accounts, and the user's server list naming them. The
// node the client is on is killed (SIGKILL); the client tries the servers of the list in turn
// and lands on the live node by itself: logged in, its windows kept, back in its room, the
// session's server (and what follows it) the new one, the user's files untouched.

#include "account/frmlogin.h"
#include "app/wholeclient.h"
#include "conference/conferencemembers.h"
#include "conference/frmconf.h"
#include "protocol/reconnectcontroller.h"
#include "settings/serverlistmodel.h"
#include "support/serverfixture.h"
#include "wire/wirecodec.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using Hostile::WholeClient;

namespace {

const QString Room = QStringLiteral("kelvoroom");
const QStringList Accounts{"--add-user", "alice1:secret1", "--add-user", "bobby1:secret2"};
constexpr int StepMs = 30000;

QString local(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

class TestFailoverEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aKilledNodeHandsOverToALiveOne_data();
    void aKilledNodeHandsOverToALiveOne();
    void aLiveNodeNotYetTrustedIsAskedAbout_data();
    void aLiveNodeNotYetTrustedIsAskedAbout();

private:
    QString reconnectText() const;

    std::unique_ptr<ServerFixture> m_first;
    std::unique_ptr<ServerFixture> m_second;
    std::unique_ptr<WholeClient> m_c;
};

void TestFailoverEndToEnd::init() {
    m_first = std::make_unique<ServerFixture>();
    m_second = std::make_unique<ServerFixture>();
    // Each node tells its own web site, so that what follows the server is seen to follow it.
    QVERIFY2(m_first->start(Accounts + QStringList{"--site", "http://first.test"}),
             qPrintable(m_first->lastError()));
    QVERIFY2(m_second->start(Accounts + QStringList{"--site", "http://second.test"}),
             qPrintable(m_second->lastError()));
}

void TestFailoverEndToEnd::cleanup() {
    m_c.reset();
    m_first.reset();
    m_second.reset();
}

QString TestFailoverEndToEnd::reconnectText() const {
    const auto* label = m_c->mainWindow->findChild<QLabel*>(QStringLiteral("sbReconnectText"));
    return label && !label->isHidden() ? label->text() : QString();
}

void TestFailoverEndToEnd::aKilledNodeHandsOverToALiveOne_data() {
    QTest::addColumn<QString>("list"); // the user's server list
    QTest::newRow("both nodes listed") << "first second";
    QTest::newRow("a dead first entry, then the live node") << "dead second";
}

void TestFailoverEndToEnd::aKilledNodeHandsOverToALiveOne() {
    QFETCH(QString, list);
    const QString first = local(m_first->port());
    const QString second = local(m_second->port());
    QTcpServer probe; // a port where nobody listens once it is given back
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString dead = local(probe.serverPort());
    probe.close();

    m_c = std::make_unique<WholeClient>(first);
    QVERIFY(m_first->trustIn(m_c->home.path()));
    QVERIFY(m_second->trustIn(m_c->home.path()));
    ServerListModel servers;
    QStringList entries;
    for (const QString& name : list.split(QLatin1Char(' ')))
        entries << (name == "first" ? first : name == "second" ? second : dead);
    for (const QString& entry : entries)
        QCOMPARE(servers.add(entry), ServerListModel::AddResult::Added);
    servers.save(m_c->client.paths().serverListFile());
    m_c->client.reconnect().setRandomSource([] { return 0.0; });

    QVERIFY(m_c->logIn(QStringLiteral("alice1"), QStringLiteral("secret1"), [] {}));
    m_c->client.pm().OpenPMWindow(QStringLiteral("bobby1"));
    frmPM* pm = m_c->pmWindow(QStringLiteral("bobby1"));
    m_c->conference.OpenRoom(Room);
    auto* conf = m_c->windows.find<frmConf>();
    QVERIFY(pm && conf);
    QVERIFY(waitUntil([&] { return conf->members().contains(QStringLiteral("alice1")); }, StepMs));
    QCOMPARE(m_c->session.SiteAddress(), QStringLiteral("http://first.test"));

    const QList<QWidget*> windowsBefore = m_c->windows.openWindows();
    const qsizetype boxesBefore = m_c->messages.calls().size();
    const QString pmCaption = pm->windowTitle();
    const QString confCaption = conf->windowTitle();
    const QByteArray settingsBefore = fileBytes(m_c->client.paths().settingsFile());
    const QByteArray listBefore = fileBytes(m_c->client.paths().serverListFile());
    QStringList shown; // what the status bar said, each text once in a row
    QObject::connect(&m_c->client.reconnect(), &ReconnectController::changed, m_c->mainWindow, [&] {
        const QString text = reconnectText();
        if (!text.isEmpty() && (shown.isEmpty() || shown.constLast() != text))
            shown << text;
    });

    QVERIFY(m_first->kill());
    QVERIFY(waitUntil(
        [&] {
            return m_c->session.CurrentUser() == QStringLiteral("alice1") &&
                   !m_c->client.reconnect().isReconnecting();
        },
        StepMs));

    // On the live node, by itself, after one round: the killed node, the dead entry if listed,
    // the live node.
    QCOMPARE(m_c->session.remotePort(), m_second->port());
    QCOMPARE(m_c->client.reconnect().serverInUse(), second);
    QCOMPARE(shown.value(0), QStringLiteral("Reconnecting to %1 in 1 s").arg(first));
    QStringList tried{first};
    if (entries.contains(dead))
        tried << dead;
    tried << second;
    QStringList connecting;
    for (const QString& text : std::as_const(shown)) {
        if (text.endsWith(QLatin1String("...")))
            connecting << text.mid(16, text.size() - 19);
    }
    QCOMPARE(connecting, tried);
    QCOMPARE(reconnectText(), QString());
    const auto* status = m_c->mainWindow->findChild<QLabel*>(QStringLiteral("sbConnectText"));
    QCOMPARE(status->text(), QStringLiteral("-> Connected [alice1]"));
    // What follows the server follows it: the new node's options (its web site for profiles).
    QVERIFY(waitUntil(
        [&] { return m_c->session.SiteAddress() == QStringLiteral("http://second.test"); }));

    // Back in the room on the live node: bobby1, logged in there, finds alice1 in it and talks
    // to her live.
    QVERIFY(waitUntil([&] { return conf->members().contains(QStringLiteral("alice1")); }, StepMs));
    QCOMPARE(conf->strConfName(), Room);
    ScriptedClient bob;
    QVERIFY(bob.connectTo(m_second->port()));
    QVERIFY(bob.logIn(QStringLiteral("bobby1"), QStringLiteral("secret2")));
    QVERIFY2(bob.enterRoom(Room).contains(QStringLiteral("alice1")), bob.received().constData());
    QVERIFY(waitUntil([&] { return conf->members().contains(QStringLiteral("bobby1")); }));
    bob.send(Command::PM(QStringLiteral("bobby1"), QStringLiteral("alice1"),
                         QStringLiteral("still%%here?"), QStringLiteral("Arial"),
                         QStringLiteral("10"), QString()));
    QVERIFY(waitUntil(
        [&] { return m_c->conversationText(QStringLiteral("bobby1")).contains("still here?"); }));

    // The same windows, no box, the same captions; the user's files as they were (the
    // reconnecting writes no choice of the user's).
    QCOMPARE(m_c->windows.openWindows(), windowsBefore);
    QCOMPARE(m_c->messages.calls().size(), boxesBefore);
    QCOMPARE(pm->windowTitle(), pmCaption);
    QCOMPARE(conf->windowTitle(), confCaption);
    QCOMPARE(fileBytes(m_c->client.paths().settingsFile()), settingsBefore);
    QCOMPARE(fileBytes(m_c->client.paths().serverListFile()), listBefore);

    // The login window of this run offers the node the session is on, and logs in there.
    m_c->messages.queueAnswer(MsgBox::Yes); // "disconnect?"
    m_c->mainWindow->findChild<QAction*>(QStringLiteral("mnuFileLogin"))->trigger();
    QVERIFY(m_c->session.CurrentUser().isEmpty());
    frmLogin* login = m_c->windows.find<frmLogin>();
    QVERIFY(login);
    QCOMPARE(login->findChild<QComboBox*>(QStringLiteral("cboHost"))->currentText(), second);
    QVERIFY(waitUntil([&] { return login->isLoaded(); }));
    login->findChild<QLineEdit*>(QStringLiteral("txtUName"))->setText(QStringLiteral("alice1"));
    login->findChild<QLineEdit*>(QStringLiteral("txtPWord"))->setText(QStringLiteral("secret1"));
    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("cmdLogin")), Qt::LeftButton);
    QVERIFY(
        waitUntil([&] { return m_c->session.CurrentUser() == QStringLiteral("alice1"); }, StepMs));
    QCOMPARE(m_c->session.remotePort(), m_second->port());

    // The live node is the session's server now: when it goes too, the reconnecting starts
    // with it, then the list after it; a first node back on its port is found.
    QVERIFY(m_second->kill());
    QVERIFY(waitUntil([&] { return m_c->client.reconnect().isReconnecting(); }, StepMs));
    QCOMPARE(m_c->client.reconnect().order(),
             entries.contains(dead) ? QStringList({second, dead}) : QStringList({second, first}));
    if (entries.contains(dead))
        return;
    QVERIFY2(m_first->startOnSamePort(Accounts), qPrintable(m_first->lastError()));
    QVERIFY(waitUntil(
        [&] {
            return m_c->session.CurrentUser() == QStringLiteral("alice1") &&
                   !m_c->client.reconnect().isReconnecting();
        },
        StepMs));
    QCOMPARE(m_c->session.remotePort(), m_first->port());
    QCOMPARE(m_c->client.reconnect().serverInUse(), first);
}

// The live node's certificate was never accepted: the question names that node; Yes lands
// there and remembers it, No leaves it out of this reconnecting without asking again.
void TestFailoverEndToEnd::aLiveNodeNotYetTrustedIsAskedAbout_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(MsgBox::Yes);
    QTest::newRow("No") << int(MsgBox::No);
}

void TestFailoverEndToEnd::aLiveNodeNotYetTrustedIsAskedAbout() {
    QFETCH(int, answer);
    const QString first = local(m_first->port());
    const QString second = local(m_second->port());
    m_c = std::make_unique<WholeClient>(first);
    QVERIFY(m_first->trustIn(m_c->home.path()));
    ServerListModel servers;
    servers.add(first);
    servers.add(second);
    servers.save(m_c->client.paths().serverListFile());
    m_c->client.reconnect().setRandomSource([] { return 0.0; });
    QVERIFY(m_c->logIn(QStringLiteral("alice1"), QStringLiteral("secret1"), [] {}));
    const qsizetype boxesBefore = m_c->messages.calls().size();
    m_c->messages.setDefaultAnswer(answer);

    QVERIFY(m_first->kill());
    QVERIFY(waitUntil([&] { return m_c->messages.calls().size() > boxesBefore; }, StepMs));
    const auto question = m_c->messages.calls().constLast();
    QCOMPARE(question.style, int(MsgBox::YesNoQuestion));
    QVERIFY2(question.text.contains(second) && question.text.contains(m_second->fingerprint()),
             qPrintable(question.text));
    const QString known = TestSupport::readBytes(m_c->client.paths().knownServersFile());
    if (answer == MsgBox::Yes) {
        QVERIFY(waitUntil(
            [&] {
                return m_c->session.CurrentUser() == QStringLiteral("alice1") &&
                       !m_c->client.reconnect().isReconnecting();
            },
            StepMs));
        QCOMPARE(m_c->client.reconnect().serverInUse(), second);
        QVERIFY2(known.contains(second + QStringLiteral(" certificate ") + m_second->fingerprint()),
                 qPrintable(known));
    } else {
        ReconnectController& reconnect = m_c->client.reconnect();
        QVERIFY(waitUntil([&] { return reconnect.state() == ReconnectController::State::Waiting; },
                          StepMs));
        QCOMPARE(reconnect.order(), QStringList{first});
        reconnect.reconnectNow();
        QVERIFY(waitUntil([&] { return reconnect.failedRounds() == 2; }, StepMs));
        QVERIFY(m_c->session.CurrentUser().isEmpty());
        QVERIFY(!known.contains(second));
    }
    QCOMPARE(m_c->messages.calls().size(), boxesBefore + 1);
}

QTEST_MAIN(TestFailoverEndToEnd)
#include "tst_failover_e2e.moc"
