/*
 * Runs the client against a scripted local server that sends broken, oversized or unexpected data,
 * and checks the state the client ends in. init() starts the server, then the client with its
 * address, up to the login window; logIn() takes the client through a successful login. Bursts are
 * handled asynchronously but in order, so several tests end theirs with a record for a marker name
 * and wait until that name is in the buddy tree. loggedOut() and loginUsable() define the end
 * state that the failure tests wait for.
 */
#include "protocol/sessionview.h"
#include "support/testclient.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

// A server that misbehaves, against the real client: it stays responsive, ends in the
// logged-out state through the close path where the session ends, and never crashes.
class TestBadInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void loginAgainstAFaultyServer_data();
    void loginAgainstAFaultyServer();
    void garbageBeforeTheAnswerDoesNotHideIt();
    void aHugeBuddyListAndAPresenceStormKeepTheWindowResponsive();
    void aPresenceStormLeavesOneNodePerName();
    void namesWithEveryByteValue();
    void floodThenCloseEndsInTheLoggedOutState();
    void anUnaskedRefusalEndsTheSession();

private:
    void startLogin();
    bool logIn();
    bool loggedOut() const;
    bool loginUsable() const;

    // Declared before the client so that it is destroyed after it, the same order as in cleanup().
    std::unique_ptr<WireRecorder> m_server;
    std::unique_ptr<TestClient> m_h;
};

void TestBadInput::init() {
    m_server = std::make_unique<WireRecorder>();
    // The server must be listening before hostText() is read, since the client is built with that
    // address.
    QVERIFY(m_server->listen());
    m_h = std::make_unique<TestClient>(m_server->hostText());
    m_h->startMainWindow();
    QVERIFY(m_h->login());
}

void TestBadInput::cleanup() {
    // The client goes first, so that its connection ends while the server still exists.
    m_h.reset();
    m_server.reset();
}

void TestBadInput::startLogin() {
    frmLogin* login = m_h->login();
    // Shortened so that the rows in which no usable answer comes end soon.
    login->setAnswerTimeout(300);
    login->findChild<QLineEdit*>("txtUName")->setText(QStringLiteral("alice1"));
    login->findChild<QLineEdit*>("txtPWord")->setText(QStringLiteral("secret1"));
    QTest::mouseClick(login->findChild<QPushButton*>("cmdLogin"), Qt::LeftButton);
}

// Answers only once the login command has arrived, then waits for the user name to be set. Returns
// false if either does not happen in time.
bool TestBadInput::logIn() {
    startLogin();
    if (!m_server->waitForBytes(" ## cmdLI /:/ alice1"))
        return false;
    m_server->sendRecord("+LI", {"Login=True"});
    return waitUntil([&] { return m_h->session.CurrentUser() == QLatin1String("alice1"); });
}

// True only when session, status text, tray image, user name and Tools menu all agree, so a close
// path that stopped halfway does not pass.
bool TestBadInput::loggedOut() const {
    return m_h->session.isClosed() &&
           m_h->main->connectionStatus() == ConnectionStatus::Disconnected &&
           m_h->tray.image == TrayImage::LoggedOut && m_h->session.CurrentUser().isEmpty() &&
           !m_h->main->findChild<QMenu*>("mnuTools")->menuAction()->isEnabled();
}

// There may be no login window at all, as after a successful login; that counts as not usable.
bool TestBadInput::loginUsable() const {
    const frmLogin* login = m_h->login();
    return login && login->findChild<QPushButton*>("cmdLogin")->isEnabled() &&
           login->findChild<QLineEdit*>("txtUName")->isEnabled() && !login->AwaitingLoginReply();
}

void TestBadInput::loginAgainstAFaultyServer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closeAfter");
    // Looked up with contains(), so other message boxes may come before or after it.
    QTest::addColumn<QString>("lastMessage");
    const QString problem = frmLogin::connectionProblemText();
    QTest::newRow("closes without a word") << QByteArray() << true << problem;
    QTest::newRow("never answers") << QByteArray() << false << problem;
    // The length is given because of the zero byte, at which a plain string literal would end.
    QTest::newRow("garbage without separators")
        << QByteArray("\xff\xfe\x00garbage\x81\x8d", 12) << false << problem;
    QTest::newRow("records of unknown codes")
        << QByteArray(" ## \x01\x02 /$/ x ## +ZZ ## ") << false << problem;
    // The code alone, without a field, is no answer yet, so this ends with the same text as
    // silence.
    QTest::newRow("a login answer cut short, then close")
        << QByteArray(" ## +LI") << true << problem;
    // Here the separator and a field are present, so the record is taken as an answer and reported
    // as invalid, not as a connection problem.
    QTest::newRow("an invalid answer, then close")
        << QByteArray(" ## +LI /$/ \xff\xff") << true
        << "Error: The server response was invalid!\r\nYou may need to upgrade your I.M. Client!";
}

