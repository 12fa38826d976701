// Two people on two desktops: two real kelvo programs, each on its own X server (Xvfb), both
// logged in to the real kelvo-server, driven only with real key presses and mouse clicks
// (xdotool). Alice logs in, adds Bob, sees him come online, they talk in private, meet in a
// conference room, and Alice leaves Bob a message while he is away, which he reads in the
// offline messages window when he is back.
//
// Each step is checked twice: on the server's side (what it stored in its database, and what
// a third, scripted user "carol" receives: she has both as buddies and sits in the room), and
// on the desktops (window titles, conversation logs written through the windows' own Save As
// dialog, the offline message as the window shows it, copied out with the keyboard).
//
// The steps build on each other and run in order; after a failed step the later ones are
// skipped. A failed step leaves screenshots of both desktops and the clients' output behind
// (their folder is printed).

#include "support/clientprocess.h"
#include "support/databasepeek.h"
#include "support/pollwait.h"
#include "support/serverfixture.h"
#include "support/testsupport.h"
#include "support/xdisplay.h"
#include "support/xdotool.h"
#include "wire/wirecodec.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Instrumented builds start and run the clients several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int TimeScale = 4;
#else
constexpr int TimeScale = 1;
#endif

// One step's wait: generous, for a loaded machine running other tests beside this one.
constexpr int StepMs = 30000 * TimeScale;
// A client's start-up to its login window.
constexpr int StartMs = 60000 * TimeScale;

const QString MainTitle = QStringLiteral("Kelvo - I.M. Client");
const QString LoginTitle = QStringLiteral("User Login");
const QString SaveLogTitle = QStringLiteral("Save IM Log As...");
const QString Room = QStringLiteral("kelvoroom");
const QString RoomTitle = Room + QStringLiteral(" - [ Conference Room ]");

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

// A saved conversation as lines of text, each with its runs of white space made one space,
// empty lines left out.
QStringList logLines(const QByteArray& bytes) {
    QStringList lines;
    for (const QString& line : QString::fromLatin1(bytes).split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            lines << simple;
    }
    return lines;
}

} // namespace

class TestTwoClients : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void aliceLogsIn();
    void aliceAddsBob();
    void bobLogsInAndAliceSeesHimOnline();
    void theyTalkInPrivate();
    void theyMeetInAConferenceRoom();
    void bobReadsAMessageLeftWhileHeWasAway();

private:
    // One person's desktop: the X server, the keyboard and mouse on it, the program.
    struct Desk {
        QString who;
        XDisplay display;
        std::unique_ptr<XDoTool> x;
        ClientProcess client;
        QString mainWindow;
        int loginWindows = 0; // login windows shown so far
    };

    bool startClient(Desk& desk);
    bool logIn(Desk& desk, const Person& person);
    // The one mapped window titled `title` besides `except` (for message boxes, whose caption
    // is the application's title like the main window's).
    QString waitForOtherWindow(Desk& desk, const QString& title, const QString& except);
    // Saves the conversation of `window` through its File > Save As dialog and returns the
    // saved lines; tries again (in a new file) until every line of `expected` is there.
    QStringList saveConversation(Desk& desk, const QString& window, const QString& fileStem,
                                 const QStringList& expected);
    // Waits until carol has received a record whose fields start with `fields`.
    bool carolReceives(const QStringList& fields, int timeoutMs = StepMs);
    QString carolRecords() const;
    QList<QStringList> serverRows(const QString& sql, const QVariantList& values = {});
    void keepEvidence();

    Desk m_alice;
    Desk m_bob;
    ServerFixture m_server;
    ScriptedClient m_carol;
    QTemporaryDir m_files;
    int m_saves = 0;
    bool m_stepFailed = false;
};

// --- fixture ---------------------------------------------------------------------------------

