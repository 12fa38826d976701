// kelvo-server, command by command: the exact bytes of every record it writes, to whom, and
// what it refuses. Each case runs the real server binary on its own port and database.

#include "serverscenario.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Scenario::logIn;
using Scenario::password;
using Scenario::record;

// Plays several users at once against a running server and compares the bytes each connection
// receives with records built by record(). A test calls start(), logs its users in, sends commands
// and then reads the connections concerned, so a record sent to the wrong user shows up as well as
// a missing one. sync() hands over what has come since the last read; expected records therefore
// have to be read off before a later empty result can mean silence. A function ending in _data
// supplies the rows for the function of the same name, which starts a new server for every row.
class TestServerBehaviour : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void login_data();
    void login();
    void minimumVersion_data();
    void minimumVersion();
    void loginSequence();
    void loginSequenceDefaults();
    void secondLoginClosesTheOlder();
    void commandsBeforeLogin_data();
    void commandsBeforeLogin();
    void registration_data();
    void registration();
    void registrationOff();
    void answersKeepTheOrderOfTheCommands();
    void privateMessageOnline();
    void privateMessageOffline();
    void privateMessageUnknown();
    void offlineTextCannotForgeEntries();
    void addBuddy();
    void deleteBuddy();
    void conferenceOpen();
    void conferenceOpenInvalidOrFull_data();
    void conferenceOpenInvalidOrFull();
    void conferenceSwitchRoom();
    void conferenceExit();
    void conferenceMessage();
    void conferenceInvite();
    void search_data();
    void search();
    void searchOff();
    void connectionClosed();
    void halfClosedPeerGetsItsAnswers();
    void spoofedSender_data();
    void spoofedSender();
    void unknownCommand();

private:
    // The result goes into the caller's QVERIFY, so a server that does not come up ends the test
    // function there, with the reason already printed as a warning.
    bool start(const QStringList& extra = {});
    // Held by the test object and replaced by the next start(). The clients are locals of the test
    // functions, so they are gone before their server is.
    std::unique_ptr<ServerFixture> m_server;
};

namespace {
// The tests write these names and their passwords (alice1 with alice1pw) as literals and rely on
// all four accounts being there; renaming one means changing the expected records too.
const QStringList Users = {QStringLiteral("alice1"), QStringLiteral("bobby1"),
                           QStringLiteral("carol1"), QStringLiteral("dave01")};

// Opens the room and returns what came back (one at a time, so that the order is known).
QByteArray join(ScriptedClient& client, const QString& room) {
    // The client gives its own name as the sender, because the server refuses a command that names
    // somebody else (see spoofedSender).
    client.send(Command::CO(client.userName(), room));
    // Waiting for the answer before the next client joins fixes the order of the member list. Only
    // this client's bytes are returned; the "+CO" that members already in the room receive stays
    // unread until their own sync().
    return client.sync();
}
} // namespace

bool TestServerBehaviour::start(const QStringList& extra) {
    m_server = std::make_unique<ServerFixture>();
    // The extra options follow the accounts, so a test can pass server switches or, as search()
    // does, more accounts.
    if (!m_server->start(Scenario::accounts(Users) + extra)) {
        qWarning("%s", qPrintable(m_server->lastError()));
        return false;
    }
    return true;
}

// --- cmdLI -------------------------------------------------------------------------------

void TestServerBehaviour::login_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("right") << "alice1"
                           << "alice1pw"
                           << "1.0" << QByteArray("Login=True");
    // Together with the next row this sets the rule: letter case is ignored in the name but counts
    // in the password.
    QTest::newRow("name in other letter case") << "ALICE1"
                                               << "alice1pw"
                                               << "1.0" << QByteArray("Login=True");
    QTest::newRow("wrong password") << "alice1"
                                    << "alice1PW"
                                    << "1.0" << QByteArray("Login=False");
    QTest::newRow("unknown name") << "nobody1"
                                  << "alice1pw"
                                  << "1.0" << QByteArray("Login=False");
    // An empty password gets the ordinary refusal, not silence and not a closed connection.
    QTest::newRow("empty password") << "alice1"
                                    << ""
                                    << "1.0" << QByteArray("Login=False");
    // Name and password are right here, so the version alone causes the refusal. With no
    // --min-version given, 0.9 is too old and 1.0 is enough.
    QTest::newRow("older version") << "alice1"
                                   << "alice1pw"
                                   << "0.9" << QByteArray("CUgd");
    // A version that cannot be read as a number is answered like one that is too old.
    QTest::newRow("version not a number") << "alice1"
                                          << "alice1pw"
                                          << "one" << QByteArray("CUgd");
}

void TestServerBehaviour::login() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, version);
    QFETCH(QByteArray, answer);
    QVERIFY(start());
    ScriptedClient client;
    QVERIFY(client.connectTo(m_server->port()));
    client.send(Command::LI(name, password, version));
    const QByteArray expected = record("+LI", {QString::fromLatin1(answer)});
    QVERIFY2(client.waitForBytes(expected), client.received().constData());
    // After a success the server goes on with "+SO" and "+BL", so only the beginning is compared
    // here; loginSequence() and loginSequenceDefaults() check what follows.
    if (answer == "Login=True") {
        QVERIFY(client.received().startsWith(expected));
        return;
    }
    // Nothing but the answer, and the connection stays open for another try.
    QCOMPARE(client.takeReceived(), expected);
    // The answer was taken out just above, so anything found now would be a second, unwanted
    // record.
    QCOMPARE(client.sync(), QByteArray());
    QVERIFY(client.logIn("alice1", "alice1pw"));
}

