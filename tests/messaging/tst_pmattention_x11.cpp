// An arriving message never takes the keyboard from the conversation the user is typing in:
// the real kelvo program on its own X server with a window manager (openbox), logged in to the
// real kelvo-server, typed into with real key presses (xdotool), while scripted users send it
// private messages. What the user typed goes to the person it was typed for (checked on the
// wire, at the scripted receivers), and the window of the arriving message is marked for the
// taskbar (_NET_WM_STATE_DEMANDS_ATTENTION, as the window manager keeps it).

#include "support/childprocess.h"
#include "support/clientprocess.h"
#include "support/pollwait.h"
#include "support/serverfixture.h"
#include "support/xdisplay.h"
#include "support/xdotool.h"
#include "wire/wirecodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int TimeScale = 4;
#else
constexpr int TimeScale = 1;
#endif
constexpr int StepMs = 30000 * TimeScale;
constexpr int StartMs = 60000 * TimeScale;
// Long enough for a window manager to have given a new window the keyboard, had it wanted to.
constexpr int SettleMs = 1500 * TimeScale;

const QString LoginTitle = QStringLiteral("User Login");
const QString MainTitle = QStringLiteral("Kelvo - I.M. Client");
const QString Attention = QStringLiteral("_NET_WM_STATE_DEMANDS_ATTENTION");

struct Person {
    QString name;
    QString password;
};
const Person Alice{QStringLiteral("alice"), QStringLiteral("alicepw1")};
const Person Bob{QStringLiteral("bobby"), QStringLiteral("bobbypw1")};
const Person Carol{QStringLiteral("carol"), QStringLiteral("carolpw1")};

QString pmTitle(const QString& partner) {
    return partner + QStringLiteral(" - Instant Message");
}

} // namespace

class TestPMAttentionX11 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void aNewConversationDoesNotTakeTheKeyboard();
    void anOpenConversationDoesNotTakeTheKeyboard();
    void aMinimizedConversationIsMarkedWhereItIs();

private:
    bool startWindowManager();
    bool logIn();
    // Waits until `person` has received a PM from alice with this chat text.
    bool receivesFromAlice(ScriptedClient& person, const QString& chatText);
    bool demandsAttention(const QString& window);
    void keepEvidence();

    XDisplay m_display;
    std::unique_ptr<XDoTool> m_x;
    QProcess m_openbox;
    ServerFixture m_server;
    ClientProcess m_client;
    ScriptedClient m_bob;
    ScriptedClient m_carol;
    QString m_bobWindow;
    bool m_failed = false;
};

void TestPMAttentionX11::initTestCase() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the real-window scenario runs in the normal build only");
#endif
    QVERIFY2(!XDisplay::program().isEmpty(), "Xvfb is not installed (see scripts/setup)");
    QVERIFY2(!XDoTool::program().isEmpty(), "xdotool is not installed (see scripts/setup)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty(),
             "openbox is not installed (see scripts/setup)");
    QVERIFY2(!ClientProcess::clientBinary().isEmpty(), "KELVO_CLIENT_BIN is not set");

    QVERIFY2(m_display.start(StartMs), qPrintable(m_display.lastError()));
    const QProcessEnvironment env =
        m_display.environmentFor(QProcessEnvironment::systemEnvironment());
    m_x = std::make_unique<XDoTool>(env, StepMs);
    QVERIFY(startWindowManager());

    QVERIFY2(m_server.start({"--add-user", Alice.name + ':' + Alice.password, "--add-user",
                             Bob.name + ':' + Bob.password, "--add-user",
                             Carol.name + ':' + Carol.password}),
             qPrintable(m_server.lastError()));
    QVERIFY(m_bob.connectTo(m_server.port()));
    QVERIFY(m_bob.logIn(Bob.name, Bob.password));
    QVERIFY(m_carol.connectTo(m_server.port()));
    QVERIFY(m_carol.logIn(Carol.name, Carol.password));

    QProcessEnvironment clientEnv = env;
    const QString runtime = m_client.homeDir() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    clientEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The server's own certificate, accepted as at a first login.
    QVERIFY(m_server.trustIn(m_client.homeDir()));
    QVERIFY2(
        m_client.start(QStringLiteral("127.0.0.1:%1").arg(m_server.port()), clientEnv, StartMs),
        qPrintable(m_client.lastError()));
    QVERIFY2(logIn(), qPrintable(m_client.describe()));
}

void TestPMAttentionX11::cleanup() {
    if (QTest::currentTestFailed() && !m_failed) {
        m_failed = true;
        keepEvidence();
    }
}