void TestBadInput::loginAgainstAFaultyServer() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(QString, lastMessage);
    startLogin();
    QVERIFY(m_server->waitForBytes(" ## cmdLI /:/ alice1"));
    if (!answer.isEmpty())
        m_server->send(answer);
    if (closeAfter)
        m_server->closeClient();

    QVERIFY(waitUntil([&] { return m_h->messages.texts().contains(lastMessage); }));
    QVERIFY(waitUntil([&] { return loggedOut() && loginUsable(); }));
    // However it ended, the boxes are few and the client takes the next login.
    QVERIFY(m_h->messages.count() <= 4);
    // Otherwise logIn() could find the command of the first attempt and answer before the second
    // one was sent.
    m_server->clear();
    m_h->messages.clear();
    QVERIFY(logIn());
    QCOMPARE(m_h->main->connectionStatus(), QStringLiteral("-> Connected [alice1]"));
}

void TestBadInput::garbageBeforeTheAnswerDoesNotHideIt() {
    startLogin();
    QVERIFY(m_server->waitForBytes(" ## cmdLI /:/ alice1"));
    // The login answer is found at its own " ## " although unframed bytes, a zero among them, come
    // before it.
    m_server->send(QByteArray("\x00\x01", 2) + " noise ## +LI /$/ Login=True");
    QVERIFY(waitUntil([&] { return m_h->session.CurrentUser() == QLatin1String("alice1"); }));
    QVERIFY(m_h->messages.calls().isEmpty());
}

void TestBadInput::aHugeBuddyListAndAPresenceStormKeepTheWindowResponsive() {
    QVERIFY(logIn());
    // The flags in the list do not show in the result, as every name gets a presence record
    // afterwards: the 10000 even numbers log on, the 10000 odd ones log off. "last1" logs on too,
    // which makes 10001 online and 20001 in all.
    QList<QPair<bool, QString>> entries;
    for (int i = 0; i < 20000; ++i)
        entries.append({i % 3 == 0, QStringLiteral("user%1").arg(i)});
    QByteArray burst = Wire::toWire(Wire::buildRecord(u"+BL", {BuildBuddyList(entries)}));
    for (int i = 0; i < 20000; ++i)
        burst += Wire::toWire(
            Wire::buildRecord(i % 2 ? u"+LOff" : u"+LOn", {QStringLiteral("user%1").arg(i)}));
    burst += Wire::toWire(Wire::buildRecord(u"+LOn", {QStringLiteral("last1")}));

    // The event loop keeps turning while the burst is handled.
    int turns = 0;
    bool done = false;
    QTimer ticker;
    // An interval of 0 fires whenever the event loop comes round, so the counter shows how often
    // it got a turn before the last record was handled.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (!done)
            ++turns;
    });
    ticker.start();
    m_server->send(burst);
    QVERIFY(waitUntil(
        [&] {
            done = m_h->model().hasNodeNamed(QStringLiteral("last1"));
            return done;
        },
        60000));
    QVERIFY2(turns >= 2, qPrintable(QString::number(turns)));

    BuddyTreeModel& model = m_h->model();
    QCOMPARE(model.buddyCount(), 20001);
    QCOMPARE(model.rowCount(model.groupIndex(true)), 10001);
    QCOMPARE(model.rowCount(model.groupIndex(false)), 10000);
    QVERIFY(BuddyTreeModel::isOnline(model.indexesNamed("user0").value(0)));
    QVERIFY(!BuddyTreeModel::isOnline(model.indexesNamed("user19999").value(0)));
    QVERIFY(m_h->messages.calls().isEmpty());
    QVERIFY(m_h->session.isConnected());
}

void TestBadInput::aPresenceStormLeavesOneNodePerName() {
    QVERIFY(logIn());
    // A fixed seed makes every run send the same storm.
    QRandomGenerator random(20240102);
    QHash<QString, bool> last;
    QByteArray storm;
    for (int i = 0; i < 30000; ++i) {
        QString name = QStringLiteral("user%1").arg(random.bounded(100));
        // The same user in any letter case is the same buddy.
        if (random.bounded(2))
            name = name.toUpper();
        const bool on = random.bounded(2);
        // Keyed by the upper-case name, so "user7" and "USER7" share an entry, and the last record
        // sent decides the expected state.
        last[name.toUpper()] = on;
        storm += Wire::toWire(Wire::buildRecord(on ? u"+LOn" : u"+LOff", {name}));
    }
    // Logging off a name that is not in the tree still adds it, as an offline node, so this works
    // as a marker.
    storm += Wire::toWire(Wire::buildRecord(u"+LOff", {QStringLiteral("marker")}));
    m_server->send(storm);
    QVERIFY(waitUntil([&] { return m_h->model().hasNodeNamed(QStringLiteral("marker")); }, 60000));

    BuddyTreeModel& model = m_h->model();
    QCOMPARE(model.buddyCount(), last.size() + 1);
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const QList<QModelIndex> nodes = model.indexesNamed(it.key());
        QCOMPARE(nodes.size(), 1);
        QCOMPARE(BuddyTreeModel::isOnline(nodes.first()), it.value());
    }
    // The serial rises with each presence record, even for a name already in the tree: 30000 from
    // the storm and one for the marker, on top of 2.
    QCOMPARE(model.NodeKeySerial(), 2 + 30001);
    QVERIFY(m_h->messages.calls().isEmpty());
}