void TestServerBehaviour::minimumVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("older minor") << "2.0" << false;
    QTest::newRow("equal") << "2.1" << true;
    QTest::newRow("newer minor, compared as a number") << "2.10" << true;
    // The row that tells numbers from text: compared as text, "10.0" would sort before "2.1" and
    // be refused, while as a number major 10 is above 2.
    QTest::newRow("newer major, compared as a number") << "10.0" << true;
    // The major part decides first: 1 is below 2, although the minor 9 is above 1.
    QTest::newRow("older major") << "1.9" << false;
}

void TestServerBehaviour::minimumVersion() {
    QFETCH(QString, version);
    QFETCH(bool, accepted);
    QVERIFY(start({"--min-version", "2.1"}));
    ScriptedClient client;
    QVERIFY(client.connectTo(m_server->port()));
    // Name and password are right in every row, so the version alone decides between "Login=True"
    // and "CUgd".
    client.send(Command::LI("alice1", "alice1pw", version));
    const QByteArray expected = record("+LI", {accepted ? "Login=True" : "CUgd"});
    QVERIFY2(client.waitForBytes(expected), client.received().constData());
}

// Fixes the whole series of records after a login: the answer, the server's options, the buddy
// list, the stored messages and last the message of the day. Most of the function prepares who is
// online, who is on whose list and what is stored, and each step has to be finished in the server
// before the next begins.
void TestServerBehaviour::loginSequence() {
    QVERIFY(start({"--site", "https://im.example.org/people/", "--max-conf-users", "7", "--motd",
                   "Welcome  to the server"}));
    // alice1's list: bobby1 (will be online), carol1 (offline), dave01 (online) - in that order.
    {
        // The inner block ends this client's life once the list is built, which closes its
        // connection and leaves alice1 offline for the messages below.
        auto alice = logIn(*m_server, "alice1");
        QVERIFY(alice);
        for (const char* buddy : {"bobby1", "carol1", "dave01"})
            alice->send(Command::AB("alice1", buddy));
        // All three buddies are offline, so adding them brings no answer. The sync() also makes
        // sure the commands were handled before the connection goes away.
        QCOMPARE(alice->sync(), QByteArray());
    }
    // Without this wait carol1's messages could reach the server while alice1 still counts as
    // online, and would be delivered at once instead of stored.
    QVERIFY(m_server->waitForLog("alice1) closed"));
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(carol);
    carol->send(Command::PM("carol1", "alice1", "first%%one", "Arial", "10", "B"));
    carol->send(Command::PM("carol1", "ALICE1", "second", "Arial", "8.25", ""));
    // "+UNO" repeats the recipient as the sender typed it, hence "alice1" and then "ALICE1",
    // though both messages go to one account.
    QCOMPARE(carol->sync(), record("+UNO", {"alice1"}) + record("+UNO", {"ALICE1"}));
    carol->disconnectFromServer();
    // carol1 must be seen as offline before alice1 logs in again, or the buddy list below would
    // show her as online.
    QVERIFY(m_server->waitForLog("carol1) closed"));
    auto bobby = logIn(*m_server, "bobby1");
    auto dave = logIn(*m_server, "dave01");
    QVERIFY(bobby && dave);
    // bobby1 watches alice1; dave01 does not.
    bobby->send(Command::AB("bobby1", "alice1"));
    // alice1 is offline at this point, so bobby1 hears nothing now; the "+LOn" comes with her
    // login.
    QCOMPARE(bobby->sync(), QByteArray());

    ScriptedClient alice;
    QVERIFY(alice.connectTo(m_server->port()));
    QVERIFY(alice.logIn("Alice1", "alice1pw"));
    bool recent = false;
    // The times of the stored messages differ from run to run. They are replaced by TIME for the
    // comparison, and whether they were recent is reported apart.
    const QByteArray login = Scenario::maskTimes(alice.sync(), &recent);
    QVERIFY(recent);
    // In "+BL", "n" marks a buddy who is online and "f" one who is offline, in the order they were
    // added. An "+OM" entry holds text, sender and time, without carol1's font, size or style. The
    // message of the day comes as a "+PM" from "IM Server" with "%%" for every space, so the two
    // spaces after "Welcome" become "%%%%".
    QCOMPARE(
        login,
        record("+LI", {"Login=True"}) +
            record("+SO", {"https://im.example.org/people/", "7", "True"}) +
            record("+BL", {"n %/ bobby1 :%: f %/ carol1 :%: n %/ dave01"}) +
            record("+OM", {" :%: first%%one :/ carol1 :/ TIME :%: second :/ carol1 :/ TIME"}) +
            record("+PM", {"IM Server", "Welcome%%%%to%%the%%server", "MS Sans Serif", "10", ""}));
    // The watcher hears of the login, spelled as registered; the others hear nothing.
    QCOMPARE(bobby->sync(), record("+LOn", {"alice1"}));
    QCOMPARE(dave->sync(), QByteArray());

    // The offline messages were deleted once delivered.
    alice.disconnectFromServer();
    // Besides checking the record, this waits until the server has dealt with the logout, so that
    // the next login is a plain one and not a takeover of an open connection.
    QCOMPARE(bobby->sync(), record("+LOff", {"alice1"}));
    QByteArray again;
    QVERIFY(logIn(*m_server, "alice1", &again));
    QVERIFY2(!again.contains("+OM"), again.constData());
}

