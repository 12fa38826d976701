// Routes every server record to its handler, in slices on the user-interface thread.

#include "protocol/dispatcher.h"

#include "protocol/appconstants.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "wire/failure.h"

#include <QScopeGuard>
#include <QVarLengthArray>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace {

// Only so much of a report goes to the log.
QString forLog(const QString& text) {
    constexpr qsizetype Max = 200;
    QString line = text.left(Max);
    line.replace(App::CrLf, QStringLiteral(" / "));
    if (text.size() > Max)
        line += QStringLiteral("...");
    return line;
}

} // namespace

// The listeners as they are when the record comes: one added while the record is announced
// (a listener's box runs a nested event loop) hears the next record, one removed meanwhile
// hears no more, and nothing is called once the dispatcher itself has gone.
template <class... Parameters, class... Fields>
void Dispatcher::announce(void (ServerRecordListener::*record)(Parameters...),
                          const Fields&... fields) {
    const QVarLengthArray<ServerRecordListener*, 8> listeners(m_listeners.begin(),
                                                              m_listeners.end());
    const QPointer<Dispatcher> alive(this);
    for (ServerRecordListener* listener : listeners) {
        if (!alive)
            return;
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            continue;
        (listener->*record)(fields...);
    }
}

// ---- The dispatch table -------------------------------------------------------------------

struct Dispatcher::Route {
    QByteArrayView code;
    int fields;        // the code included
    bool extendedOnly; // a record of the extended protocol only
    void (*handle)(Dispatcher& dispatcher, const ServerMessage& record);
};

const Dispatcher::Route* Dispatcher::findRoute(QByteArrayView code) {
    // In the table's order; a code matches only when it is exactly the same, letter case
    // included. Each handler gathers its fields first, in order: a missing one fails the
    // record before the handler runs.
    static const Route routes[] = {
        {"+LI", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText result = d.text(m, 1);
             d.announce(&ServerRecordListener::CheckLogin, result);
         }},
        {"+RU", 3, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText result = d.text(m, 1);
             const FieldText url = d.text(m, 2);
             d.announce(&ServerRecordListener::RegisterUser, result, url);
         }},
        {"+SO", 4, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText site = d.text(m, 1);
             const qint16 maxConfUsers = ToInt16(d.text(m, 2).text());
             const bool search = ToBoolean(d.text(m, 3).text());
             d.announce(&ServerRecordListener::HandleSO, site, maxConfUsers, search);
         }},
        {"+BL", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText list = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleBL, list);
         }},
        {"+OM", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText list = d.text(m, 1);
             if (!d.m_extended) {
                 d.announce(&ServerRecordListener::HandleOM, list);
                 return;
             }
             const FieldText store = d.text(m, 2);
             d.announce(&ServerRecordListener::HandleOMStored, list, store);
         }},
        {"+PM", 6, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText from = d.text(m, 1);
             const FieldText text = d.text(m, 2);
             const FieldText font = d.text(m, 3);
             const FieldText size = d.text(m, 4);
             const FieldText style = d.text(m, 5);
             d.announce(&ServerRecordListener::HandlePM, from, text, font, size, style);
         }},
        {"+LOn", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleLOn, user);
         }},
        {"+LOff", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleLOff, user);
         }},
        {"+CI", 4, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText from = d.text(m, 1);
             const FieldText room = d.text(m, 2);
             const FieldText text = d.text(m, 3);
             d.announce(&ServerRecordListener::HandleCI, from, room, text);
         }},
        {"+CDet", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText details = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleCDet, details);
         }},
        {"+CO", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleCO, user);
         }},
        {"+CE", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleCE, user);
         }},
        {"+CM", 6, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText from = d.text(m, 1);
             const FieldText text = d.text(m, 2);
             const FieldText font = d.text(m, 3);
             const FieldText size = d.text(m, 4);
             const FieldText style = d.text(m, 5);
             d.announce(&ServerRecordListener::HandleCM, from, text, font, size, style);
         }},
        {"+FR", 5, false,
         [](Dispatcher&, const ServerMessage& m) {
             // A file request: the client takes no part in file transfers.
             for (qsizetype n = 1; n <= 4; ++n)
                 m.fieldBytes(n);
         }},
        {"+FA", 4, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText code = d.text(m, 1);
             const FieldText f2 = d.text(m, 2);
             const FieldText f3 = d.text(m, 3);
             d.HandleFA(code, f2, f3);
         }},
        {"+SU", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText results = d.text(m, 1);
             d.announce(&ServerRecordListener::SearchResults, results);
         }},
        {"+UNO", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             d.showBox(
                 d.m_noticeBoxes,
                 QStringLiteral("The user \"") + user.text() + QStringLiteral("\" is offline!") +
                     App::CrLf +
                     QStringLiteral("However, the user should get the message the next time they "
                                    "login!"),
                 nullptr);
         }},
        {"+UNV", 2, false,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             d.announce(&ServerRecordListener::HandleUNV, user);
             d.showBox(d.m_noticeBoxes,
                       QStringLiteral("The username \"") + user.text() +
                           QStringLiteral("\" is not a valid user!"),
                       d.m_mainWindow.data());
         }},
        // The extended protocol's own records; from a plain server they are unknown codes.
        {"+OE", 2, true,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText count = d.text(m, 1);
             const QString store = m.size() > 2 ? m.field(2) : QString();
             d.announce(&ServerRecordListener::HandleOE, count, store);
         }},
        {"+XL", 3, true,
         [](Dispatcher& d, const ServerMessage& m) {
             const FieldText user = d.text(m, 1);
             const FieldText room = d.text(m, 2);
             d.announce(&ServerRecordListener::HandleXL, user, room);
         }},
    };
    // Each code of up to seven bytes read as one number (its bytes and its length): a record's
    // code is found with one comparison per route, every record of an arrival.
    const auto keyOf = [](QByteArrayView bytes) {
        quint64 key = 0;
        if (bytes.isEmpty() || bytes.size() > 7)
            return key;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            key |= quint64(static_cast<unsigned char>(bytes[i])) << (8 * i);
        return key | (quint64(bytes.size()) << 56);
    };
    constexpr std::size_t RouteCount = sizeof routes / sizeof routes[0];
    static const auto keys = [&] {
        std::array<quint64, RouteCount> all{};
        for (std::size_t i = 0; i < RouteCount; ++i)
            all[i] = keyOf(routes[i].code);
        return all;
    }();
    const quint64 key = keyOf(code);
    for (std::size_t i = 0; i < RouteCount; ++i) {
        if (key != 0 ? keys[i] == key : routes[i].code == code)
            return &routes[i];
    }
    return nullptr;
}