void TestPMAttentionX11::cleanupTestCase() {
    m_client.stop();
    m_bob.disconnectFromServer();
    m_carol.disconnectFromServer();
    m_server.stop();
    if (m_openbox.state() != QProcess::NotRunning) {
        m_openbox.terminate();
        if (!m_openbox.waitForFinished(5000))
            m_openbox.kill();
        m_openbox.waitForFinished(5000);
    }
    m_display.stop();
}

bool TestPMAttentionX11::startWindowManager() {
    m_openbox.setProcessEnvironment(
        m_display.environmentFor(QProcessEnvironment::systemEnvironment()));
    m_openbox.setProcessChannelMode(QProcess::MergedChannels);
    m_openbox.start(QStandardPaths::findExecutable(QStringLiteral("openbox")),
                    {QStringLiteral("--sm-disable")});
    if (!m_openbox.waitForStarted(StepMs)) {
        qWarning("openbox did not start: %s", qPrintable(m_openbox.errorString()));
        return false;
    }
    // Running once it has named itself on the root window.
    const bool up = pollUntil(
        [&] {
            return m_x->property(QStringLiteral("root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK"))
                .contains(QStringLiteral("window id"));
        },
        StepMs);
    if (!up)
        qWarning("openbox is not managing the display: %s", m_openbox.readAll().constData());
    return up;
}

bool TestPMAttentionX11::logIn() {
    const QString login = m_x->waitForWindow(LoginTitle, StartMs);
    if (login.isEmpty())
        return false;
    // Ready for typing once it has asked the keyring for the saved password.
    pollUntil(
        [&] { return m_client.output().contains(QStringLiteral("reading the saved password")); },
        StepMs / 3);
    const qsizetype logFrom = m_server.log().size();
    if (!(m_x->activate(login) && m_x->type(Alice.name) && m_x->key("Tab") &&
          m_x->type(Alice.password) && m_x->key("Return"))) {
        qWarning("%s", qPrintable(m_x->lastError()));
        return false;
    }
    return m_x->waitForWindowGone(login, StepMs) &&
           m_server.waitForLog(QStringLiteral(", %1) logged in").arg(Alice.name), StepMs, logFrom);
}

bool TestPMAttentionX11::receivesFromAlice(ScriptedClient& person, const QString& chatText) {
    return pollUntil(
        [&] {
            for (const QStringList& record : person.records()) {
                if (record.value(0) == QLatin1String("+PM") && record.value(1) == Alice.name &&
                    record.value(2) == chatText)
                    return true;
            }
            return false;
        },
        StepMs);
}

bool TestPMAttentionX11::demandsAttention(const QString& window) {
    return pollUntil(
        [&] { return m_x->property(window, QStringLiteral("_NET_WM_STATE")).contains(Attention); },
        StepMs);
}

void TestPMAttentionX11::keepEvidence() {
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("tst_pmattention_x11-XXXXXX")));
    dir.setAutoRemove(false);
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (!import.isEmpty())
        runChild(import,
                 {QStringLiteral("-window"), QStringLiteral("root"),
                  dir.filePath(QStringLiteral("desktop.png"))},
                 m_display.environmentFor(QProcessEnvironment::systemEnvironment()), StepMs);
    QFile out(dir.filePath(QStringLiteral("client.txt")));
    if (out.open(QIODevice::WriteOnly))
        out.write((m_client.describe() + QStringLiteral("\n\n") + m_server.log()).toUtf8());
    qWarning("screenshot and logs of the failed step: %s", qPrintable(dir.path()));
}