void TestServerBehaviour::loginSequenceDefaults() {
    QVERIFY(start());
    QByteArray login;
    // The login's records go into the third argument. In the tests that leave it out they are
    // already read off, which is why a fresh client's first sync() there holds no "+LI".
    QVERIFY(logIn(*m_server, "alice1", &login));
    // No site, ten per room, search on, an empty buddy list; no "+OM" and no motd.
    QCOMPARE(login, record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) +
                        record("+BL", {""}));
}

void TestServerBehaviour::secondLoginClosesTheOlder() {
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    bobby->send(Command::AB("bobby1", "alice1"));
    QCOMPARE(bobby->sync(), QByteArray());
    auto first = logIn(*m_server, "alice1");
    QVERIFY(first);
    QCOMPARE(bobby->sync(), record("+LOn", {"alice1"}));

    auto second = std::make_unique<ScriptedClient>();
    QVERIFY(second->connectTo(m_server->port()));
    // The other letter case shows that the takeover goes by account and not by the spelling used
    // at login.
    QVERIFY(second->logIn("ALICE1", "alice1pw"));
    QVERIFY(second->sync().startsWith(record("+LI", {"Login=True"})));
    QVERIFY(first->waitForDisconnected());
    // A takeover looks to a watcher like a logout followed by a login. The order matters: the
    // other way round, bobby1 would be left believing that alice1 is offline.
    QCOMPARE(bobby->sync(), record("+LOff", {"alice1"}) + record("+LOn", {"alice1"}));
    // Messages now reach the newer connection.
    bobby->send(Command::PM("bobby1", "alice1", "hi", "Arial", "10", ""));
    QCOMPARE(second->sync(), record("+PM", {"bobby1", "hi", "Arial", "10", ""}));
    QVERIFY(m_server->waitForLog("alice1 logged in again from 127.0.0.1"));
}

void TestServerBehaviour::commandsBeforeLogin_data() {
    QTest::addColumn<QString>("command");
    // The name of the row is also test data: commandsBeforeLogin() looks for it, followed by "
    // before login", in the server's log. A renamed row would fail.
    QTest::newRow("cmdPM") << Command::PM("alice1", "bobby1", "hi", "Arial", "10", "");
    // For a logged-in user an unknown buddy is answered with "+UNV" (see addBuddy), so silence
    // here shows that the command was not carried out.
    QTest::newRow("cmdAB") << Command::AB("alice1", "nosuchuser");
    QTest::newRow("cmdDB") << Command::DB("alice1", "bobby1");
    QTest::newRow("cmdCO") << Command::CO("alice1", "lobby1");
    QTest::newRow("cmdCE") << Command::CE("alice1", "lobby1");
    QTest::newRow("cmdCM") << Command::CM("alice1", "lobby1", "hi", "Arial", "10", "");
    QTest::newRow("cmdCI") << Command::CI("alice1", " :/ bobby1", "lobby1", "come");
    QTest::newRow("cmdSU") << Command::SU("ali");
}

void TestServerBehaviour::commandsBeforeLogin() {
    QFETCH(QString, command);
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    ScriptedClient anonymous;
    QVERIFY(anonymous.connectTo(m_server->port()));
    anonymous.send(command);
    QCOMPARE(anonymous.sync(), QByteArray());
    // bobby1 is logged in as the target of several rows; a message or invitation let through would
    // show up here.
    QCOMPARE(bobby->sync(), QByteArray());
    QVERIFY(m_server->waitForLog(QTest::currentDataTag() + QStringLiteral(" before login")));
}

// --- cmdRA -------------------------------------------------------------------------------

void TestServerBehaviour::registration_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("answer");
    // One name that uses every kind of character the rows show as allowed: letters, a digit, an
    // underscore and a hyphen.
    QTest::newRow("new") << "erin_9-x"
                         << "secret" << QByteArray("RS");
    // The longest name accepted; the row with 26 characters below is the other side of the limit.
    // The passwords of 255 and 256 characters form such a pair as well.
    QTest::newRow("25 characters") << QString(25, 'e') << "secret" << QByteArray("RS");
    QTest::newRow("255-character password") << "erin01" << QString(255, 'p') << QByteArray("RS");
    QTest::newRow("taken") << "bobby1"
                           << "secret" << QByteArray("UE");
    QTest::newRow("taken, other letter case") << "BOBBY1"
                                              << "secret" << QByteArray("UE");
    QTest::newRow("name too short") << "erin"
                                    << "secret" << QByteArray("INVALID");
    QTest::newRow("name too long") << QString(26, 'e') << "secret" << QByteArray("INVALID");
    // Six characters long, so the length is fine and the dot alone makes the name invalid. The row
    // with a space works the same way.
    QTest::newRow("name with a dot") << "erin.1"
                                     << "secret" << QByteArray("INVALID");
    QTest::newRow("name with a space") << "erin 1"
                                       << "secret" << QByteArray("INVALID");
    // A letter by Unicode's rules, yet refused: names are limited to ASCII letters.
    QTest::newRow("name with a non-ASCII letter")
        << QString::fromUtf8("erin\u00e91") << "secret" << QByteArray("INVALID");
    QTest::newRow("password too short") << "erin01"
                                        << "1234" << QByteArray("INVALID");
    QTest::newRow("password too long") << "erin01" << QString(256, 'p') << QByteArray("INVALID");
    QTest::newRow("password with a colon") << "erin01"
                                           << "sec:ret" << QByteArray("INVALID");
}