int Dispatcher::fieldsNeeded(QByteArrayView code) {
    // Only the plain protocol's records are reassembled from a stream.
    const Route* route = findRoute(code);
    return route && !route->extendedOnly ? route->fields : 1;
}

int Dispatcher::quietTimeFor(QByteArrayView code, QByteArrayView tail) {
    // "+SU" names are each followed by "%": a list that ends with one is whole as it stands,
    // one that does not is cut inside a name.
    if (code == "+SU")
        return tail.endsWith('%') ? ShortQuietTimeMs : ListQuietTimeMs;
    if (code == "+BL" || code == "+OM" || code == "+CDet")
        return ListQuietTimeMs;
    return ShortQuietTimeMs;
}

// ---- Dispatcher ---------------------------------------------------------------------------

Dispatcher::Dispatcher(MessageService& messages, ErrorReporter& reporter, QObject* parent)
    : QObject(parent)
    , m_messages(messages)
    , m_reporter(reporter)
    , m_stream(RecordStream::Config{" /$/ ", &Dispatcher::fieldsNeeded, ShortQuietTimeMs,
                                    RecordStream::MaxTailBytes, RecordStream::MaxTailWaitMs,
                                    [this] { return isBusy(); }, &Dispatcher::quietTimeFor})
    , m_frames(FrameDecoder::Limits{SkipFrameBytes, CloseFrameBytes})
    , m_failureBoxes("failure report", MaxFailureBoxesPerBurst, BurstGapMs)
    , m_noticeBoxes("notice", MaxNoticeBoxesPerBurst, BurstGapMs) {
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &Dispatcher::runSlice);
    // Records that the stream completes by itself (after the quiet time) are handled from the
    // event loop, never from inside the stream's own work.
    connect(&m_stream, &RecordStream::recordsReady, this, &Dispatcher::scheduleLater);
    connect(&m_stream, &RecordStream::tailDropped, this, &Dispatcher::tailDropped);
}

Dispatcher::~Dispatcher() {
    if (m_orphanedTexts)
        *m_orphanedTexts = m_text.takeTexts();
}

void Dispatcher::addListener(ServerRecordListener& listener) {
    if (std::find(m_listeners.begin(), m_listeners.end(), &listener) == m_listeners.end())
        m_listeners.push_back(&listener);
}

void Dispatcher::removeListener(ServerRecordListener& listener) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), &listener),
                      m_listeners.end());
}

void Dispatcher::removeAllListeners() {
    m_listeners.clear();
}

void Dispatcher::setMainWindow(QObject* mainWindow) {
    m_mainWindow = mainWindow;
}

void Dispatcher::setBoxLimits(int maxFailureBoxes, int maxNoticeBoxes, int burstGapMs) {
    m_failureBoxes.setLimits(maxFailureBoxes, burstGapMs);
    m_noticeBoxes.setLimits(maxNoticeBoxes, burstGapMs);
}

