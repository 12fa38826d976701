#include "support/pmtestcontext.h"

#include "messaging/conversationview.h"
#include "messaging/pmrouting.h"

#include <QApplication>
#include <QtTest>

using namespace PMTest;

// "Draw my attention to new PMs" brings the window forward for an incoming line without taking
// the keyboard from the window the user is in, costs nothing while the window is active
// already, and happens once in a burst of lines; the "Receive IM" sound plays once in a burst
// too.
class TestPMForeground : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void windowInFrontIsLeftAlone();
    void onceInABurst();

private:
    void receive(int lines);
    QWidget* activateOther();

    std::unique_ptr<PMTestContext> m_t;
};

void TestPMForeground::init() {
    m_t = std::make_unique<PMTestContext>();
    m_t->settings().NewPM = 1;
    m_t->settings().ReceiveIMEnabled = 1;
}

void TestPMForeground::cleanup() {
    m_t.reset();
}

void TestPMForeground::receive(int lines) {
    for (int i = 0; i < lines; ++i)
        m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("line%%%1").arg(i),
                         QStringLiteral("Arial"), QStringLiteral("10"), QString());
}

QWidget* TestPMForeground::activateOther() {
    auto* other = m_t->extraWindows.isEmpty() ? new QWidget : m_t->extraWindows.first().data();
    if (m_t->extraWindows.isEmpty())
        m_t->extraWindows << other;
    other->show();
    other->activateWindow();
    return waitUntil([&] { return QApplication::activeWindow() == other; }) ? other : nullptr;
}

void TestPMForeground::windowInFrontIsLeftAlone() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    w->activateWindow();
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == w; }));
    receive(200);
    QCOMPARE(w->foregroundRequests(), 0);
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != w; }, 100));
    QCOMPARE(w->findChild<ConversationView*>("brwMessage")->lineCount(), 201);
}

void TestPMForeground::onceInABurst() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    QWidget* other = activateOther();
    QVERIFY(other);

    // The first line of the burst brings the window forward; the keyboard stays where it was.
    receive(100);
    QCOMPARE(w->foregroundRequests(), 1);
    QCOMPARE(m_t->sounds.played, QStringList{m_t->settings().ReceiveIM});
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != other; }, 200));

    // The user looks at the conversation and turns back while the lines keep coming: it is
    // not brought forward again in the same burst.
    w->activateWindow();
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == w; }));
    QVERIFY(activateOther());
    receive(100);
    QCOMPARE(w->foregroundRequests(), 1);
    QCOMPARE(m_t->sounds.played.size(), 1);
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != other; }, 200));

    // A line after a pause is a new burst.
    QTest::qWait(frmPM::ForegroundBurstGapMs + 100);
    receive(1);
    QCOMPARE(w->foregroundRequests(), 2);
    QCOMPARE(m_t->sounds.played.size(), 2);
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != other; }, 200));
}

QTEST_MAIN(TestPMForeground)
#include "tst_pmforeground.moc"