void TestTwoClients::initTestCase() {
#if defined(__SANITIZE_ADDRESS__)
    // On a loaded two-core machine the instrumented clients fall so far behind that keys
    // typed into them go missing between the X server and the window (a letter of a
    // password, and the login fails). The scenario runs in the normal build; the clients'
    // code is under the sanitizers through every other test.
    QSKIP("the real-window scenario runs in the normal build only");
#endif
    // The tools are part of the test setup (scripts/setup installs them): missing is a failure.
    QVERIFY2(!XDisplay::program().isEmpty(),
             "Xvfb is not installed (package xvfb, installed by scripts/setup)");
    QVERIFY2(!XDoTool::program().isEmpty(),
             "xdotool is not installed (package xdotool, installed by scripts/setup)");
    QVERIFY2(!ClientProcess::clientBinary().isEmpty(), "KELVO_CLIENT_BIN is not set");
    QVERIFY(m_files.isValid());

    m_alice.who = Alice.name;
    m_bob.who = Bob.name;
    for (Desk* desk : {&m_alice, &m_bob}) {
        QVERIFY2(desk->display.start(StartMs), qPrintable(desk->display.lastError()));
        desk->x = std::make_unique<XDoTool>(
            desk->display.environmentFor(QProcessEnvironment::systemEnvironment()), StepMs);
    }

    QVERIFY2(m_server.start({"--add-user", Alice.name + ':' + Alice.password, "--add-user",
                             Bob.name + ':' + Bob.password, "--add-user",
                             Carol.name + ':' + Carol.password}),
             qPrintable(m_server.lastError()));

    // Carol follows Alice and Bob coming and going.
    QVERIFY(m_carol.connectTo(m_server.port()));
    QVERIFY(m_carol.logIn(Carol.name, Carol.password));
    m_carol.send(Command::AB(Carol.name, Alice.name));
    m_carol.send(Command::AB(Carol.name, Bob.name));
    // Nothing about them yet: both are offline.
    const QByteArray before = m_carol.sync();
    QVERIFY2(!before.startsWith("(no answer") && !before.contains("+LOn"), before.constData());
    m_carol.clearReceived();

    QVERIFY(startClient(m_alice));
}

void TestTwoClients::init() {
    if (m_stepFailed)
        QSKIP("an earlier step failed; this one builds on it");
    // Each step looks only at what the server sent carol during that step.
    m_carol.clearReceived();
}

void TestTwoClients::cleanup() {
    // Neither program may have ended on the way (a crash is a failure of the step it hit).
    QString problems;
    for (Desk* desk : {&m_alice, &m_bob}) {
        if (!desk->mainWindow.isEmpty() && !desk->client.isRunning())
            problems +=
                QStringLiteral("%1's client ended: %2\n").arg(desk->who, desk->client.describe());
    }
    // The server refused nothing that the clients sent.
    const qsizetype refused = m_server.log().indexOf(QStringLiteral(" refused: "));
    if (refused >= 0)
        problems += QStringLiteral("the server refused a command: %1\n")
                        .arg(m_server.log().mid(refused).section(QLatin1Char('\n'), 0, 0));
    if (!problems.isEmpty() || QTest::currentTestFailed()) {
        m_stepFailed = true;
        keepEvidence();
    }
    if (!problems.isEmpty())
        QFAIL(qPrintable(problems));
}

void TestTwoClients::cleanupTestCase() {
    m_bob.client.stop();
    m_alice.client.stop();
    m_carol.disconnectFromServer();
    m_server.stop();
    m_bob.display.stop();
    m_alice.display.stop();
}

