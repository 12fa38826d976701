// The record of unread conversations on its own: counted once each, partners compared without
// regard to letter case, and a conversation that goes away without being read no longer
// counted.

#include "messaging/unreadconversations.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestUnreadRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsEachConversationOnce();
    void aDestroyedConversationIsRead();
};

void TestUnreadRegistry::countsEachConversationOnce() {
    UnreadConversations unread;
    QSignalSpy counts(&unread, &UnreadConversations::countChanged);
    QSignalSpy buddies(&unread, &UnreadConversations::buddyChanged);
    QObject alice;
    QObject room;

    unread.markUnread(&alice, QStringLiteral("Alice1"));
    unread.markUnread(&alice, QStringLiteral("Alice1"));
    unread.markUnread(&room, QString());
    QCOMPARE(unread.count(), 2);
    QCOMPARE(counts.size(), 2);
    QVERIFY(unread.isBuddyUnread(QStringLiteral("ALICE1")));
    QVERIFY(!unread.isBuddyUnread(QString()));
    // A room has no buddy to tell of.
    QCOMPARE(buddies.size(), 1);
    QCOMPARE(buddies.first(), (QVariantList{QStringLiteral("Alice1"), true}));

    unread.markRead(&alice);
    unread.markRead(&alice);
    QCOMPARE(unread.count(), 1);
    QVERIFY(!unread.isUnread(&alice));
    QVERIFY(!unread.isBuddyUnread(QStringLiteral("alice1")));
    QCOMPARE(buddies.size(), 2);
    QCOMPARE(buddies.last(), (QVariantList{QStringLiteral("Alice1"), false}));
    QCOMPARE(counts.last(), QVariantList{1});
}

void TestUnreadRegistry::aDestroyedConversationIsRead() {
    UnreadConversations unread;
    QSignalSpy buddies(&unread, &UnreadConversations::buddyChanged);
    auto window = std::make_unique<QObject>();
    unread.markUnread(window.get(), QStringLiteral("bobby1"));
    QCOMPARE(unread.count(), 1);
    window.reset();
    QCOMPARE(unread.count(), 0);
    QCOMPARE(buddies.last(), (QVariantList{QStringLiteral("bobby1"), false}));
}

QTEST_GUILESS_MAIN(TestUnreadRegistry)
#include "tst_unreadregistry.moc"