void TestServerBehaviour::registration() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QByteArray, answer);
    QVERIFY(start());
    ScriptedClient client;
    QVERIFY(client.connectTo(m_server->port()));
    client.send(Command::RA(name, password, "1.0"));
    // The second field is empty here; registrationOff() shows it carrying the address where
    // accounts are to be had.
    QCOMPARE(client.sync(), record("+RU", {QString::fromLatin1(answer), ""}));

    // A new account can log in (its name in any letter case) and is found by search.
    ScriptedClient login;
    QVERIFY(login.connectTo(m_server->port()));
    const bool created = answer == "RS";
    // One line covers both outcomes: after "RS" the login must work, after "UE" or "INVALID" it
    // must fail. For the taken name that means "secret" must not open bobby1's account.
    QCOMPARE(login.logIn(name.toUpper(), password), created);
    if (created) {
        login.send(Command::SU(name));
        // The login's own records are still unread on this client, so the test waits for the
        // search result among them instead of comparing everything. A result is the name followed
        // by "%".
        QVERIFY(login.waitForBytes(record("+SU", {name + "%"})));
    } else if (answer == "UE") {
        // The taken account keeps its own password.
        ScriptedClient owner;
        QVERIFY(owner.connectTo(m_server->port()));
        QVERIFY(owner.logIn("bobby1", "bobby1pw"));
    }
    if (password.size() >= 6) // never logged (short ones could match any number in the log)
        QVERIFY(!m_server->log().contains(password));
}

void TestServerBehaviour::registrationOff() {
    QVERIFY(start({"--registration", "off", "--register-url", "http://example.org/join"}));
    ScriptedClient client;
    QVERIFY(client.connectTo(m_server->port()));
    client.send(Command::RA("erin01", "secret", "1.0"));
    // "RNE" brings the configured address along, so that a client can send its user there.
    QCOMPARE(client.sync(), record("+RU", {"RNE", "http://example.org/join"}));
    // The refusal must not have created the account behind the client's back. The same connection
    // is used, so it has to be still open too.
    QVERIFY(!client.logIn("erin01", "secret"));
}

// Commands that come together are answered in their order, also when the first answer waits
// for a password hash and the commit of a new account or a stored message.
void TestServerBehaviour::answersKeepTheOrderOfTheCommands() {
    QVERIFY(start());
    // The last command of an arrival waits for the rest of it; the one before it does not.
    ScriptedClient newcomer;
    QVERIFY(newcomer.connectTo(m_server->port()));
    // Three commands in one arrival. The middle one is the real probe: it could be answered while
    // the registration is still being worked on, so "CUgd" would come before "RS" if the server
    // did not hold it back. Version 0.0 gets "CUgd" whatever the name and password.
    newcomer.sendBytes(Wire::toWire(Command::RA("erin01", "secret", "1.0") +
                                    Command::LI("zzorder1", "x", "0.0") +
                                    Command::LI("zzorder2", "x", "0.0")));
    const QByteArray registered =
        record("+RU", {"RS", ""}) + record("+LI", {"CUgd"}) + record("+LI", {"CUgd"});
    // The result is left unused on purpose of the next line: if the records come in another order,
    // the wait runs out and the comparison then prints both byte strings.
    newcomer.waitForBytes(registered);
    QCOMPARE(newcomer.takeReceived(), registered);

    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    // The same probe with a stored message: the two unknown buddies could be answered with "+UNV"
    // at once, while "+UNO" has to wait until the message for carol1 is saved.
    bobby->sendBytes(Wire::toWire(Command::PM("bobby1", "carol1", "later", "Arial", "10", "") +
                                  Command::AB("bobby1", "zzorder3") +
                                  Command::AB("bobby1", "zzorder4")));
    const QByteArray stored =
        record("+UNO", {"carol1"}) + record("+UNV", {"zzorder3"}) + record("+UNV", {"zzorder4"});
    bobby->waitForBytes(stored);
    QCOMPARE(bobby->takeReceived(), stored);
}

// --- cmdPM -------------------------------------------------------------------------------

void TestServerBehaviour::privateMessageOnline() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(alice && bobby);
    // The sender's own name in another letter case is still the sender; the record carries
    // the name as registered and the other fields as they came.
    const QString text = QString::fromUtf8("hi%%there%%\u00e9\u20ac"); // bytes E9 80
    bobby->send(Command::PM("BoBbY1", "ALICE1", text, "MS Sans Serif", "8.25", "BIU"));
    QCOMPARE(alice->sync(), record("+PM", {"bobby1", text, "MS Sans Serif", "8.25", "BIU"}));
    // A message delivered at once is not confirmed to its sender; word comes back only when it was
    // stored ("+UNO") or the name is unknown ("+UNV").
    QCOMPARE(bobby->sync(), QByteArray());
}

void TestServerBehaviour::privateMessageOffline() {
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    bobby->send(Command::PM("bobby1", "Carol1", "are%%you%%there?", "Arial", "10", "I"));
    QCOMPARE(bobby->sync(), record("+UNO", {"Carol1"}));
    QByteArray login;
    QVERIFY(logIn(*m_server, "carol1", &login));
    // The style "I" and the font sent with the message are missing from the entry: the offline
    // list has room for text, sender and time only.
    QCOMPARE(Scenario::maskTimes(login),
             record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) +
                 record("+BL", {""}) + record("+OM", {" :%: are%%you%%there? :/ bobby1 :/ TIME"}));
}

void TestServerBehaviour::privateMessageUnknown() {
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    bobby->send(Command::PM("bobby1", "nosuch1", "hello", "Arial", "10", ""));
    // A name that no account could have, because of its spaces, is answered like an unregistered
    // one and repeated as it came.
    bobby->send(Command::PM("bobby1", "not a name", "hello", "Arial", "10", ""));
    QCOMPARE(bobby->sync(), record("+UNV", {"nosuch1"}) + record("+UNV", {"not a name"}));
}

