/*
 * Sends "+OM" records as wire bytes through a fixture's dispatcher and checks what comes of them:
 * rows in the database file, the list in the offline messages window, and the reported errors. A
 * test joins entries into one field, wraps it as a record and dispatches it, then reads the rows
 * back through a second store and looks the window up among the fixture's windows. The current
 * user of the session decides whose rows are stored and listed, so it has to be set before a
 * record arrives. Tests that change user clear the session first and then replay a login burst.
 */
#include "messaging/conversationview.h"
#include "offline/frmofflinemessages.h"
#include "offline/offlinemessages.h"
#include "offline/offlinemessagestore.h"
#include "support/clienttestfixture.h"
#include "support/recordinglistener.h"
#include "wire/wirecodec.h"

#include <QFile>
#include <QTreeWidget>
#include <QtTest>

namespace {

const QString User = QStringLiteral("alice1");

// The wire bytes of a "+OM" record with this field 1.
QByteArray omRecord(const QString& field) {
    return Wire::toWire(Wire::buildRecord(u"+OM", {field}));
}

// The separator stands in front of the entry, so calls can be joined with + into one field, and
// the first entry needs no special case.
QString entry(const QString& text, const QString& sender, const QString& time) {
    return Wire::ListEntrySeparator + text + Wire::PartSeparator + sender + Wire::PartSeparator +
           time;
}

// A decoded wire byte between two letters, so that no byte value can form a separator.
QString byteBetween(char before, int byte, char after) {
    // The array is given its length, so byte 0 makes a string of one character too and not an
    // empty one.
    return QLatin1Char(before) + Wire::fromWire(QByteArray(1, char(byte))) + QLatin1Char(after);
}

} // namespace

class TestHandleOM : public QObject {
    Q_OBJECT

private:
    // Declared before `f`, so it is destroyed after the fixture whose dispatcher it is added to.
    RecordingListener m_login;
    std::unique_ptr<ClientTestFixture> f;

    // Opens a store of its own on the database file for each call, so the tests compare what was
    // really written and not what a window holds.
    QList<StoredMessage> stored(const QString& touser = User) {
        OfflineMessageStore db(f->paths.databaseFile());
        return db.selectMessages(touser);
    }
    frmOfflineMessages* window() { return f->windows.find<frmOfflineMessages>(); }
    // A login as the server answers it: "+LI" (whose handler sets `CurrentUser`, as the login
    // window does), then the login's other records in the same burst.
    void logInWithRecords(const QString& user, const QByteArray& records) {
        m_login.onRecord = [this, user](const HeardRecord& record) {
            // The dispatcher reports "+LI" under the name CheckLogin. The name is tested first, so
            // `fields.at(0)` is not reached for other records, which may have no fields.
            if (record.name == u"CheckLogin" && record.fields.at(0) == QLatin1String("Login=True"))
                f->session.setCurrentUser(user);
        };
        f->dispatcher.addListener(m_login);
        // A record that does nothing ends the burst, so that the one before it is whole.
        const QByteArray end = Wire::toWire(Wire::buildRecord(u"+FR", {"a", "b", "c", "d"}));
        // "+LI" comes first in the bytes, so the user is set before a "+OM" behind it is handled.
        // A failing QVERIFY returns from this helper only; the calling test is marked failed but
        // runs on.
        QVERIFY(
            f->dispatch(Wire::toWire(Wire::buildRecord(u"+LI", {"Login=True"})) + records + end));
    }
    static QTreeWidget* list(QWidget* w) { return w->findChild<QTreeWidget*>("lvMessages"); }

private Q_SLOTS:
    // QtTest calls this before each test function and again for each data row. The row counts
    // below rely on every run starting with an empty database.
    void init() {
        f = std::make_unique<ClientTestFixture>();
        f->session.setCurrentUser(User);
        f->dispatcher.addListener(f->offline);
    }
    void cleanup() { f.reset(); }