bool TestTwoClients::startClient(Desk& desk) {
    QProcessEnvironment env = desk.display.environmentFor(QProcessEnvironment::systemEnvironment());
    // Its own runtime folder: nothing shared with other programs of this machine's user.
    const QString runtime = desk.client.homeDir() + QStringLiteral("/runtime");
    if (!QDir().mkpath(runtime) ||
        !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        qWarning("cannot make %s", qPrintable(runtime));
        return false;
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The server's own certificate, accepted as at a first login.
    if (!m_server.trustIn(desk.client.homeDir())) {
        qWarning("cannot note the server's certificate: %s", qPrintable(m_server.log()));
        return false;
    }
    if (!desk.client.start(QStringLiteral("127.0.0.1:%1").arg(m_server.port()), env, StartMs)) {
        qWarning("%s", qPrintable(desk.client.lastError()));
        return false;
    }
    // The main window comes up first, then the login window over it.
    if (desk.x->waitForWindow(LoginTitle, StartMs).isEmpty()) {
        qWarning("%s; %s", qPrintable(desk.x->lastError()), qPrintable(desk.client.describe()));
        return false;
    }
    const QStringList mains = desk.x->findWindows(MainTitle);
    if (mains.size() != 1) {
        qWarning("%lld main windows", qlonglong(mains.size()));
        return false;
    }
    desk.mainWindow = mains.first();
    return true;
}

bool TestTwoClients::logIn(Desk& desk, const Person& person) {
    XDoTool& x = *desk.x;
    const qsizetype logFrom = m_server.log().size();
    const QString login = x.waitForWindow(LoginTitle, StepMs);
    // The login window is ready for typing once it has asked the keyring for the saved
    // password (here no keyring answers, which the client reports); on a slow machine keys
    // typed before that can reach the window before its boxes take them.
    ++desk.loginWindows;
    pollUntil(
        [&] {
            return desk.client.output().count(QStringLiteral("reading the saved password")) >=
                   desk.loginWindows;
        },
        StepMs / 3);
    // The keyboard starts in the user name box; Tab goes on to the password; Enter logs in.
    const bool typed = x.focus(login) && x.type(person.name) && x.key("Tab") &&
                       x.type(person.password) && x.key("Return");
    if (!typed) {
        qWarning("%s", qPrintable(x.lastError()));
        return false;
    }
    if (!x.waitForWindowGone(login, StepMs)) {
        qWarning("the login window stays: %s", qPrintable(x.lastError()));
        return false;
    }
    // The server's log: "connection N (ADDRESS, NAME) logged in".
    if (!m_server.waitForLog(QStringLiteral(", %1) logged in").arg(person.name), StepMs, logFrom)) {
        qWarning("the server logged no login of %s: %s", qPrintable(person.name),
                 qPrintable(m_server.log().mid(logFrom)));
        return false;
    }
    return true;
}

QString TestTwoClients::waitForOtherWindow(Desk& desk, const QString& title,
                                           const QString& except) {
    QStringList found;
    if (pollUntil(
            [&] {
                found = desk.x->findWindows(title);
                found.removeAll(except);
                return found.size() == 1;
            },
            StepMs))
        return found.first();
    qWarning("no window \"%s\" besides %s (%lld)", qPrintable(title), qPrintable(except),
             qlonglong(found.size()));
    return QString();
}

QStringList TestTwoClients::saveConversation(Desk& desk, const QString& window,
                                             const QString& fileStem, const QStringList& expected) {
    XDoTool& x = *desk.x;
    QStringList lines;
    // A line on its way from the server may not be in the window yet: save again.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const QString path =
            m_files.filePath(QStringLiteral("%1-%2.txt").arg(fileStem).arg(++m_saves));
        if (!x.focus(window) || !x.key("ctrl+s")) {
            qWarning("%s", qPrintable(x.lastError()));
            return {};
        }
        const QString dialog = x.waitForWindow(SaveLogTitle, StepMs);
        // The file name box has the keyboard; a full path there and Enter save.
        if (!x.focus(dialog) || !x.type(path) || !x.key("Return")) {
            qWarning("%s", qPrintable(x.lastError()));
            return {};
        }
        if (!x.waitForWindowGone(dialog, StepMs)) {
            qWarning("the save dialog stays: %s", qPrintable(x.lastError()));
            return {};
        }
        // Written before the dialog's owner goes on; a moment for the file system to show it.
        if (!pollUntil([&] { return QFileInfo(path).size() > 0; }, StepMs)) {
            qWarning("nothing saved in %s", qPrintable(path));
            return {};
        }
        lines = logLines(TestSupport::readBytes(path));
        bool complete = true;
        for (const QString& line : expected)
            complete = complete && lines.contains(line);
        if (complete)
            return lines;
        pauseFor(500 * TimeScale);
    }
    return lines;
}

bool TestTwoClients::carolReceives(const QStringList& fields, int timeoutMs) {
    return waitUntil(
        [&] {
            const QList<QStringList> records = m_carol.records();
            return std::any_of(records.begin(), records.end(), [&](const QStringList& r) {
                return r.mid(0, fields.size()) == fields;
            });
        },
        timeoutMs);
}

QString TestTwoClients::carolRecords() const {
    QStringList texts;
    for (const QStringList& r : m_carol.records())
        texts << r.join(QStringLiteral(" | "));
    return QStringLiteral("carol received: ") + texts.join(QStringLiteral("; "));
}

QList<QStringList> TestTwoClients::serverRows(const QString& sql, const QVariantList& values) {
    return peekRows(m_server.databasePath(), sql, values);
}

