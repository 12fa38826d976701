// What a desktop notification of an arrival shows and where it goes: the start of the chat
// text as plain text; the notification service when it answers, else the tray's balloon, else
// nothing; nothing with the setting off; a click after the client has gone opens nothing.

#include "desktop/arrivalnotifier.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Counts the calls and keeps the arguments of the latest one. It never runs the click callback
// itself; a test does that when it wants a click.
class RecordingService : public NotificationService {
public:
    bool isAvailable() override { return available; }
    void show(const QString& key_, const QString& summary_, const QString& body_,
              std::function<void()> clicked_) override {
        ++shown;
        key = key_;
        summary = summary_;
        body = body_;
        clicked = std::move(clicked_);
    }
    // Set by a test before the arrival, to choose whether this channel can be used.
    bool available = true;
    int shown = 0;
    QString key, summary, body;
    // Kept after show() has returned, so a test can deliver a click much later, even when the
    // notifier no longer exists.
    std::function<void()> clicked;
};

// The same recorder for the tray's side. A balloon gets no key, only a title and a text.
class RecordingBalloon : public TrayBalloon {
public:
    bool canShowBalloon() const override { return available; }
    void showBalloon(const QString& title_, const QString& text_,
                     std::function<void()> clicked_) override {
        ++shown;
        title = title_;
        text = text_;
        clicked = std::move(clicked_);
    }
    bool available = true;
    int shown = 0;
    QString title, text;
    std::function<void()> clicked;
};

} // namespace

class TestArrivalNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bodyIsTheStartOfThePlainText_data();
    void bodyIsTheStartOfThePlainText();
    void serviceThenBalloonThenNothing_data();
    void serviceThenBalloonThenNothing();
    void aClickAfterTheNotifierHasGoneOpensNothing();
};

void TestArrivalNotifier::bodyIsTheStartOfThePlainText_data() {
    QTest::addColumn<QString>("chatText");
    QTest::addColumn<QString>("body");
    const QString ellipsis(QChar(0x2026));
    // On the wire a space is written as two percent signs.
    QTest::newRow("spaces of the wire") << "see%%you%%at%%noon"
                                        << "see you at noon";
    // Three encoded spaces, a line break, and a tab followed by a space each shrink to one space,
    // and the space at the end is dropped.
    QTest::newRow("line breaks and runs of space") << "one\r\ntwo%%%%%%three\t four "
                                                   << "one two three four";
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the b after \x01 would become part of the escape.
    QTest::newRow("control characters") << QString("a\x01"
                                                   "b\x1b"
                                                   "c")
                                        << "a b c";
    // Tags and entities come through unchanged; they are neither removed nor decoded.
    QTest::newRow("markup is text") << "<i>x</i>&amp;"
                                    << "<i>x</i>&amp;";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("exactly the limit") << QString(ArrivalNotifier::MaxBodyLength, 'x')
                                       << QString(ArrivalNotifier::MaxBodyLength, 'x');
    // The limit counts the text alone. The ellipsis is added to it, so this result is one unit
    // longer than the limit.
    QTest::newRow("one over the limit") << QString(ArrivalNotifier::MaxBodyLength + 1, 'x')
                                        << QString(ArrivalNotifier::MaxBodyLength, 'x') + ellipsis;
    // A cut between the halves of a character outside the basic plane keeps it whole or out.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two UTF-16 units
    // One unit short of the limit, so the pair that follows has its first half inside the limit
    // and its second half outside. The expected result drops the whole character and puts the
    // ellipsis after the y's.
    const QString before(ArrivalNotifier::MaxBodyLength - 1, 'y');
    QTest::newRow("surrogate pair at the cut") << before + face + "tail" << before + ellipsis;
    // The input has 180 units. Forty repeats make 120 and end in a space; that space is trimmed
    // before the ellipsis, leaving 119 units of text.
    QTest::newRow("cut after a space")
        << QString("ab ").repeated(60) << QString("ab ").repeated(40).trimmed() + ellipsis;
}

void TestArrivalNotifier::bodyIsTheStartOfThePlainText() {
    QFETCH(QString, chatText);
    QFETCH(QString, body);
    QCOMPARE(ArrivalNotifier::bodyOf(chatText), body);
}

// In these rows at most one channel is used for an arrival, and the service goes before the
// balloon.
void TestArrivalNotifier::serviceThenBalloonThenNothing_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<int>("serviceShown");
    QTest::addColumn<int>("balloonShown");
    QTest::newRow("service") << true << true << true << 1 << 0;
    QTest::newRow("no service: balloon") << true << false << true << 0 << 1;
    QTest::newRow("neither") << true << false << false << 0 << 0;
    // Both channels are available here, so only the setting can be what keeps them quiet.
    QTest::newRow("setting off") << false << true << true << 0 << 0;
}

void TestArrivalNotifier::serviceThenBalloonThenNothing() {
    QFETCH(bool, enabled);
    QFETCH(bool, service);
    QFETCH(bool, tray);
    QFETCH(int, serviceShown);
    QFETCH(int, balloonShown);
    RecordingService popups;
    popups.available = service;
    RecordingBalloon balloon;
    balloon.available = tray;
    ArrivalNotifier notifier(popups, balloon, [&] { return enabled; });
    int opened = 0;
    // The text is passed in its wire form and expected as plain text below, while the key, line
    // break included, must arrive unchanged.
    notifier.arrived(QStringLiteral("pm\nALICE1"), QStringLiteral("alice1"),
                     QStringLiteral("hi%%there"), [&] { ++opened; });
    QCOMPARE(popups.shown, serviceShown);
    QCOMPARE(balloon.shown, balloonShown);
    // The callback is run only if this channel was used; calling an empty std::function would
    // throw.
    if (serviceShown) {
        QCOMPARE(popups.key, QStringLiteral("pm\nALICE1"));
        QCOMPARE(popups.summary, QStringLiteral("alice1"));
        QCOMPARE(popups.body, QStringLiteral("hi there"));
        popups.clicked();
    }
    if (balloonShown) {
        QCOMPARE(balloon.title, QStringLiteral("alice1"));
        QCOMPARE(balloon.text, QStringLiteral("hi there"));
        balloon.clicked();
    }
    // Each notification shown was clicked once, so the action must have run exactly that often,
    // and not at all in the rows where nothing was shown.
    QCOMPARE(opened, serviceShown + balloonShown);
}

void TestArrivalNotifier::aClickAfterTheNotifierHasGoneOpensNothing() {
    RecordingService popups;
    RecordingBalloon balloon;
    int opened = 0;
    // No setting function is given here. The check on popups.clicked below shows that the arrival
    // is announced all the same.
    auto notifier = std::make_unique<ArrivalNotifier>(popups, balloon, nullptr);
    notifier->arrived(QStringLiteral("k"), QStringLiteral("alice1"), QStringLiteral("hi"),
                      [&] { ++opened; });
    QVERIFY(popups.clicked);
    // The service still holds the callback when the notifier is destroyed, so the callback has to
    // notice that and leave the action alone.
    notifier.reset();
    popups.clicked();
    QCOMPARE(opened, 0);
}

// Both channels are recorders, so no window is needed and the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestArrivalNotifier)
#include "tst_arrivalnotifier.moc"