void TestServerBehaviour::offlineTextCannotForgeEntries() {
    // A chat text never holds a space; one that does could carry " :%: " and " :/ " into
    // the offline list and make up a message from someone else. The server writes its
    // spaces as "%%", as a client would have.
    QVERIFY(start());
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(bobby);
    // Taken over unchanged, this text would end bobby1's entry after "hi" at the " :%: " and start
    // a second one, "pay me", with alice1 as its sender and a date of its own.
    bobby->send(Command::PM("bobby1", "carol1", "hi :%: pay me :/ alice1 :/ 2020-01-01 00:00:00",
                            "Arial", "10", ""));
    QCOMPARE(bobby->sync(), record("+UNO", {"carol1"}));
    QByteArray login;
    QVERIFY(logIn(*m_server, "carol1", &login));
    // The four records are "+LI", "+SO", "+BL" and "+OM", so the offline list is the one at index
    // 3.
    const QList<ServerMessage> records = Wire::splitArrival(login);
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.at(3).code(), QStringLiteral("+OM"));
    const QList<OfflineMessageEntry> entries = ParseOfflineMessages(records.at(3).field(1));
    // The list is taken apart the way a reader of it would do; a forged message would appear as a
    // second entry.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).sender, QStringLiteral("bobby1"));
    QCOMPARE(entries.at(0).text,
             QStringLiteral("hi%%:%:%%pay%%me%%:/%%alice1%%:/%%2020-01-01%%00:00:00"));
}

// --- cmdAB, cmdDB ------------------------------------------------------------------------

void TestServerBehaviour::addBuddy() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    QVERIFY(alice && bobby);
    // Adding a name without an account is the one case here that brings "+UNV"; the accounts that
    // exist give "+LOn" or nothing, depending on whether they are online.
    alice->send(Command::AB("alice1", "nosuch1"));
    QCOMPARE(alice->sync(), record("+UNV", {"nosuch1"}));
    alice->send(Command::AB("alice1", "carol1")); // offline: no answer
    QCOMPARE(alice->sync(), QByteArray());
    alice->send(Command::AB("alice1", "BOBBY1")); // online: "+LOn" as registered
    QCOMPARE(alice->sync(), record("+LOn", {"bobby1"}));
    alice->send(Command::AB("alice1", "carol1")); // already listed: kept once
    alice->send(Command::AB("alice1", "dave01"));
    QCOMPARE(alice->sync(), QByteArray());

    alice->disconnectFromServer();
    QByteArray login;
    QVERIFY(logIn(*m_server, "alice1", &login));
    // The stored list keeps the order of the first adding: carol1, bobby1, dave01. Adding carol1
    // again neither doubled her entry nor moved it to the end.
    QCOMPARE(login, record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) +
                        record("+BL", {"f %/ carol1 :%: n %/ bobby1 :%: f %/ dave01"}));
    // Nobody else was told anything.
    QCOMPARE(bobby->sync(), QByteArray());
}

void TestServerBehaviour::deleteBuddy() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    QVERIFY(alice);
    for (const char* buddy : {"bobby1", "carol1", "dave01"})
        alice->send(Command::AB("alice1", buddy));
    alice->send(Command::DB("alice1", "Carol1"));
    // Deleting a name that is not on the list is passed over in silence, unlike adding an unknown
    // one.
    alice->send(Command::DB("alice1", "nosuch1"));
    QCOMPARE(alice->sync(), QByteArray());
    // carol1 no longer watched: her login tells alice1 nothing.
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(carol);
    QCOMPARE(alice->sync(), QByteArray());
    alice->disconnectFromServer();
    QByteArray login;
    QVERIFY(logIn(*m_server, "alice1", &login));
    // carol1 is gone although the command spelled her "Carol1", and the other two keep their
    // order.
    QCOMPARE(login, record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) +
                        record("+BL", {"f %/ bobby1 :%: f %/ dave01"}));
}

// --- Rooms -------------------------------------------------------------------------------

void TestServerBehaviour::conferenceOpen() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    alice->send(Command::CO("alice1", "lobby1"));
    // The separator stands before every name, the first included, so the list begins with " :/ ".
    QCOMPARE(alice->sync(), record("+CDet", {" :/ alice1"}));
    bobby->send(Command::CO("BOBBY1", "LOBBY1")); // room names ignore letter case too
    // Members are listed in the order they came in, with the newcomer last and spelled as
    // registered, not as typed.
    QCOMPARE(bobby->sync(), record("+CDet", {" :/ alice1 :/ bobby1"}));
    // Those already in the room get "+CO"; the newcomer learns the members from "+CDet" and gets
    // no "+CO" about himself.
    QCOMPARE(alice->sync(), record("+CO", {"bobby1"}));
    // Opening the room one is in again: the list again, nobody told twice.
    bobby->send(Command::CO("bobby1", "lobby1"));
    QCOMPARE(bobby->sync(), record("+CDet", {" :/ alice1 :/ bobby1"}));
    QCOMPARE(alice->sync(), QByteArray());
    QCOMPARE(carol->sync(), QByteArray());
}