void TestTwoClients::keepEvidence() {
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("tst_twoclients-XXXXXX")));
    dir.setAutoRemove(false);
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    for (Desk* desk : {&m_alice, &m_bob}) {
        if (desk->display.isRunning() && !import.isEmpty()) {
            QProcess shot;
            shot.setProcessEnvironment(
                desk->display.environmentFor(QProcessEnvironment::systemEnvironment()));
            shot.start(import, {QStringLiteral("-window"), QStringLiteral("root"),
                                dir.filePath(desk->who + QStringLiteral(".png"))});
            shot.waitForFinished(30000);
        }
        QFile out(dir.filePath(desk->who + QStringLiteral("-client.txt")));
        if (out.open(QIODevice::WriteOnly))
            out.write(desk->client.describe().toUtf8());
    }
    QFile server(dir.filePath(QStringLiteral("server.txt")));
    if (server.open(QIODevice::WriteOnly))
        server.write((m_server.log() + QLatin1Char('\n') + carolRecords()).toUtf8());
    qWarning("screenshots and logs of the failed step: %s", qPrintable(dir.path()));
}

// --- the scenario ----------------------------------------------------------------------------

void TestTwoClients::aliceLogsIn() {
    QVERIFY(!m_alice.mainWindow.isEmpty());
    QCOMPARE(m_alice.x->windowName(m_alice.mainWindow), MainTitle);
    QVERIFY(logIn(m_alice, Alice));
    // The server let her in: her buddies hear of it.
    QVERIFY2(carolReceives({"+LOn", Alice.name}), qPrintable(carolRecords()));
    QCOMPARE(m_alice.x->findWindows(MainTitle), QStringList{m_alice.mainWindow});
}

void TestTwoClients::aliceAddsBob() {
    XDoTool& x = *m_alice.x;
    // Tools > Add Contact, with the menu's accelerators.
    QVERIFY2(x.focus(m_alice.mainWindow) && x.key({"alt+t", "a"}), qPrintable(x.lastError()));
    const QString dialog = x.waitForWindow(QStringLiteral("Add A Buddy"), StepMs);
    QVERIFY2(!dialog.isEmpty(), qPrintable(x.lastError()));
    // The name box has the keyboard; Enter presses "Add Buddy".
    QVERIFY2(x.focus(dialog) && x.type(Bob.name) && x.key("Return"), qPrintable(x.lastError()));

    // The server keeps Bob in Alice's buddy list.
    const QString buddiesOfAlice =
        QStringLiteral("SELECT b.name FROM buddies JOIN users o ON o.id = buddies.owner "
                       "JOIN users b ON b.id = buddies.buddy WHERE o.name = ? ORDER BY position");
    QVERIFY2(pollUntil(
                 [&] {
                     return serverRows(buddiesOfAlice, {Alice.name}) ==
                            QList<QStringList>{{Bob.name}};
                 },
                 StepMs),
             "the server's database does not hold bobby as alice's buddy");

    // The success panel's Exit closes the dialog.
    QVERIFY2(x.focus(dialog) && x.key("alt+e"), qPrintable(x.lastError()));
    QVERIFY2(x.waitForWindowGone(dialog, StepMs), qPrintable(x.lastError()));
}

void TestTwoClients::bobLogsInAndAliceSeesHimOnline() {
    QVERIFY(startClient(m_bob));
    QVERIFY(logIn(m_bob, Bob));
    QVERIFY2(carolReceives({"+LOn", Bob.name}), qPrintable(carolRecords()));

    // In Alice's buddy tree, the first row under "Online Buddies" is Bob: selected with the
    // keys, Tools > Selected User > Send Message opens a conversation with him. (Were he
    // still offline, the row below the empty online group would be "Offline Buddies", for
    // which Send Message is not offered.)
    XDoTool& x = *m_alice.x;
    const QString pm = pmTitle(Bob.name);
    int tries = 0;
    QVERIFY2(pollUntil(
                 [&] {
                     // A menu left open by an earlier try closes first.
                     if (tries++ > 0 &&
                         (!x.focus(m_alice.mainWindow) || !x.key({"Escape", "Escape", "Escape"})))
                         return false;
                     if (!x.focus(m_alice.mainWindow) || !x.key({"Home", "Down"}) ||
                         !x.key({"alt+t", "s", "m"}))
                         return false;
                     // The server tells Alice a moment after carol; ask the tree again then.
                     return !x.waitForWindow(pm, 2000 * TimeScale).isEmpty();
                 },
                 StepMs, 500),
             qPrintable(x.lastError()));
    QCOMPARE(x.findWindows(pm).size(), 1);
}