    void storesThenOpens_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("messages"); // stored, in order
        QTest::newRow("one message")
            << entry("Hello%%there", "bob22", "2024-01-02 10:00:00") << QStringList{"Hello%%there"};
        QTest::newRow("three in order")
            << entry("one", "bob22", "t1") + entry("two", "carl3", "t2") +
                   entry("three", "dave4", "t3")
            << QStringList{"one", "two", "three"};
        QTest::newRow("text before the first separator is lost")
            << "lost :/ x :/ y" + entry("kept", "bob22", "t1") << QStringList{"kept"};
        QTest::newRow("no separator: nothing stored, the window opens")
            << "just some text" << QStringList{};
        QTest::newRow("empty field") << "" << QStringList{};
        // The time argument brings separators of its own, so this entry has five parts: text,
        // sender, "t1", "extra" and "more". It must still give one row.
        QTest::newRow("further parts ignored")
            << entry("text", "bob22", "t1 :/ extra :/ more") << QStringList{"text"};
    }
    void storesThenOpens() {
        QFETCH(QString, field);
        QFETCH(QStringList, messages);
        QVERIFY(f->dispatch(omRecord(field)));
        QCOMPARE(f->reports(), QStringList());
        QStringList texts;
        for (const StoredMessage& row : stored()) {
            texts << row.message;
            QCOMPARE(row.touser, User);
            // Opening the window shows the first message, which marks that row "0"; the others
            // stay "1". Three messages give "0", "1", "1". With no rows the loop body is skipped,
            // so `first()` is not called on an empty list.
            QCOMPARE(row.read, row.index == stored().first().index ? QString("0") : QString("1"));
        }
        QCOMPARE(texts, messages);
        frmOfflineMessages* w = window();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(list(w)->topLevelItemCount(), messages.size());
    }

    void openWindowIsBroughtUpUnchanged() {
        QVERIFY(f->dispatch(omRecord(entry("first", "bob22", "t1"))));
        frmOfflineMessages* w = window();
        QVERIFY(w);
        QVERIFY(f->dispatch(omRecord(entry("second", "carl3", "t2"))));
        QCOMPARE(window(), w);
        // Stored, but the open list is not reloaded: the new row appears at the next opening.
        QCOMPARE(stored().size(), 2);
        QCOMPARE(list(w)->topLevelItemCount(), 1);
        w->close();
        QVERIFY(f->dispatch(omRecord(entry("third", "dave4", "t3"))));
        // The window is looked up again, because `w` may no longer be valid after the close.
        QVERIFY(window());
        QCOMPARE(list(window())->topLevelItemCount(), 3);
    }

    void anotherUsersWindowIsNotShown() {
        QVERIFY(f->dispatch(omRecord(entry("for%%alice", "bob22", "t1"))));
        frmOfflineMessages* w = window();
        QVERIFY(w);
        QCOMPARE(w->listedUser(), User);

        // alice1 logs out, carl33 logs in and gets messages of his own: the open window
        // lists his, not hers.
        f->session.clearState();
        logInWithRecords("carl33", omRecord(entry("for%%carl", "bob22", "t2")));
        QCOMPARE(window(), w);
        QCOMPARE(w->listedUser(), QStringLiteral("carl33"));
        // The database now holds a row for each of the two users, so a count of 1 shows that the
        // list is filtered by user.
        QCOMPARE(list(w)->topLevelItemCount(), 1);
        QCOMPARE(list(w)->topLevelItem(0)->text(2), QStringLiteral("for carl"));

        // The same when the window is brought up another way (the menu, a click on it).
        f->session.setCurrentUser(QStringLiteral("ALICE1"));
        // The name is now in capitals while the row was stored for "alice1": the rows must be
        // found whatever the case. `sendEvent` delivers at once, so the list can be checked right
        // after it.
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w, &activate);
        QCOMPARE(list(w)->topLevelItemCount(), 1);
        QCOMPARE(list(w)->topLevelItem(0)->text(2), QStringLiteral("for alice"));
        QCOMPARE(f->reports(), QStringList());
    }

    void followsTheUserAcrossLogOutAndLogIn_data() {
        QTest::addColumn<QString>("nextUser");
        QTest::addColumn<bool>("withOfflineMessages"); // the login's burst carries a "+OM"
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("another user, messages waiting")
            << "carl33" << true << QStringList{"older for carl", "new for carl"};
        QTest::newRow("another user, nothing waiting")
            << "carl33" << false << QStringList{"older for carl"};
        QTest::newRow("the same user again") << "ALICE1" << false << QStringList{"for alice"};
    }

    void followsTheUserAcrossLogOutAndLogIn() {
        QFETCH(QString, nextUser);
        QFETCH(bool, withOfflineMessages);
        QFETCH(QStringList, listed);
        {
            // The inner block closes this store before the record is dispatched. The row is there
            // before carl33 ever logs in, so it must be listed ahead of the one that his login
            // brings.
            OfflineMessageStore db(f->paths.databaseFile());
            db.insertMessage("older%%for%%carl", "dave4", "t0", "carl33");
        }
        QVERIFY(f->dispatch(omRecord(entry("for%%alice", "bob22", "t1"))));
        frmOfflineMessages* w = window();
        QVERIFY(w);
        QCOMPARE(list(w)->topLevelItemCount(), 1);

        // The connection closes: at once the window shows nobody's messages.
        f->session.clearState();
        QCOMPARE(list(w)->topLevelItemCount(), 0);
        QVERIFY(w->listedUser().isEmpty());
        QVERIFY(!w->findChild<QWidget*>("cmdReply")->isEnabled());
        QVERIFY(!w->findChild<QWidget*>("cmdDelete")->isEnabled());

        // The next login completes: the window lists that user's messages, nobody else's,
        // without being brought up.
        logInWithRecords(nextUser, withOfflineMessages
                                       ? omRecord(entry("new%%for%%carl", "erin5", "t2"))
                                       : QByteArray());
        QCOMPARE(window(), w);
        QCOMPARE(w->listedUser(), nextUser);
        QStringList shown;
        for (int i = 0; i < list(w)->topLevelItemCount(); ++i)
            shown << list(w)->topLevelItem(i)->text(2);
        QCOMPARE(shown, listed);
        QCOMPARE(f->reports(), QStringList());
    }

    // The field has four pieces and the third has no parts. The two before it stay stored, the
    // error ends the work there, so "after" is not stored and the window does not open.
    void badPieceKeepsTheRowsBeforeIt() {
        QVERIFY(f->dispatch(omRecord(entry("one", "bob22", "t1") + entry("two", "carl3", "t2") +
                                     Wire::ListEntrySeparator + "no parts here" +
                                     entry("after", "dave4", "t4"))));
        QCOMPARE(f->reports(),
                 QStringList{"Error #9 was generated by Parloq\r\n\r\nSubscript out of range"});
        QCOMPARE(stored().size(), 2);
        QCOMPARE(stored()[1].message, QStringLiteral("two"));
        QVERIFY(!window());
    }

    void databaseThatIsNotADatabase() {
        QFile file(f->paths.databaseFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 28 bytes repeated 300 times make 8400 bytes that do not start with an SQLite header, so
        // the store fails on the content and not on a missing file.
        file.write(QByteArray("not the pages of a database ").repeated(300));
        file.close();
        QVERIFY(f->dispatch(omRecord(entry("one", "bob22", "t1"))));
        QCOMPARE(f->reports().size(), 1);
        // Only the number and the source of the error are compared, which leaves the wording after
        // them free.
        QVERIFY2(f->reports()[0].startsWith("Error #3146 was generated by SQLite\r\n\r\n"),
                 qPrintable(f->reports()[0]));
        QVERIFY(!window());
    }

    // Ten thousand messages in one record, with apostrophes, quotes, SQL text, "%%" and every
    // byte value in texts and names: stored and listed exactly.
    void bigRecordStoredAndShownExactly() {
        constexpr int Count = 10000;
        QString field;
        QList<QStringList> expected; // time, sender, message as listed
        QStringList texts;
        for (int i = 0; i < Count; ++i) {
            // `arg` fills in %1 and leaves each "%%" as it is. Message 3 becomes m3%%it's%%"q",
            // then byte 3 between x and y, then the SQL text. As i runs past 255, each byte value
            // occurs in some text.
            QString text =
                QStringLiteral("m%1%%it's%%\"q\"").arg(i) + byteBetween('x', i % 256, 'y');
            if (i % 10 == 3)
                text += QStringLiteral("');%%DROP%%TABLE%%messages;--");
            // 7 is odd, so i * 7 + 3 also runs through all 256 byte values, in another order than
            // the texts: message 0 has byte 3 here, message 1 has byte 10.
            const QString sender = QStringLiteral("o'b") +
                                   byteBetween('s', (i * 7 + 3) % 256, 't') +
                                   QStringLiteral("%%\"n\"");
            // Not padded and not unique: message 3725 gets "10:2:5", and message 3600 the same
            // time as message 0. The order checked below therefore cannot come from sorting by
            // time.
            const QString time = QStringLiteral("2024-01-02 10:%1:%2").arg(i / 60 % 60).arg(i % 60);
            field += entry(text, sender, time);
            // Only the message has its "%%" turned into spaces for the list; the sender is
            // expected there as it was sent.
            expected.append({time, sender, SpacesFromChatText(text)});
            texts << text;
        }
        const QByteArray record = omRecord(field);
        // The limit is 1048576 bytes, which leaves about 104 bytes for each message. Longer texts
        // or a higher Count can go past it.
        QVERIFY2(record.size() < (1 << 20), "the record must pass the client's record limit");
        QVERIFY(f->dispatch(record, 60000));
        QCOMPARE(f->reports(), QStringList());

        const QList<StoredMessage> rows = stored();
        QCOMPARE(rows.size(), Count);
        for (int i = 0; i < Count; ++i) {
            QCOMPARE(rows[i].message, texts[i]);
            QCOMPARE(rows[i].fromwho, expected[i][1]);
            QCOMPARE(rows[i].senttime, expected[i][0]);
        }

        frmOfflineMessages* w = window();
        QVERIFY(w);
        QTreeWidget* lv = list(w);
        QCOMPARE(lv->topLevelItemCount(), Count);
        for (int i = 0; i < Count; ++i) {
            const QTreeWidgetItem* item = lv->topLevelItem(i);
            QCOMPARE((QStringList{item->text(0), item->text(1), item->text(2)}), expected[i]);
            // Bold marks the unread rows: all but the first, which the window shows on opening.
            QCOMPARE(item->font(0).bold(), i != 0);
        }
        // The first one is shown: its sender and its words.
        const QString preview = w->findChild<ConversationView*>("brwMessage")->plainText();
        QVERIFY2(preview.contains(expected[0][1] + QLatin1Char(':')), qPrintable(preview));
        // The expected text stops at "x" because the next character of message 0 is byte 0.
        QVERIFY2(preview.contains(QStringLiteral("m0 it's \"q\"x")), qPrintable(preview));
    }
};

QTEST_MAIN(TestHandleOM)
#include "tst_handleom.moc"