// Alice types to Bob; halfway through her line Carol's first message opens a new window.
void TestPMAttentionX11::aNewConversationDoesNotTakeTheKeyboard() {
    m_carol.clearReceived();
    m_bob.send(Command::PM(Bob.name, Alice.name, QStringLiteral("hi%%alice"),
                           QStringLiteral("Arial"), QStringLiteral("10"), QString()));
    m_bobWindow = m_x->waitForWindow(pmTitle(Bob.name), StepMs);
    QVERIFY2(!m_bobWindow.isEmpty(), qPrintable(m_x->lastError()));
    // The user turns to the conversation and starts typing; the send box has the keyboard.
    QVERIFY2(m_x->activate(m_bobWindow), qPrintable(m_x->lastError()));
    QVERIFY2(m_x->type(QStringLiteral("see you at")), qPrintable(m_x->lastError()));

    m_carol.send(Command::PM(Carol.name, Alice.name, QStringLiteral("are%%you%%there"),
                             QStringLiteral("Arial"), QStringLiteral("10"), QString()));
    const QString carolWindow = m_x->waitForWindow(pmTitle(Carol.name), StepMs);
    QVERIFY2(!carolWindow.isEmpty(), qPrintable(m_x->lastError()));
    QVERIFY2(demandsAttention(carolWindow),
             qPrintable(m_x->property(carolWindow, QStringLiteral("_NET_WM_STATE"))));
    pauseFor(SettleMs);
    QCOMPARE(m_x->focusedWindow(), m_bobWindow);

    QVERIFY2(m_x->type(QStringLiteral(" noon")) && m_x->key("Return"),
             qPrintable(m_x->lastError()));
    QVERIFY2(receivesFromAlice(m_bob, QStringLiteral("see%%you%%at%%noon")),
             qPrintable(QString::fromLatin1(m_bob.received())));
    // Nothing of it went to Carol.
    QVERIFY(!m_carol.sync().contains("+PM"));
    // The conversation the user is in is not marked.
    QVERIFY(!m_x->property(m_bobWindow, QStringLiteral("_NET_WM_STATE")).contains(Attention));
}

// Alice now types to Carol while Bob writes again into his open window behind hers.
void TestPMAttentionX11::anOpenConversationDoesNotTakeTheKeyboard() {
    QVERIFY(!m_bobWindow.isEmpty());
    const QString carolWindow = m_x->waitForWindow(pmTitle(Carol.name), StepMs);
    QVERIFY2(m_x->activate(carolWindow), qPrintable(m_x->lastError()));
    // Activated, the window is no longer marked.
    QVERIFY(pollUntil(
        [&] {
            return !m_x->property(carolWindow, QStringLiteral("_NET_WM_STATE")).contains(Attention);
        },
        StepMs));
    QVERIFY2(m_x->type(QStringLiteral("yes i")), qPrintable(m_x->lastError()));

    m_bob.clearReceived();
    m_bob.send(Command::PM(Bob.name, Alice.name, QStringLiteral("great"), QStringLiteral("Arial"),
                           QStringLiteral("10"), QString()));
    QVERIFY2(demandsAttention(m_bobWindow),
             qPrintable(m_x->property(m_bobWindow, QStringLiteral("_NET_WM_STATE"))));
    pauseFor(SettleMs);
    QCOMPARE(m_x->focusedWindow(), carolWindow);

    QVERIFY2(m_x->type(QStringLiteral(" am")) && m_x->key("Return"), qPrintable(m_x->lastError()));
    QVERIFY2(receivesFromAlice(m_carol, QStringLiteral("yes%%i%%am")),
             qPrintable(QString::fromLatin1(m_carol.received())));
    QVERIFY(!m_bob.sync().contains("+PM"));
}

// Bob's window is minimized while Alice types to Carol: his next message marks it in the
// taskbar and leaves it minimized, and the keyboard with Carol's conversation.
void TestPMAttentionX11::aMinimizedConversationIsMarkedWhereItIs() {
    QVERIFY(!m_bobWindow.isEmpty());
    const QString carolWindow = m_x->waitForWindow(pmTitle(Carol.name), StepMs);
    QVERIFY2(m_x->activate(m_bobWindow) && m_x->minimize(m_bobWindow),
             qPrintable(m_x->lastError()));
    QVERIFY2(m_x->activate(carolWindow), qPrintable(m_x->lastError()));
    QVERIFY2(m_x->type(QStringLiteral("one")), qPrintable(m_x->lastError()));

    m_bob.send(Command::PM(Bob.name, Alice.name, QStringLiteral("ping"), QStringLiteral("Arial"),
                           QStringLiteral("10"), QString()));
    QVERIFY2(demandsAttention(m_bobWindow),
             qPrintable(m_x->property(m_bobWindow, QStringLiteral("_NET_WM_STATE"))));
    pauseFor(SettleMs);
    QVERIFY(m_x->property(m_bobWindow, QStringLiteral("_NET_WM_STATE"))
                .contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
    QCOMPARE(m_x->focusedWindow(), carolWindow);

    m_carol.clearReceived();
    QVERIFY2(m_x->type(QStringLiteral(" more")) && m_x->key("Return"),
             qPrintable(m_x->lastError()));
    QVERIFY2(receivesFromAlice(m_carol, QStringLiteral("one%%more")),
             qPrintable(QString::fromLatin1(m_carol.received())));
}

QTEST_GUILESS_MAIN(TestPMAttentionX11)
#include "tst_pmattention_x11.moc"
