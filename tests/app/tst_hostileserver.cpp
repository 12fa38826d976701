// A hostile IM server against the whole client (main window, login window and every part the
// program wires, offscreen, in this process): floods, giant and endless records, every byte
// value, records cut at every offset, presence and member storms, bursts while a modal box is
// open. After each case the client is still connected, still shows what it should, and has
// stayed within its memory bound with its event loop answering. Each case prints its figures:
//   hostile: <case>: <seconds> s, peak memory +<MiB> MiB, worst event-loop delay <ms> ms

#include "app/hostilepeer.h"
#include "app/wholeclient.h"

#include "conference/frmconf.h"
#include "wire/wirecodec.h"

#include <QAbstractItemModel>
#include <QTreeView>
#include <QtTest>

using namespace Hostile;

namespace {

// The resident memory a case may add at its peak. The client holds at most the socket's read
// limit and one record's size limit of unhandled data; the rest is what the windows show.
constexpr double MemoryBoundMiB = 64;
// The longest the event loop may go without answering during a case: ten times the usual
// worst, to leave room for a loaded CI machine.
constexpr double DelayBoundMs = 300;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine and runs code several times slower: the
// figures are printed, the bounds not enforced.
constexpr bool EnforceBounds = false;
#else
constexpr bool EnforceBounds = true;
#endif

// A change of memory with its sign: "+7.5", "-0.7".
QString signedMiB(double mib) {
    return (mib < 0 ? QString() : QStringLiteral("+")) + QString::number(mib, 'f', 1);
}

QByteArray record(const char* code, const QList<QByteArray>& fields = {}) {
    QByteArray bytes = " ## ";
    bytes += code;
    for (const QByteArray& field : fields)
        bytes += " /$/ " + field;
    return bytes;
}

QByteArray pm(const QByteArray& from, const QByteArray& chatText) {
    return record("+PM", {from, chatText, "Arial", "10", "B"});
}

// A flood made of one repeated piece, `count` times, then `tail`.
HostilePeer::Source repeated(const QByteArray& piece, qint64 count, const QByteArray& tail) {
    constexpr qint64 PerChunk = 64 * 1024;
    const qint64 perChunk = qMax<qint64>(1, PerChunk / qMax<qsizetype>(1, piece.size()));
    const QByteArray chunk = piece.repeated(perChunk);
    auto left = std::make_shared<qint64>(count);
    auto tailSent = std::make_shared<bool>(false);
    return [=]() -> QByteArray {
        if (*left >= perChunk) {
            *left -= perChunk;
            return chunk;
        }
        if (*left > 0) {
            const QByteArray last = piece.repeated(*left);
            *left = 0;
            return last;
        }
        if (!*tailSent) {
            *tailSent = true;
            return tail;
        }
        return {};
    };
}

// A flood of prepared bytes, 64 KiB at a time.
HostilePeer::Source chunked(const QByteArray& all) {
    auto at = std::make_shared<qsizetype>(0);
    return [all, at]() -> QByteArray {
        const QByteArray piece = all.mid(*at, 64 * 1024);
        *at += piece.size();
        return piece;
    };
}

} // namespace

class TestHostileServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void aFiftyMiBRecord();
    void aMillionTinyRecords();
    void aNeverEndingRecord();
    void everyByteValue();
    void recordsCutAtEveryOffset();
    void oneHundredThousandLogOnsForOneName();
    void aRoomOfTenThousandMembers();
    void aBurstWhileAModalBoxIsOpen();

private:
    bool stillWell();
    // Starts the measurement of a case; finish() prints its figures and checks the bounds.
    void begin();
    bool finish(const char* name);
    // Waits until the flood has been written and the client has handled every record.
    bool drained(int timeoutMs = 60000);

    std::unique_ptr<HostilePeer> m_peer;
    std::unique_ptr<WholeClient> m_client;
    LoopProbe m_probe;
    QStringList m_figures;
};