void TestBadInput::namesWithEveryByteValue() {
    QVERIFY(logIn());
    // One buddy per byte value, in one "+BL".
    QByteArray list;
    // Entries are a flag, " %/ " and a name of "x" plus the byte, joined by " :%: ".
    for (int b = 0; b < 256; ++b) {
        if (b)
            list += " :%: ";
        list += (b % 2 ? "n %/ x" : "f %/ x");
        list += char(b);
    }
    m_server->send(" ## +BL /$/ " + list);
    // And one name made of every byte value, logging on and off.
    QByteArray every;
    // Each value occurs once, so a separator such as " ## ", which needs two "#", cannot form
    // inside the name.
    for (int b = 0; b < 256; ++b)
        every += char(b);
    m_server->send(" ## +LOn /$/ " + every + " ## +LOff /$/ " + every + " ## +LOn /$/ " + every +
                   " ## +LOn /$/ marker");
    QVERIFY(waitUntil([&] { return m_h->model().hasNodeNamed(QStringLiteral("marker")); }));

    BuddyTreeModel& model = m_h->model();
    // The 256 names from the list, the name of all bytes and the marker. "xA" and "xa" both stay,
    // although they differ only in case.
    QCOMPARE(model.buddyCount(), 256 + 2);
    for (int b = 0; b < 256; ++b) {
        const QString name = Wire::fromWire(QByteArray("x") + char(b));
        const QList<QModelIndex> nodes = model.indexesNamed(name);
        QVERIFY2(!nodes.isEmpty(), qPrintable(QString::number(b)));
        // The lookup ignores case and may return both "xA" and "xa", so the texts are compared in
        // upper case.
        for (const QModelIndex& node : nodes)
            QCOMPARE(BuddyTreeModel::text(node).toUpper(), name.toUpper());
    }
    const QList<QModelIndex> everyNodes = model.indexesNamed(Wire::fromWire(every));
    QCOMPARE(everyNodes.size(), 1);
    QCOMPARE(BuddyTreeModel::text(everyNodes.first()), Wire::fromWire(every));
    QVERIFY(BuddyTreeModel::isOnline(everyNodes.first()));
    QVERIFY(m_h->messages.calls().isEmpty());
    QVERIFY(m_h->session.isConnected());
}

void TestBadInput::floodThenCloseEndsInTheLoggedOutState() {
    QVERIFY(logIn());
    QByteArray flood;
    for (int i = 0; i < 5000; ++i)
        flood += Wire::toWire(Wire::buildRecord(u"+LOn", {QStringLiteral("u%1").arg(i)}));
    m_server->send(flood);
    // Closing straight after the flood lets the end of the connection meet records that are still
    // waiting to be handled.
    m_server->closeClient();
    QVERIFY(waitUntil([&] { return loggedOut(); }, 60000));
    // The records that came before the close are handled first; the tree is then empty again.
    QVERIFY(waitUntil([&] { return !m_h->dispatcher.isBusy(); }, 60000));
    // Checked again, because a record handled after the close must not bring back any logged-in
    // state.
    QVERIFY(loggedOut());
    QCOMPARE(m_h->model().buddyCount(), 0);
    // The two group rows stay when the buddies are removed.
    QCOMPARE(m_h->model().rowCount(), 2);
}

void TestBadInput::anUnaskedRefusalEndsTheSession() {
    QVERIFY(logIn());
    // The login window goes away some time after the login succeeded; the refusal must come when
    // there is none.
    QVERIFY(waitUntil([&] { return !m_h->login(); }));
    // No login window is open: a fresh, hidden one takes the answer.
    m_server->sendRecord("+LI", {"Login=False"});
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }));
    QCOMPARE(m_h->messages.texts(),
             QStringList{"Error: The login details which you entered were invalid!"});
    // Not waited for: the session must already be closed when the message has been shown.
    QVERIFY(loggedOut());
    QVERIFY(m_server->waitForDisconnect());
    QVERIFY(m_h->login());
    QVERIFY(!m_h->login()->isVisible());
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