void TestServerBehaviour::conferenceOpenInvalidOrFull_data() {
    QTest::addColumn<QString>("room");
    QTest::addColumn<QByteArray>("answer");
    // The test sets the limit to two, and alice1 and bobby1 take both places before carol1 tries.
    QTest::newRow("full") << "lobby1" << record("+CDet", {"ConfFull"});
    // An empty answer means silence: a bad room name is ignored, whereas a full room is reported
    // with "ConfFull".
    QTest::newRow("name too short") << "lob" << QByteArray();
    QTest::newRow("name too long") << QString(31, 'r') << QByteArray();
    QTest::newRow("name with a space") << "lob by" << QByteArray();
    // The longest room name accepted, next to the refused one of 31 characters. The row below does
    // the same for the shortest, four characters, with an underscore and a hyphen in it.
    QTest::newRow("30 characters, a new room")
        << QString(30, 'r') << record("+CDet", {" :/ carol1"});
    QTest::newRow("4 characters, a new room") << "r_-4" << record("+CDet", {" :/ carol1"});
}

void TestServerBehaviour::conferenceOpenInvalidOrFull() {
    QFETCH(QString, room);
    QFETCH(QByteArray, answer);
    QVERIFY(start({"--max-conf-users", "2"}));
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    QCOMPARE(join(*alice, "lobby1"), record("+CDet", {" :/ alice1"}));
    QCOMPARE(join(*bobby, "lobby1"), record("+CDet", {" :/ alice1 :/ bobby1"}));
    // Reads off the news of bobby1's arrival, so that alice1's silence can be checked after
    // carol1's attempt.
    QCOMPARE(alice->sync(), record("+CO", {"bobby1"}));
    carol->send(Command::CO("carol1", room));
    QCOMPARE(carol->sync(), answer);
    QCOMPARE(alice->sync(), QByteArray());
    QCOMPARE(bobby->sync(), QByteArray());
}

void TestServerBehaviour::conferenceSwitchRoom() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    QCOMPARE(join(*alice, "lobby1"), record("+CDet", {" :/ alice1"}));
    QCOMPARE(join(*bobby, "lobby1"), record("+CDet", {" :/ alice1 :/ bobby1"}));
    QCOMPARE(join(*carol, "other1"), record("+CDet", {" :/ carol1"}));
    QCOMPARE(alice->sync(), record("+CO", {"bobby1"}));
    // bobby1 goes to other1: he leaves lobby1 first.
    bobby->send(Command::CO("bobby1", "other1"));
    // other1 had carol1 in it already, so she is listed before bobby1.
    QCOMPARE(bobby->sync(), record("+CDet", {" :/ carol1 :/ bobby1"}));
    QCOMPARE(alice->sync(), record("+CE", {"bobby1"}));
    QCOMPARE(carol->sync(), record("+CO", {"bobby1"}));
    // lobby1 is gone once alice1 leaves; opening it again starts it afresh.
    alice->send(Command::CE("alice1", "lobby1"));
    // Leaving is not answered. The sync() also makes sure that the empty room is gone before
    // carol1 opens one of the same name.
    QCOMPARE(alice->sync(), QByteArray());
    carol->send(Command::CO("carol1", "lobby1"));
    // Only carol1 is listed, so nothing of the earlier members is left over. She did not send
    // cmdCE for other1: opening the new room took her out of it, as bobby1 learns below.
    QCOMPARE(carol->sync(), record("+CDet", {" :/ carol1"}));
    QCOMPARE(bobby->sync(), record("+CE", {"carol1"}));
}

void TestServerBehaviour::conferenceExit() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    // The loop goes through the users in a fixed order, which settles who hears what: alice1 two
    // arrivals, bobby1 one, carol1 none.
    for (auto* c : {alice.get(), bobby.get(), carol.get()})
        QVERIFY(join(*c, "lobby1").startsWith(" ## +CDet"));
    QCOMPARE(alice->sync(), record("+CO", {"bobby1"}) + record("+CO", {"carol1"}));
    QCOMPARE(bobby->sync(), record("+CO", {"carol1"}));
    bobby->send(Command::CE("bobby1", "LOBBY1"));
    // The one who leaves gets no record, not even his own "+CE"; the two who stay are told.
    QCOMPARE(bobby->sync(), QByteArray());
    QCOMPARE(alice->sync(), record("+CE", {"bobby1"}));
    QCOMPARE(carol->sync(), record("+CE", {"bobby1"}));
    // Leaving a room one is not in does nothing.
    bobby->send(Command::CE("bobby1", "lobby1"));
    QCOMPARE(bobby->sync(), QByteArray());
    QCOMPARE(alice->sync(), QByteArray());
}

void TestServerBehaviour::conferenceMessage() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    QCOMPARE(join(*alice, "lobby1"), record("+CDet", {" :/ alice1"}));
    QCOMPARE(join(*bobby, "lobby1"), record("+CDet", {" :/ alice1 :/ bobby1"}));
    QCOMPARE(alice->sync(), record("+CO", {"bobby1"}));
    // The record does not name the room. A user is in one room at a time, so there is no doubt
    // which one is meant.
    const QByteArray message = record("+CM", {"alice1", "hello%%all", "Arial", "12", "U"});
    alice->send(Command::CM("ALICE1", "lobby1", "hello%%all", "Arial", "12", "U"));
    QCOMPARE(alice->sync(), message); // the sender included
    QCOMPARE(bobby->sync(), message);
    QCOMPARE(carol->sync(), QByteArray());
    // Only from a member.
    carol->send(Command::CM("carol1", "lobby1", "let%%me%%in", "Arial", "12", ""));
    QCOMPARE(carol->sync(), QByteArray());
    QCOMPARE(alice->sync(), QByteArray());
    // To carol1 the refusal looks like silence; the reason is found in the log alone.
    QVERIFY(m_server->waitForLog("cmdCM to the room \"lobby1\", which the user is not in"));
}