void Dispatcher::DataArrival(QByteArrayView bytes) {
    if (m_extended)
        feedFrames(QByteArray(bytes.data(), bytes.size()));
    else
        m_stream.feed(bytes);
    handleNow();
}

void Dispatcher::setExtended(bool extended) {
    m_extended = extended;
}

FieldText Dispatcher::text(const ServerMessage& record, qsizetype n) const {
    // Each record knows its encoding: the plain stream's are Windows-1252, frames are UTF-8.
    Q_UNUSED(record); // the one m_text reads, from handleRecord()
    return m_text.field(n);
}

void Dispatcher::feedFrames(const QByteArray& bytes) {
    if (m_frames.failed())
        return;
    // The records stay in the received buffer, as the plain stream's do.
    m_frames.feedShared(bytes);
    while (m_frames.hasItem()) {
        FrameDecoder::Item item = m_frames.takeItem();
        switch (item.kind) {
        case FrameDecoder::Kind::Body:
            m_framedBytes += item.length;
            m_framed.push_back(FramedRecord{
                Wire::splitFrameBody(item.body, item.offset, item.length), item.length});
            break;
        case FrameDecoder::Kind::KeepAlive:
            break;
        case FrameDecoder::Kind::Skipped:
            m_dropped.push_back(DroppedTail{m_taken + qint64(m_framed.size()), item.length, true});
            break;
        case FrameDecoder::Kind::TooLarge:
            m_dropped.push_back(DroppedTail{m_taken + qint64(m_framed.size()), item.length, true});
            Q_EMIT streamFailed();
            return;
        }
    }
}

void Dispatcher::connectionEnded() {
    m_stream.finish();
    handleNow();
}

void Dispatcher::reset() {
    m_stream.reset();
    m_extended = false;
    m_frames.reset();
    m_framed.clear();
    m_framedBytes = 0;
    m_dropped.clear();
    m_taken = 0;
    m_failureBoxes.endBurst();
    m_noticeBoxes.endBurst();
}

bool Dispatcher::isBusy() const {
    return m_handling || hasWork();
}

qsizetype Dispatcher::pendingBytes() const {
    return m_stream.pendingBytes() + m_frames.pendingBytes() + m_framedBytes;
}

bool Dispatcher::hasWork() const {
    return m_stream.hasRecord() || !m_framed.empty() || !m_dropped.empty();
}

// New data is handled at once, one slice of it, when nothing else is at work. While a record
// is being handled (a handler's box runs a nested event loop and more data arrives), new
// records only queue: the loop that is already running takes them afterwards, in order.
void Dispatcher::handleNow() {
    if (m_handling)
        return;
    m_sliceTimer.stop();
    runSlice();
}

void Dispatcher::scheduleLater() {
    if (!m_handling && !m_sliceTimer.isActive())
        m_sliceTimer.start();
}

void Dispatcher::runSlice() {
    if (m_handling)
        return;
    const QPointer<Dispatcher> alive(this);
    m_handling = true;
    QElapsedTimer clock;
    clock.start();
    const bool handledAny = hasWork();
    while (hasWork()) {
        try {
            handleNext();
        } catch (...) {
            // Only a failing report can get here (the box service itself); the loop goes on.
            if (alive)
                qWarning("Kelvo: a failure could not be reported");
        }
        if (!alive)
            return;
        if (clock.elapsed() >= SliceMs)
            break;
    }
    m_handling = false;
    // Data that came while the slice ran has not been read yet: a held tail is not complete
    // just because the slice took longer than the quiet time.
    m_stream.restartQuietTime();
    if (hasWork()) {
        m_sliceTimer.start(); // the event loop gets its turn first
    } else if (handledAny) {
        // Caught up: the session reads again, and a held tail's wait counts from now.
        m_stream.restartTailWait();
        Q_EMIT drained();
    }
}

void Dispatcher::handleNext() {
    const bool recordQueued = !m_framed.empty() || m_stream.hasRecord();
    if (!m_dropped.empty() && (m_dropped.front().position <= m_taken || !recordQueued)) {
        const DroppedTail dropped = m_dropped.front();
        m_dropped.pop_front();
        if (dropped.tooLarge)
            report(Failure::overflow(
                QStringLiteral("a record of %1 bytes from the server passed the limit of %2 "
                               "bytes and was dropped")
                    .arg(dropped.bytes)
                    .arg(RecordStream::MaxTailBytes)));
        else
            report(Failure(Failure::InvalidArgument, Failure::ClientSource,
                           QStringLiteral("An incomplete record of %1 bytes from the server "
                                          "waited more than %2 seconds and was dropped")
                               .arg(dropped.bytes)
                               .arg(RecordStream::MaxTailWaitMs / 1000)));
        return;
    }
    if (!m_framed.empty()) {
        const ServerMessage record = std::move(m_framed.front().record);
        m_framedBytes -= m_framed.front().bytes;
        m_framed.pop_front();
        ++m_taken;
        handleRecord(record);
        return;
    }
    const ServerMessage record = m_stream.takeRecord();
    ++m_taken;
    handleRecord(record);
}