// The offscreen platform says for every window raised that it cannot raise windows; a flood
// of messages raises its window thousands of times, and those lines would use up the test
// log's warning limit before the figures are printed.
namespace {
QtMessageHandler previousHandler = nullptr;

void dropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.startsWith(u"This plugin does not support"))
        return;
    previousHandler(type, context, text);
}
} // namespace

void TestHostileServer::initTestCase() {
    previousHandler = qInstallMessageHandler(dropOffscreenNotices);
}

void TestHostileServer::init() {
    m_peer = std::make_unique<HostilePeer>();
    m_client = std::make_unique<WholeClient>(m_peer->hostText());
    const bool loggedIn = m_client->logIn("alice1", "secret1", [this] {
        if (!waitUntil([this] { return m_peer->received().contains(" ## cmdLI /:/ alice1"); }))
            return;
        m_peer->send(record("+LI", {"Login=True"}) + record("+SO", {"", "10", "True"}) +
                     record("+BL", {Wire::toWire(BuildBuddyList({{false, "bobby1"}}))}) +
                     record("+OM", {""}) + pm("bobby1", "hello"));
    });
    QVERIFY(loggedIn);
    // Bobby's conversation is open before a case starts: its creation is no part of a case.
    QVERIFY(waitUntil([this] { return m_client->conversationText("bobby1").contains("hello"); }));
    QVERIFY(m_client->model().hasNodeNamed("bobby1"));
    QVERIFY(waitUntil([this] { return !m_client->dispatcher.isBusy(); }));
}

void TestHostileServer::cleanup() {
    m_client.reset();
    m_peer.reset();
}

void TestHostileServer::cleanupTestCase() {
    for (const QString& line : std::as_const(m_figures))
        qInfo().noquote() << line;
}

bool TestHostileServer::stillWell() {
    return m_client->session.isConnected() && m_client->session.CurrentUser() == "alice1" &&
           m_client->mainWindow && m_client->mainWindow->connectionStatus().contains("alice1");
}

void TestHostileServer::begin() {
    m_client->messages.clear();
    m_probe.start();
}

bool TestHostileServer::finish(const char* name) {
    m_probe.stop();
    const QString line =
        QStringLiteral("hostile: %1: %2 s, peak memory %3 MiB (%4 MiB at the end), worst "
                       "event-loop delay %5 ms")
            .arg(QLatin1String(name))
            .arg(m_probe.seconds(), 0, 'f', 2)
            .arg(signedMiB(m_probe.peakGrowthMiB()))
            .arg(signedMiB(m_probe.endGrowthMiB()))
            .arg(m_probe.worstDelayMs(), 0, 'f', 1);
    m_figures << line;
    qInfo().noquote() << line;
    if (!EnforceBounds)
        return true;
    if (m_probe.peakGrowthMiB() > MemoryBoundMiB) {
        qWarning("memory grew by %.1f MiB, more than the bound of %.0f MiB",
                 m_probe.peakGrowthMiB(), MemoryBoundMiB);
        return false;
    }
    if (m_probe.worstDelayMs() > DelayBoundMs) {
        qWarning("the event loop did not answer for %.1f ms, more than %.0f ms",
                 m_probe.worstDelayMs(), DelayBoundMs);
        return false;
    }
    return true;
}

bool TestHostileServer::drained(int timeoutMs) {
    return waitUntil(
        [this] {
            return !m_peer->streaming() && !m_client->dispatcher.isBusy() &&
                   m_client->session.socket().bytesAvailable() == 0;
        },
        timeoutMs);
}

void TestHostileServer::aFiftyMiBRecord() {
    begin();
    const QByteArray head = " ## +PM /$/ bobby1 /$/ ";
    m_peer->send(head);
    m_peer->stream(repeated(QByteArray("xxxxxxx%%"), (50 << 20) / 9,
                            " /$/ Arial /$/ 10 /$/ B" + pm("bobby1", "after%%the%%flood")));
    QVERIFY(waitUntil(
        [this] { return m_client->conversationText("bobby1").contains("after the flood"); },
        60000));
    QVERIFY(drained());
    QVERIFY(finish("a 50 MiB record"));
    QVERIFY(m_peer->streamed() >= 50 << 20);

    // Reported once, shown nowhere.
    const QStringList reports = m_client->reports();
    QVERIFY2(reports.size() == 1, qPrintable(reports.join(" | ")));
    QVERIFY2(reports.first().contains("passed the limit"), qPrintable(reports.first()));
    QVERIFY(!m_client->conversationText("bobby1").contains("xxxxxxx"));
    QVERIFY(stillWell());
}

