// The history through the real kelvo-server and real SQLite: a conversation with a scripted
// partner is shown again, dimmed, when its window opens after the window was closed and the
// client restarted, and the history window finds its lines.

#include "app/client.h"
#include "app/wholeclient.h"
#include "contacts/frmmain.h"
#include "contacts/trayicon.h"
#include "history/frmhistory.h"
#include "messaging/conversationview.h"
#include "messaging/earlierlines.h"
#include "messaging/frmpm.h"
#include "messaging/sendbox.h"
#include "support/fakedesktop.h"
#include "support/recordingmessageservice.h"
#include "support/serverfixture.h"
#include "support/testsupport.h"
#include "wire/wirecodec.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace {

// One run of the client on the user's folder `home`.
struct Run : Hostile::WholeClient {
    Run(const QString& home, const QString& server)
        : WholeClient(server, home) {
        // The test server's own certificate is accepted, as the user does at the question.
        messages.setDefaultAnswer(MsgBox::Yes);
    }
    // Starts the program and logs in through its login window.
    bool logIn(const QString& user, const QString& password) {
        return WholeClient::logIn(
            user, password, [] {}, 15000);
    }
};

// Returns the paragraphs below the reminder line, one entry each. Non-breaking spaces become
// ordinary ones, so that callers can compare with plain text, and blank paragraphs are left out.
// Without the reminder in the document the list is empty.
QStringList shown(frmPM* window) {
    QStringList lines;
    const auto doc = window->findChild<ConversationView*>("brwMessage")->toDocument();
    bool after = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text().replace(QChar::Nbsp, QLatin1Char(' ')).trimmed();
        // The flag is tested before this paragraph can set it, so the reminder itself stays out of
        // the list.
        if (after && !text.isEmpty())
            lines << text;
        if (text.startsWith(QStringLiteral("Remember: You should never give out")))
            after = true;
    }
    return lines;
}

} // namespace

class TestHistoryEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesSurviveClosingAndRestarting() {
        ServerFixture server;
        QVERIFY2(server.start({"--add-user", "alice1:secret1", "--add-user", "bobby1:secret1"}),
                 qPrintable(server.lastError()));
        QTemporaryDir home;
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        // Declared outside the inner block, so the partner outlives the first client and is still
        // there when the second one starts.
        ScriptedClient alice;
        QVERIFY(alice.connectTo(server.port()));
        QVERIFY(alice.logIn(QStringLiteral("alice1"), QStringLiteral("secret1")));

        {
            // The block ends this run before the next one opens the same folder, so what the
            // second client shows can't come from the first one's memory.
            Run run(home.path(), host);
            QVERIFY2(run.logIn(QStringLiteral("bobby1"), QStringLiteral("secret1")),
                     qPrintable(run.messages.texts().join(QLatin1Char('\n'))));
            // In a message %% stands for a space, which is why the text checked later reads "Where
            // is the zeppelin?".
            alice.send(Command::PM(QStringLiteral("alice1"), QStringLiteral("bobby1"),
                                   QStringLiteral("Where%%is%%the%%zeppelin?"),
                                   QStringLiteral("Arial"), QStringLiteral("12"),
                                   QStringLiteral("B")));
            // The window opens only once the message has come through the server, so the test
            // waits for it before typing an answer.
            QVERIFY(waitUntil([&] { return run.client.pm().findPMWindow("alice1"); }, 10000));
            frmPM* window = run.client.pm().findPMWindow("alice1");
            QTest::keyClicks(window->findChild<SendBox*>("txtSendMsg"),
                             QStringLiteral("Over the hangar"));
            QTest::keyClick(window->findChild<SendBox*>("txtSendMsg"), Qt::Key_Return);
            // Alice having the bytes shows that the answer has left the client and passed the
            // server; only then is the window closed.
            QVERIFY(alice.waitForBytes("Over%%the%%hangar"));
            window->close();
        }

        Run again(home.path(), host);
        QVERIFY(again.logIn(QStringLiteral("bobby1"), QStringLiteral("secret1")));
        // No message is sent in this run, so the window is opened by name and its two lines must
        // come from what the first run kept.
        again.client.pm().OpenPMWindow(QStringLiteral("alice1"));
        frmPM* window = again.client.pm().findPMWindow("alice1");
        QVERIFY(window);
        const QStringList lines = shown(window);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QLatin1Char('[')) &&
                     lines[0].endsWith(QStringLiteral("alice1:  Where is the zeppelin?")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral("bobby1:  Over the hangar")),
                 qPrintable(lines[1]));
        // Kept with its font, size and style: shown as it was, only dimmed.
        const auto doc = window->findChild<ConversationView*>("brwMessage")->toDocument();
        // Starts as an empty format, whose weight is not bold, so the check below also fails when
        // no fragment holds the word.
        QTextCharFormat zeppelin;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            // A fragment is a run of characters with one format. The time and name before the text
            // may look different, so the format is taken from the fragment with the word.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().text().contains(QStringLiteral("zeppelin")))
                    zeppelin = it.fragment().charFormat();
            }
        }
        QCOMPARE(zeppelin.fontWeight(), int(QFont::Bold));
        QCOMPARE(zeppelin.foreground().color(), QColor(EarlierLines::DimColour));

        again.client.historyWindows().openHistory();
        frmHistory* history = again.client.windows().find<frmHistory>();
        QVERIFY(history);
        // The results are read right after the typing, with no wait, so the window has to search
        // while it handles the keys. The prefix "zep" fits the question alone.
        QTest::keyClicks(history->findChild<QLineEdit*>("txtSearch"), QStringLiteral("zep"));
        QCOMPARE(history->results().size(), 1);
        QCOMPARE(history->results()[0].sender, QStringLiteral("alice1"));
        QVERIFY(again.messages.warnings().isEmpty());
    }
};

QTEST_MAIN(TestHistoryEndToEnd)
#include "tst_history_e2e.moc"
