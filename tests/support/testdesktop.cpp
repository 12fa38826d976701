/*
 * Lays out the files a client under test works with, and holds the steps tests take with a
 * session: connecting, collecting what was sent, typing a login. The session steps take the
 * session or window as an argument, so different harnesses can share them.
 */
#include "support/testdesktop.h"

#include "account/frmlogin.h"
#include "protocol/session.h"
#include "settings/inifile.h"
#include "support/testsupport.h"
#include "support/wirerecorder.h"

#include <QLineEdit>
#include <QTest>

TestDesktop::TestDesktop(const QString& chatServerHost, const QString& homeDir)
    : chatServerHost(chatServerHost) {
    paths.resourceDir = TestSupport::sourceDir() + QStringLiteral("/share");
    // The temporary folder is removed with this object, while a given `homeDir` stays for a later
    // client to go on with.
    paths.configDir = homeDir.isEmpty() ? home.path() : homeDir;
    paths.dataDir = paths.configDir;
}

void TestDesktop::writeSetting(const QString& section, const QString& key, const QString& value) {
    WriteINI(section, key, value, paths.settingsFile());
}

QString TestDesktop::readSetting(const QString& section, const QString& key,
                                 const QString& fallback) const {
    return ReadINI(section, key, fallback, paths.settingsFile());
}

namespace TestSession {

bool connectTo(Session& session, WireRecorder& server, int timeoutMs) {
    if (!server.isListening() && !server.listen())
        return false;
    session.connectToHost(server.hostText());
    return waitUntil([&] { return session.isConnected() && server.hasClient(); }, timeoutMs);
}

QByteArray sentTo(Session& session, WireRecorder& server, int& markers) {
    // The caller's counter makes each marker new: the first call sends cmdMARK1, the second
    // cmdMARK2. It must be kept between calls.
    const QByteArray marker = " ## cmdMARK" + QByteArray::number(++markers);
    session.send(QString::fromLatin1(marker));
    return server.takeBefore(marker);
}

bool typeLogIn(frmLogin* login, const QString& user, const QString& password) {
    if (!login)
        return false;
    auto* name = login->findChild<QLineEdit*>(QStringLiteral("txtUName"));
    auto* word = login->findChild<QLineEdit*>(QStringLiteral("txtPWord"));
    // Typed keys add to the text already in a field, so a name or password filled in earlier has
    // to go first.
    name->clear();
    word->clear();
    QTest::keyClicks(name, user);
    QTest::keyClicks(word, password);
    QTest::keyClick(word, Qt::Key_Return);
    return true;
}

} // namespace TestSession