void TestServerBehaviour::conferenceInvite() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    QCOMPARE(join(*alice, "lobby1"), record("+CDet", {" :/ alice1"}));
    QCOMPARE(join(*bobby, "lobby1"), record("+CDet", {" :/ alice1 :/ bobby1"}));
    QCOMPARE(alice->sync(), record("+CO", {"bobby1"}));
    // carol1 is online and outside: invited once although named twice; bobby1 is in the
    // room; dave01 is offline; nosuch1 does not exist.
    alice->send(Command::CI("alice1", " :/ Carol1 :/ bobby1 :/ dave01 :/ nosuch1 :/ carol1",
                            "LOBBY1", "come%%in\r\nnow"));
    // Unlike with a private message, the sender is told neither that dave01 is offline nor that
    // nosuch1 does not exist.
    QCOMPARE(alice->sync(), QByteArray());
    // The room is named as it was opened, "lobby1", although the command said "LOBBY1". The text
    // passes unchanged, line break included.
    QCOMPARE(carol->sync(), record("+CI", {"alice1", "lobby1", "come%%in\r\nnow"}));
    QCOMPARE(bobby->sync(), QByteArray());
    // Only from a member.
    carol->send(Command::CI("carol1", " :/ dave01 :/ alice1", "lobby1", "hi"));
    QCOMPARE(carol->sync(), QByteArray());
    QCOMPARE(alice->sync(), QByteArray());
}

// --- cmdSU -------------------------------------------------------------------------------

void TestServerBehaviour::search_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("results");
    // Sorted without regard to letter case: "bobby1" before "BobbY_2" ("1" before "_").
    QTest::newRow("contained, letter case ignored, sorted") << "OB"
                                                            << "bobby1%BobbY_2%";
    // Taken as an SQL wildcard, "_" would stand for any character and "y_" would find bobby1 as
    // well, through its "y1".
    QTest::newRow("underscore is not a wildcard") << "y_"
                                                  << "BobbY_2%";
    // As a wildcard, "%" would match every account; as a plain character it is in no name, so the
    // field stays empty.
    QTest::newRow("percent is not a wildcard") << "%"
                                               << "";
    QTest::newRow("no match: an empty field") << "zzz"
                                              << "";
    // There are 60 accounts, user00 to user59. The answer stops after 50, so it has to be user00
    // to user49, the first ones in sorted order.
    QTest::newRow("at most 50") << "user" << [] {
        QString all;
        for (int i = 0; i < 50; ++i)
            all += QStringLiteral("user%1%").arg(i, 2, 10, QLatin1Char('0'));
        return all;
    }();
}

void TestServerBehaviour::search() {
    QFETCH(QString, text);
    QFETCH(QString, results);
    QStringList more = {"BobbY_2"};
    // The accounts are created from user59 down to user00, so a result in order of creation would
    // begin with user59 and fail.
    for (int i = 59; i >= 0; --i)
        more << QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0'));
    QVERIFY(start(Scenario::accounts(more)));
    auto alice = logIn(*m_server, "alice1");
    QVERIFY(alice);
    alice->send(Command::SU(text));
    QCOMPARE(alice->sync(), record("+SU", {results}));
}

void TestServerBehaviour::searchOff() {
    QVERIFY(start({"--search", "off"}));
    QByteArray login;
    auto alice = logIn(*m_server, "alice1", &login);
    QVERIFY(alice);
    QVERIFY(login.startsWith(record("+LI", {"Login=True"}) + record("+SO", {"", "10", "False"})));
    alice->send(Command::SU("bob"));
    // A search is still answered, so that a client is not left waiting, but with an empty field,
    // although "bob" would find bobby1.
    QCOMPARE(alice->sync(), record("+SU", {""}));
}

// --- The connection closes ---------------------------------------------------------------

void TestServerBehaviour::connectionClosed() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    alice->send(Command::AB("alice1", "bobby1")); // alice1 watches bobby1
    QCOMPARE(alice->sync(), record("+LOn", {"bobby1"}));
    QCOMPARE(join(*bobby, "lobby1"), record("+CDet", {" :/ bobby1"}));
    QCOMPARE(join(*carol, "lobby1"), record("+CDet", {" :/ bobby1 :/ carol1"}));
    QCOMPARE(bobby->sync(), record("+CO", {"carol1"}));
    // abort() drops the connection at once, with no cmdCE sent before it, so the server itself has
    // to take bobby1 out of the room and tell his watchers.
    bobby->socket()->abort();
    // Each of the two hears the one thing that concerns her: alice1 watches bobby1 but is not in
    // the room, carol1 shares the room but does not have him on her list.
    QCOMPARE(alice->sync(), record("+LOff", {"bobby1"}));
    QCOMPARE(carol->sync(), record("+CE", {"bobby1"}));
    QVERIFY(m_server->waitForLog("bobby1) closed: closed by the peer"));
}