void TestTwoClients::theyTalkInPrivate() {
    XDoTool& a = *m_alice.x;
    XDoTool& b = *m_bob.x;
    const QString alicesWindow = a.waitForWindow(pmTitle(Bob.name), StepMs);
    QVERIFY2(!alicesWindow.isEmpty(), qPrintable(a.lastError()));
    // The send box has the keyboard; Enter sends.
    QVERIFY2(a.focus(alicesWindow) && a.type(QStringLiteral("Hello Bob, are you there?")) &&
                 a.key("Return"),
             qPrintable(a.lastError()));

    // The server passes it on: a conversation window with Alice opens on Bob's desktop.
    const QString bobsWindow = b.waitForWindow(pmTitle(Alice.name), StepMs);
    QVERIFY2(!bobsWindow.isEmpty(), qPrintable(b.lastError()));
    QVERIFY2(b.focus(bobsWindow) && b.type(QStringLiteral("Yes Alice, here I am")) &&
                 b.key("Return"),
             qPrintable(b.lastError()));

    const QStringList both = {QStringLiteral("alice: Hello Bob, are you there?"),
                              QStringLiteral("bobby: Yes Alice, here I am")};
    const QStringList bobsLog = saveConversation(m_bob, bobsWindow, "bob-pm", both);
    QVERIFY2(bobsLog.mid(bobsLog.size() - 2) == both, qPrintable(bobsLog.join('\n')));
    const QStringList alicesLog = saveConversation(m_alice, alicesWindow, "alice-pm", both);
    QVERIFY2(alicesLog.mid(alicesLog.size() - 2) == both, qPrintable(alicesLog.join('\n')));
    // Both logs begin with the conversation window's safety banner.
    QVERIFY2(alicesLog.first().startsWith("Remember:"), qPrintable(alicesLog.first()));
}