void Dispatcher::handleRecord(const ServerMessage& record) {
    const QPointer<Dispatcher> alive(this);
    // The handlers borrow the record's texts; should the dispatcher go while one runs, the
    // texts stay here until it has returned.
    RecordText::Texts orphaned;
    m_orphanedTexts = &orphaned;
    const auto handled = qScopeGuard([&] {
        if (alive)
            m_orphanedTexts = nullptr;
    });
    try {
        if (record.isEmpty())
            throw Failure::subscriptOutOfRange();
        m_text.read(record);
        const Route* route = findRoute(record.fieldBytes(0));
        if (route && route->extendedOnly && !m_extended)
            route = nullptr;
        if (route)
            route->handle(*this, record);
        else
            showBox(m_failureBoxes,
                    QStringLiteral("Error: The server sent an unknown command!") + App::CrLf +
                        QStringLiteral("You may need to upgrade your I.M. Client!"),
                    m_mainWindow.data());
    } catch (const Failure& failure) {
        if (alive)
            report(failure);
    } catch (const std::exception& e) {
        if (alive)
            report(Failure(Failure::InvalidArgument, Failure::ClientSource,
                           QString::fromLocal8Bit(e.what())));
    } catch (...) {
        if (alive)
            report(Failure(Failure::InvalidArgument, Failure::ClientSource,
                           QStringLiteral("Unexpected failure")));
    }
}

void Dispatcher::HandleFA(const QString& code, const QString&, const QString&) {
    if (code == u"SF" || code == u"UO" || code == u"FD")
        return;
    showBox(m_failureBoxes,
            QStringLiteral("Error: Returned Value For The File Send Reqest Was Invalid!"),
            m_mainWindow.data());
}

void Dispatcher::tailDropped(qsizetype bytes, bool tooLarge) {
    // Reported in its place among the records, once the records before it are handled.
    m_dropped.push_back(DroppedTail{m_taken + m_stream.queuedRecords(), bytes, tooLarge});
    scheduleLater();
}

void Dispatcher::report(const Failure& failure) {
    // A send on a closed socket ends the session quietly; it never counts as a box.
    if (failure.number() == Failure::NotConnected) {
        m_reporter.ReportError(failure, QString());
        return;
    }
    if (!m_failureBoxes.allow(ErrorReporter::formatReport(failure, QString())))
        return;
    const QPointer<Dispatcher> alive(this);
    m_reporter.ReportError(failure, QString());
    if (alive)
        m_failureBoxes.boxClosed();
}

void Dispatcher::showBox(BoxLimiter& limiter, const QString& text, QObject* owner) {
    if (!limiter.allow(text))
        return;
    const QPointer<Dispatcher> alive(this);
    m_messages.ShowMessage(text, MsgBox::SystemModalInformation, QString(), owner);
    if (alive)
        limiter.boxClosed();
}

// ---- Box limiter --------------------------------------------------------------------------

Dispatcher::BoxLimiter::BoxLimiter(const char* kind, int maxBoxes, int gapMs)
    : m_kind(kind)
    , m_maxBoxes(maxBoxes)
    , m_gapMs(gapMs) {}

Dispatcher::BoxLimiter::~BoxLimiter() {
    endBurst();
}

void Dispatcher::BoxLimiter::setLimits(int maxBoxes, int gapMs) {
    m_maxBoxes = maxBoxes;
    m_gapMs = gapMs;
}

bool Dispatcher::BoxLimiter::allow(const QString& text) {
    if (m_last.isValid() && m_last.elapsed() >= m_gapMs)
        endBurst();
    if (m_shown < m_maxBoxes) {
        ++m_shown;
        return true;
    }
    ++m_suppressed;
    m_last.start();
    // The first one in full, then a count now and then, so that a flood does not flood the
    // log as well.
    if (m_suppressed == 1)
        qWarning("Kelvo: too many %ss from the server in a row; not shown: %s", m_kind,
                 qPrintable(forLog(text)));
    else if ((m_suppressed & (m_suppressed - 1)) == 0 && m_suppressed >= 1024)
        qWarning("Kelvo: %lld %ss not shown so far", m_suppressed, m_kind);
    return false;
}

void Dispatcher::BoxLimiter::boxClosed() {
    m_last.start();
}

void Dispatcher::BoxLimiter::endBurst() {
    if (m_suppressed > 0)
        qWarning("Kelvo: %lld %ss were not shown", m_suppressed, m_kind);
    m_shown = 0;
    m_suppressed = 0;
    m_last.invalidate();
}