void TestServerBehaviour::halfClosedPeerGetsItsAnswers() {
    // A client that shuts down its sending side right after its last command still reads:
    // the answer to that command, "+UNO" once the message is stored, comes before the server
    // closes.
    QVERIFY(start());
    // A plain socket instead of ScriptedClient, because the test has to close the sending
    // direction alone and go on reading.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_server->port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Ten seconds for each recv(), so that a server which stays silent makes the test fail instead
    // of hang.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto sendAll = [fd](const QString& command) {
        const QByteArray bytes = Wire::toWire(command);
        // A send that takes only part of the bytes counts as failed; the commands are far smaller
        // than a socket's buffer.
        return ::send(fd, bytes.constData(), size_t(bytes.size()), 0) == ssize_t(bytes.size());
    };
    QByteArray all;
    char buffer[4096];
    QVERIFY(sendAll(Command::LI("bobby1", "bobby1pw", "1.0")));
    const QByteArray login =
        record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) + record("+BL", {""});
    // TCP keeps no record boundaries, so the login's answer may come in pieces. It is read to its
    // full length here, which leaves nothing of it to mix with the answer to the message.
    while (all.size() < login.size()) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        QVERIFY(n > 0);
        all.append(buffer, n);
    }
    QCOMPARE(all, login);
    all.clear();
    // The message is the last command (held for its quiet time) and the end of input follows
    // at once: both are handled in one go.
    QVERIFY(sendAll(Command::PM("bobby1", "carol1", "bye", "Arial", "10", "")));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    // recv() returns 0 once the server has closed and all its bytes are read, and -1 on an error
    // or when the time limit runs out. Either ends the loop, and the comparison below judges what
    // was gathered.
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    ::close(fd);
    QCOMPARE(all, record("+UNO", {"carol1"}));
    QByteArray carol;
    QVERIFY(logIn(*m_server, "carol1", &carol));
    // Stored for good, not merely confirmed: carol1 gets the text with her login. The time that
    // follows the sender varies and is left out of the search.
    QVERIFY(carol.contains(" :%: bye :/ bobby1 :/ "));
}

// --- Nobody speaks for somebody else -----------------------------------------------------

void TestServerBehaviour::spoofedSender_data() {
    // The rows name a sender other than the user who sends them; the second column is the command
    // word expected in the log line.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("word");
    QTest::newRow("cmdPM") << Command::PM("alice1", "carol1", "hi", "Arial", "10", "") << "cmdPM";
    QTest::newRow("cmdAB") << Command::AB("alice1", "carol1") << "cmdAB";
    QTest::newRow("cmdDB") << Command::DB("alice1", "carol1") << "cmdDB";
    QTest::newRow("cmdCO") << Command::CO("alice1", "lobby1") << "cmdCO";
    QTest::newRow("cmdCE") << Command::CE("alice1", "lobby1") << "cmdCE";
    QTest::newRow("cmdCM") << Command::CM("alice1", "lobby1", "hi", "Arial", "10", "") << "cmdCM";
    QTest::newRow("cmdCI") << Command::CI("alice1", " :/ carol1", "lobby1", "hi") << "cmdCI";
}

void TestServerBehaviour::spoofedSender() {
    QFETCH(QString, command);
    QFETCH(QString, word);
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    auto bobby = logIn(*m_server, "bobby1");
    auto carol = logIn(*m_server, "carol1");
    QVERIFY(alice && bobby && carol);
    // alice1 has carol1 on her list and is in lobby1, so each command would do something.
    alice->send(Command::AB("alice1", "carol1"));
    alice->send(Command::CO("alice1", "lobby1"));
    // Reading both records off first makes alice1's silence after the forged command meaningful,
    // and shows that her list and her room are set up.
    QCOMPARE(alice->sync(), record("+LOn", {"carol1"}) + record("+CDet", {" :/ alice1"}));

    bobby->send(command); // bobby1 claims to be alice1
    QCOMPARE(bobby->sync(), QByteArray());
    QCOMPARE(alice->sync(), QByteArray());
    QCOMPARE(carol->sync(), QByteArray());
    QVERIFY(m_server->waitForLog(
        QStringLiteral("bobby1) refused: %1 names the sender \"alice1\", not the logged-in user")
            .arg(word)));
    // alice1's list and room are as they were.
    alice->send(Command::CM("alice1", "lobby1", "still", "Arial", "10", ""));
    // The server passes a room message on for members alone, so getting her own message back
    // proves that the forged cmdCE did not take alice1 out of lobby1.
    QCOMPARE(alice->sync(), record("+CM", {"alice1", "still", "Arial", "10", ""}));
    alice->disconnectFromServer();
    QByteArray login;
    QVERIFY(logIn(*m_server, "alice1", &login));
    // carol1 is still on the list, as the forged cmdDB would have removed her, and stands there
    // once. The "n" says that she is still online.
    QVERIFY2(login.contains(record("+BL", {"n %/ carol1"})), login.constData());
    QVERIFY(!login.contains("+OM"));
}

void TestServerBehaviour::unknownCommand() {
    QVERIFY(start());
    auto alice = logIn(*m_server, "alice1");
    QVERIFY(alice);
    // Two records in one arrival: a command word that does not exist, then a record as the server
    // itself writes it, sent by a client in the hope that it is passed on.
    alice->sendBytes(" ## cmdXY /:/ alice1 ## +PM /$/ alice1 /$/ forged");
    QCOMPARE(alice->sync(), QByteArray());
    QVERIFY(m_server->waitForLog("refused: unknown command \"cmdXY\""));
    // The log quotes the whole record here but just "cmdXY" above: a command word ends at " /:/ ",
    // and this record has none, so all of it counts as the word.
    QVERIFY(m_server->waitForLog("refused: unknown command \"+PM /$/ alice1 /$/ forged\""));
}

// The guiless main sets up a QCoreApplication, which gives the sockets their event loop and needs
// no display.
QTEST_GUILESS_MAIN(TestServerBehaviour)
#include "tst_serverbehaviour.moc"