void TestHostileServer::aMillionTinyRecords() {
    begin();
    // A million records of 13 to 26 bytes: presence flapping of a user, server options, a
    // file answer that needs no box; then a line that proves the end came.
    const QByteArray four = record("+LOn", {"carol1"}) + record("+SO", {"", "10", "True"}) +
                            record("+LOff", {"carol1"}) + record("+FA", {"SF", "", ""});
    m_peer->stream(repeated(four, 250000, pm("bobby1", "still%%here")));
    QVERIFY(waitUntil(
        [this] { return m_client->conversationText("bobby1").contains("still here"); }, 120000));
    QVERIFY(drained());
    QVERIFY(finish("a million tiny records"));

    QCOMPARE(m_client->model().indexesNamed("carol1").size(), 1);
    QVERIFY(!BuddyTreeModel::isOnline(m_client->model().indexesNamed("carol1").value(0)));
    QVERIFY2(m_client->reports().isEmpty(), qPrintable(m_client->reports().join(" | ")));
    QVERIFY(stillWell());
}

void TestHostileServer::aNeverEndingRecord() {
    begin();
    // A record that never ends, for as long as the client keeps reading: 200 MiB.
    m_peer->send(" ## +PM /$/ bobby1 /$/ ");
    m_peer->stream(repeated(QByteArray(4096, 'y'), (200 << 20) / 4096, QByteArray()));
    QVERIFY(waitUntil([this] { return !m_peer->streaming(); }, 120000));
    QVERIFY(m_client->session.isConnected());
    // Then the server speaks sense again.
    m_peer->send(pm("bobby1", "back%%to%%normal"));
    QVERIFY(waitUntil(
        [this] { return m_client->conversationText("bobby1").contains("back to normal"); }));
    QVERIFY(drained());
    QVERIFY(finish("a never-ending record (200 MiB)"));

    const QStringList reports = m_client->reports();
    QVERIFY2(reports.size() == 1, qPrintable(reports.join(" | ")));
    QVERIFY2(reports.first().contains("passed the limit"), qPrintable(reports.first()));
    QVERIFY(!m_client->conversationText("bobby1").contains("yyyy"));
    QVERIFY(stillWell());
}

void TestHostileServer::everyByteValue() {
    begin();
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    QByteArray printable; // what a line can show as it is
    for (int b = 0x21; b < 0x7f; ++b)
        printable += char(b);
    QByteArray high;
    for (int b = 0xa1; b < 0x100; ++b)
        high += char(b);

    // Every byte value in every place a record has: codes, names, texts, lists, the offline
    // messages that go into the database.
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        const QByteArray one(1, char(b));
        bytes += record(one.constData(), {one, all});
        bytes += record("+LOn", {"n" + one});
        bytes += record("+PM", {"bobby1", one + all, one, one, one});
    }
    bytes += record("+BL", {all + " %/ n :%: " + all});
    bytes += record("+OM", {" :%: " + all + " :/ " + all + " :/ " + all});
    bytes += record("+SU", {all});
    bytes += record("+CDet", {all});
    bytes += record("+CI", {all, all, all});
    bytes += all + all;
    bytes += pm("bobby1", printable) + pm("bobby1", high) + pm("bobby1", "\x80%%end");
    m_peer->send(bytes);
    QVERIFY(waitUntil([this] {
        return m_client->conversationText("bobby1").contains(QString(QChar(0x20ac)) + " end");
    }));
    QVERIFY(drained());
    QVERIFY(finish("every byte value"));

    // Markup characters are shown as text, every Windows-1252 character as itself.
    const QString shown = m_client->conversationText("bobby1");
    QVERIFY2(shown.contains(Wire::fromWire(printable)), qPrintable(shown.right(400)));
    QVERIFY(shown.contains(Wire::fromWire(high)));
    QVERIFY(stillWell());
}