void TestTwoClients::theyMeetInAConferenceRoom() {
    XDoTool& a = *m_alice.x;
    XDoTool& b = *m_bob.x;
    // Tools > Open Conference Room, the last item of the menu.
    QVERIFY2(a.focus(m_alice.mainWindow) && a.key({"alt+t", "Up", "Return"}),
             qPrintable(a.lastError()));
    const QString open = a.waitForWindow(QStringLiteral("Open Conference Room"), StepMs);
    QVERIFY2(!open.isEmpty(), qPrintable(a.lastError()));
    QVERIFY2(a.focus(open) && a.type(Room) && a.key("Return"), qPrintable(a.lastError()));

    // The server lists the room's members: the caption names the room.
    const QString alicesRoom = a.waitForWindow(RoomTitle, StepMs);
    QVERIFY2(!alicesRoom.isEmpty(), qPrintable(a.lastError()));
    const QString invite =
        a.waitForWindow(QStringLiteral("Invite Users To The Conference"), StepMs);
    QVERIFY2(!invite.isEmpty(), qPrintable(a.lastError()));

    // Carol comes in as well, to hear what the server says in the room.
    m_carol.clearReceived();
    m_carol.send(Command::CO(Carol.name, Room));
    QVERIFY2(carolReceives({"+CDet", " :/ " + Alice.name + " :/ " + Carol.name}),
             qPrintable(carolRecords()));

    // Bob, the only online buddy, is the first row: Space ticks him; Shift+Tab twice goes
    // back past Cancel to "Invite Selected Users", which Space presses.
    QVERIFY2(a.focus(invite) && a.key({"Home", "space"}) &&
                 a.key({"shift+Tab", "shift+Tab", "space"}),
             qPrintable(a.lastError()));
    QVERIFY2(a.waitForWindowGone(invite, StepMs), qPrintable(a.lastError()));

    // Bob is invited and says yes.
    const QString invitation =
        b.waitForWindowMatching(QStringLiteral("^Conference Invitation - \\[[^]]+\\]$"), StepMs);
    QVERIFY2(!invitation.isEmpty(), qPrintable(b.lastError()));
    QVERIFY2(b.focus(invitation) && b.key("alt+y"), qPrintable(b.lastError()));
    const QString bobsRoom = b.waitForWindow(RoomTitle, StepMs);
    QVERIFY2(!bobsRoom.isEmpty(), qPrintable(b.lastError()));
    QVERIFY2(b.waitForWindowGone(invitation, StepMs), qPrintable(b.lastError()));
    QVERIFY2(carolReceives({"+CO", Bob.name}), qPrintable(carolRecords()));

    // Both talk; the server passes each line to everyone in the room.
    QVERIFY2(a.focus(alicesRoom) && a.type(QStringLiteral("Welcome to the room, Bob")) &&
                 a.key("Return"),
             qPrintable(a.lastError()));
    QVERIFY2(carolReceives({"+CM", Alice.name, "Welcome%%to%%the%%room,%%Bob"}),
             qPrintable(carolRecords()));
    QVERIFY2(b.focus(bobsRoom) && b.type(QStringLiteral("Thanks Alice")) && b.key("Return"),
             qPrintable(b.lastError()));
    QVERIFY2(carolReceives({"+CM", Bob.name, "Thanks%%Alice"}), qPrintable(carolRecords()));

    const QStringList talk = {QStringLiteral("alice: Welcome to the room, Bob"),
                              QStringLiteral("bobby: Thanks Alice")};
    const QStringList bobsLog = saveConversation(m_bob, bobsRoom, "bob-room", talk);
    QVERIFY2(bobsLog.contains(QStringLiteral("----> Entered Conference \"kelvoroom\"")),
             qPrintable(bobsLog.join('\n')));
    QVERIFY2(bobsLog.mid(bobsLog.size() - 2) == talk, qPrintable(bobsLog.join('\n')));

    // Bob leaves with File > Exit and confirms.
    QVERIFY2(b.focus(bobsRoom) && b.key({"alt+f", "x"}), qPrintable(b.lastError()));
    const QString question = b.waitForWindow(QStringLiteral("Exit Conference"), StepMs);
    QVERIFY2(!question.isEmpty(), qPrintable(b.lastError()));
    QVERIFY2(b.focus(question) && b.key("alt+y"), qPrintable(b.lastError()));
    QVERIFY2(b.waitForWindowGone(bobsRoom, StepMs), qPrintable(b.lastError()));
    QVERIFY2(carolReceives({"+CE", Bob.name}), qPrintable(carolRecords()));

    const QStringList seen = {QStringLiteral("-> carol Entered"),
                              QStringLiteral("-> bobby Entered"), talk[0], talk[1],
                              QStringLiteral("-> bobby Left")};
    const QStringList alicesLog = saveConversation(m_alice, alicesRoom, "alice-room", seen);
    QVERIFY2(alicesLog.mid(alicesLog.size() - 5) == seen, qPrintable(alicesLog.join('\n')));
    QCOMPARE(a.findWindows(RoomTitle), QStringList{alicesRoom});
}