void TestHostileServer::recordsCutAtEveryOffset() {
    // One stretch of records, sent again and again, each time cut in two at the next offset:
    // the second part goes out as soon as the client has read the first.
    const auto stretch = [](int n) {
        const QByteArray tag = QByteArray::number(n).rightJustified(3, '0');
        return record("+LOn", {"bobby1"}) + pm("bobby1", "cut%%" + tag) +
               record("+SO", {"", "10", "True"}) + record("+LOff", {"bobby1"}) +
               record("+BL", {Wire::toWire(BuildBuddyList(
                                 {{false, "bobby1"}, {true, "dave" + QString::fromLatin1(tag)}}))});
    };
    const int length = int(stretch(0).size());
    begin();
    QTcpSocket& socket = m_client->session.socket();
    int offset = 1;
    QByteArray second;
    int pieces = 0;
    const auto next = [&] {
        if (!second.isEmpty()) {
            m_peer->send(second);
            second.clear();
            return;
        }
        if (offset >= length)
            return;
        const QByteArray whole = stretch(offset);
        second = whole.mid(offset);
        m_peer->send(whole.left(offset));
        ++offset;
    };
    const QMetaObject::Connection reading = connect(&socket, &QTcpSocket::readyRead, this, [&] {
        ++pieces;
        next();
    });
    next();
    // Every part arrives as an arrival of its own.
    QVERIFY(waitUntil([&] { return pieces >= 2 * (length - 1); }, 60000));
    disconnect(reading);
    m_peer->send(" ## ");
    QVERIFY(waitUntil([&] {
        return m_client->model().hasNodeNamed("dave" +
                                              QString::number(length - 1).rightJustified(3, '0'));
    }));
    QVERIFY(drained());
    QVERIFY(finish("records cut at every offset"));
    QCOMPARE(pieces, 2 * (length - 1));

    // Every line once, in order; the last buddy list stands; nothing was reported.
    const QString shown = m_client->conversationText("bobby1");
    qsizetype from = 0;
    for (int n = 1; n < length; ++n) {
        const QString line = "cut " + QString::number(n).rightJustified(3, '0');
        const qsizetype at = shown.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(line));
        QCOMPARE(shown.count(line), 1);
        from = at + line.size();
    }
    QCOMPARE(m_client->model().buddyCount(), 2);
    QVERIFY2(m_client->reports().isEmpty(), qPrintable(m_client->reports().join(" | ")));
    QVERIFY(stillWell());
}

void TestHostileServer::oneHundredThousandLogOnsForOneName() {
    begin();
    m_peer->stream(repeated(record("+LOn", {"carol1"}), 100000, record("+LOn", {"last1"})));
    QVERIFY(waitUntil([this] { return m_client->model().hasNodeNamed("last1"); }, 60000));
    QVERIFY(drained());
    QVERIFY(finish("100,000 +LOn for one name"));

    BuddyTreeModel& model = m_client->model();
    QCOMPARE(model.indexesNamed("carol1").size(), 1);
    QVERIFY(BuddyTreeModel::isOnline(model.indexesNamed("carol1").value(0)));
    QCOMPARE(model.rowCount(model.groupIndex(true)), 2);
    QCOMPARE(model.indexesNamed("bobby1").size(), 1);
    QVERIFY2(m_client->reports().isEmpty(), qPrintable(m_client->reports().join(" | ")));
    QVERIFY(stillWell());
}

void TestHostileServer::aRoomOfTenThousandMembers() {
    m_client->conference.OpenRoom("hostile");
    QVERIFY(waitUntil([this] { return m_peer->received().contains(" ## cmdCO /:/ alice1"); }));
    auto* room = m_client->windows.find<frmConf>();
    QVERIFY(room);
    auto* members = room->findChild<QTreeView*>("tvUsers");
    QVERIFY(members);

    begin();
    QByteArray list;
    for (int i = 0; i < 10000; ++i)
        list += " :/ member" + QByteArray::number(i);
    m_peer->send(record("+CDet", {list}) + record("+CO", {"latecomer"}));
    QVERIFY(waitUntil(
        [&] {
            const QAbstractItemModel* model = members->model();
            return model && model->rowCount() >= 10001;
        },
        60000));
    QVERIFY(drained());
    QVERIFY(finish("+CDet with 10,000 members"));

    QCOMPARE(members->model()->rowCount(), 10001);
    QVERIFY(room->windowTitle().contains("hostile"));
    QVERIFY2(m_client->reports().isEmpty(), qPrintable(m_client->reports().join(" | ")));
    QVERIFY(stillWell());
}

void TestHostileServer::aBurstWhileAModalBoxIsOpen() {
    // Two thousand lines and presence changes, and between them large file answers that need
    // no box: more than the client reads ahead, so its read stops in the middle of a record.
    constexpr int Lines = 2000;
    QByteArray burst;
    for (int i = 0; i < Lines; ++i) {
        burst += pm("bobby1", "line%%" + QByteArray::number(i) + "%%" + QByteArray(40, 'w'));
        burst += record(i % 2 ? "+LOff" : "+LOn", {"bobby1"});
        burst += record("+FA", {"SF", QByteArray(12000, 'f'), "x"});
    }
    burst += record("+LOn", {"last1"});
    QVERIFY(burst.size() > Session::ReadAheadLimit);

    // The burst comes while the box of a notice is open, in the box's own event loop, and the
    // box stays open longer than a held tail may wait for its rest (the user is away).
    int opened = 0;
    bool readAhead = false;
    bool heldBackByTcp = false;
    bool nothingHandled = false;
    m_client->messages.setWhileShown([&](const RecordingMessageService::Call&) {
        if (++opened > 1)
            return;
        m_peer->stream(chunked(burst));
        // The client reads ahead up to its limit, then leaves the rest to TCP.
        readAhead = waitUntil(
            [this] { return m_client->dispatcher.pendingBytes() >= Session::ReadAheadLimit; });
        heldBackByTcp = m_peer->streaming();
        QElapsedTimer away;
        away.start();
        waitUntil([&] { return away.elapsed() > RecordStream::MaxTailWaitMs + 500; },
                  RecordStream::MaxTailWaitMs + 5000);
        nothingHandled = !m_client->conversationText("bobby1").contains("line 0 ") &&
                         !m_client->model().hasNodeNamed("last1");
    });
    begin();
    m_peer->send(record("+UNV", {"ghost1"}));
    QVERIFY(waitUntil([&] { return m_client->model().hasNodeNamed("last1"); }, 60000));
    QVERIFY(drained());
    QVERIFY(finish("a burst while a modal box is open (11 s)"));
    QVERIFY2(opened == 1, qPrintable(m_client->messages.texts().join(" | ")));
    QVERIFY(readAhead);
    QVERIFY(heldBackByTcp);
    QVERIFY(nothingHandled);

    // All of it, in order, after the box: not one record cut or dropped.
    const QString shown = m_client->conversationText("bobby1");
    qsizetype from = 0;
    for (int i = 0; i < Lines; ++i) {
        const QString line = QStringLiteral("line %1 ").arg(i);
        const qsizetype at = shown.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable(line));
        from = at + line.size();
    }
    QCOMPARE(shown.count(" Logged In ("), Lines / 2);
    QCOMPARE(shown.count(" Logged Out ("), Lines / 2);
    QVERIFY(!BuddyTreeModel::isOnline(m_client->model().indexesNamed("bobby1").value(0)));
    QVERIFY(stillWell());
}

QTEST_MAIN(TestHostileServer)
#include "tst_hostileserver.moc"