void TestTwoClients::bobReadsAMessageLeftWhileHeWasAway() {
    XDoTool& a = *m_alice.x;
    XDoTool& b = *m_bob.x;

    // Bob logs out: File > Log in / Log out (the first item), and yes to the question.
    const qsizetype logFrom = m_server.log().size();
    QVERIFY2(b.focus(m_bob.mainWindow) && b.key({"alt+f", "Return"}), qPrintable(b.lastError()));
    const QString question = waitForOtherWindow(m_bob, MainTitle, m_bob.mainWindow);
    QVERIFY(!question.isEmpty());
    QVERIFY2(b.focus(question) && b.key("alt+y"), qPrintable(b.lastError()));
    QVERIFY2(carolReceives({"+LOff", Bob.name}), qPrintable(carolRecords()));
    QVERIFY2(m_server.waitForLog(", bobby) closed: closed by the peer", StepMs, logFrom),
             qPrintable(m_server.log().mid(logFrom)));
    // Every window but the main one closes, and the login window comes back.
    QVERIFY2(b.waitForNoWindow(pmTitle(Alice.name), StepMs), qPrintable(b.lastError()));
    QVERIFY2(!b.waitForWindow(LoginTitle, StepMs).isEmpty(), qPrintable(b.lastError()));

    // Alice writes to him in the conversation that is still open.
    const QString alicesWindow = a.waitForWindow(pmTitle(Bob.name), StepMs);
    QVERIFY2(!alicesWindow.isEmpty(), qPrintable(a.lastError()));
    QVERIFY2(a.focus(alicesWindow) && a.type(QStringLiteral("See you tomorrow")) && a.key("Return"),
             qPrintable(a.lastError()));
    // The server keeps it for him and tells her so.
    const QString offlineForBob =
        QStringLiteral("SELECT s.name, m.text FROM offline_messages m "
                       "JOIN users r ON r.id = m.recipient JOIN users s ON s.id = m.sender "
                       "WHERE r.name = ?");
    QVERIFY2(pollUntil(
                 [&] {
                     return serverRows(offlineForBob, {Bob.name}) ==
                            QList<QStringList>{{Alice.name, "See%%you%%tomorrow"}};
                 },
                 StepMs),
             "the server's database does not hold the offline message");
    const QString notice = waitForOtherWindow(m_alice, MainTitle, m_alice.mainWindow);
    QVERIFY(!notice.isEmpty());
    QVERIFY2(a.focus(notice) && a.key("Return"), qPrintable(a.lastError()));
    QVERIFY2(a.waitForWindowGone(notice, StepMs), qPrintable(a.lastError()));

    // Bob comes back: the message is handed over (the server keeps it no longer) and the
    // offline messages window opens with it.
    QVERIFY(logIn(m_bob, Bob));
    QVERIFY2(carolReceives({"+LOn", Bob.name}), qPrintable(carolRecords()));
    const QString offline = b.waitForWindow(QStringLiteral("Offline Messages"), StepMs);
    QVERIFY2(!offline.isEmpty(), qPrintable(b.lastError()));
    QVERIFY2(pollUntil([&] { return serverRows(offlineForBob, {Bob.name}).isEmpty(); }, StepMs),
             "the server still holds the offline message");
    // The window opened it at once: stored on Bob's side as read.
    const QString bobsStore = m_bob.client.homeDir() + QStringLiteral("/omess.db");
    const QString rows =
        QStringLiteral("SELECT fromwho, message, \"read\" FROM messages WHERE touser = ?");
    QVERIFY2(pollUntil(
                 [&] {
                     return peekRows(bobsStore, rows, {Bob.name}) ==
                            QList<QStringList>{{Alice.name, "See%%you%%tomorrow", "0"}};
                 },
                 StepMs),
             "bobby's offline store does not hold the message as read");

    // What the window shows: Tab to the preview, select it all and copy it, Reply, and paste
    // it into the answer, which goes back to Alice.
    QVERIFY2(b.focus(offline) && b.key({"Tab", "ctrl+a", "ctrl+c"}) && b.key("alt+r"),
             qPrintable(b.lastError()));
    const QString reply = b.waitForWindow(pmTitle(Alice.name), StepMs);
    QVERIFY2(!reply.isEmpty(), qPrintable(b.lastError()));
    QVERIFY2(b.focus(reply) && b.key({"ctrl+v", "Return"}), qPrintable(b.lastError()));

    const QString quoted = QStringLiteral("bobby: alice: See you tomorrow");
    const QStringList bobsLog = saveConversation(m_bob, reply, "bob-reply", {quoted});
    QVERIFY2(bobsLog.last() == quoted, qPrintable(bobsLog.join('\n')));
    const QStringList alicesLog = saveConversation(m_alice, alicesWindow, "alice-away", {quoted});
    QVERIFY2(alicesLog.last() == quoted, qPrintable(alicesLog.join('\n')));
    // In Alice's conversation: his leaving and coming back, then her message, then his answer.
    const auto at = [&](const QString& start) {
        for (qsizetype i = 0; i < alicesLog.size(); ++i)
            if (alicesLog[i].startsWith(start))
                return i;
        return qsizetype(-1);
    };
    const qsizetype loggedOut = at(QStringLiteral("<Client>: bobby Logged Out ("));
    const qsizetype left = at(QStringLiteral("alice: See you tomorrow"));
    const qsizetype loggedIn = at(QStringLiteral("<Client>: bobby Logged In ("));
    QVERIFY2(loggedOut >= 0 && loggedOut < left && left < loggedIn &&
                 loggedIn < alicesLog.size() - 1,
             qPrintable(alicesLog.join('\n')));
}

QTEST_GUILESS_MAIN(TestTwoClients)
#include "tst_twoclients.moc"
