#pragma once

// The single entry point for everything the server sends: received bytes go through the
// record stream, and each record is routed by its code, in the table's order and matched
// exactly, and announced with the fields it takes to every listener (ServerRecordListener).
// Notices that need no window ("+UNO", "+UNV", unknown codes, "+FA") are answered here with
// their boxes.
//
// Records are handled on the user-interface thread in slices, so a long arrival does not
// freeze the windows. Bytes that arrive while a record is being handled (a handler's modal
// box is open) are queued and handled afterwards, in order.

#include "protocol/serverrecordlistener.h"
#include "wire/framecodec.h"
#include "wire/recordstream.h"
#include "wire/recordtext.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <type_traits>
#include <vector>

class ErrorReporter;
class Failure;
class MessageService;

class Dispatcher : public QObject {
    Q_OBJECT
public:
    Dispatcher(MessageService& messages, ErrorReporter& reporter, QObject* parent = nullptr);
    ~Dispatcher() override;

    // The records go to every listener, in the order they were added. A listener stays until
    // it is removed; one that goes away first removes itself. Adding one twice adds it once.
    void addListener(ServerRecordListener& listener);
    void removeListener(ServerRecordListener& listener);
    void removeAllListeners();

    // The owner of the boxes that name the main window as owner.
    void setMainWindow(QObject* mainWindow);

    // The connection speaks the extended protocol: every record is a frame, handled the
    // moment it is complete, its fields in UTF-8, and the extended records are known. Until
    // the next reset; a plain connection keeps the plain protocol exactly.
    void setExtended(bool extended);
    bool isExtended() const { return m_extended; }

    // Received bytes, exactly as they came from the socket.
    void DataArrival(QByteArrayView bytes);
    // The same for a received buffer, which is shared instead of copied.
    template <class Bytes, std::enable_if_t<std::is_same_v<Bytes, QByteArray>, int> = 0>
    void DataArrival(const Bytes& bytes) {
        if (m_extended)
            feedFrames(bytes);
        else
            m_stream.feed(bytes);
        handleNow();
    }
    // The connection ended: a held tail is handled as it stands.
    void connectionEnded();
    // Forgets held and queued data (a new connection).
    void reset();

    // True while records wait to be handled or one is being handled.
    bool isBusy() const;
    // Bytes received and not yet handled; the session stops reading the socket above a limit.
    qsizetype pendingBytes() const;

    // The number of fields, the code included, that the record with this code takes.
    static int fieldsNeeded(QByteArrayView code);
    // How long a held tail that has all its fields waits, without new data, before it is
    // taken as whole (a plain-protocol server marks no record's end).
    static int quietTimeFor(QByteArrayView code, QByteArrayView tail);

    // A record that cannot grow any more (all the fields of a fixed-field record) is taken
    // after a few milliseconds, so an incoming PM is not delayed.
    static constexpr int ShortQuietTimeMs = RecordStream::QuietTimeMs;
    // A list record ("+BL", "+OM", "+CDet", "+SU") may go on in its last field. A real network
    // pauses inside a record for longer than a few milliseconds: a sender's congestion window
    // grows one round trip at a time (a pause of one round trip, up to some 300 ms between
    // continents, every few segments), and a lost segment is sent again only after the
    // retransmission time-out, at least 200 ms and 1 s while a connection has no round-trip
    // sample yet, which is just when the login's lists are sent. Two seconds covers a lost
    // segment on a fresh long-distance connection with room to spare; what it costs is that a
    // list that ends a plain server's burst is shown two seconds late. The held tail's limit
    // of ten seconds still applies.
    static constexpr int ListQuietTimeMs = 2000;

    // How long one slice of record handling may run before the event loop gets its turn.
    static constexpr int SliceMs = 5;
    // A server must not be able to open an endless series of modal boxes: within one burst
    // (boxes less than BurstGapMs apart, counted from the end of the one before) at most
    // this many failure boxes (error reports, unknown codes, invalid file answers) and
    // notices ("+UNO", "+UNV") are shown; the rest is logged.
    static constexpr int MaxFailureBoxesPerBurst = 3;
    static constexpr int MaxNoticeBoxesPerBurst = 10;
    static constexpr int BurstGapMs = 10000;
    void setBoxLimits(int maxFailureBoxes, int maxNoticeBoxes, int burstGapMs);

    // Extended protocol: a record over this is reported and skipped (the framing stays in
    // step); a frame announcing more than CloseFrameBytes ends the connection.
    static constexpr quint32 SkipFrameBytes = quint32(1) << 20;   // 1 MiB
    static constexpr quint32 CloseFrameBytes = quint32(16) << 20; // 16 MiB

Q_SIGNALS:
    // Every queued record has been handled.
    void drained();
    // The server's frames cannot be followed (one announced more than CloseFrameBytes): the
    // owner closes the connection.
    void streamFailed();

private:
    // Counts the boxes of one burst and says whether the next may be shown.
    class BoxLimiter {
    public:
        BoxLimiter(const char* kind, int maxBoxes, int gapMs);
        ~BoxLimiter();
        void setLimits(int maxBoxes, int gapMs);
        bool allow(const QString& text); // false: logged instead
        void boxClosed();
        void endBurst();

    private:
        const char* m_kind;
        int m_maxBoxes;
        int m_gapMs;
        QElapsedTimer m_last; // end of the burst's last box or suppressed report
        int m_shown = 0;
        qint64 m_suppressed = 0;
    };

    struct DroppedTail {
        qint64 position; // the number of records taken before it is reported
        qsizetype bytes;
        bool tooLarge;
    };
    struct Route;
    static const Route* findRoute(QByteArrayView code);

    void feedFrames(const QByteArray& bytes);
    // Field n of a record as text: Windows-1252 in the plain protocol, UTF-8 in the extended.
    // Borrowed from the record's text, which outlives every handler it is announced to.
    FieldText text(const ServerMessage& record, qsizetype n) const;

    void handleNow();
    void scheduleLater();
    void runSlice();
    bool hasWork() const;
    void handleNext();
    void handleRecord(const ServerMessage& record);
    template <class... Parameters, class... Fields>
    void announce(void (ServerRecordListener::*record)(Parameters...), const Fields&... fields);
    void tailDropped(qsizetype bytes, bool tooLarge);
    void report(const Failure& failure);
    void showBox(BoxLimiter& limiter, const QString& text, QObject* owner);
    void HandleFA(const QString& code, const QString& f2, const QString& f3);

    MessageService& m_messages;
    ErrorReporter& m_reporter;
    std::vector<ServerRecordListener*> m_listeners;
    QPointer<QObject> m_mainWindow;
    RecordStream m_stream;
    RecordText m_text; // the fields of the record being handled
    // While a record is handled: where its texts go if the dispatcher is destroyed meanwhile
    // (a handler's box runs an event loop), so that the handler's fields stay valid.
    RecordText::Texts* m_orphanedTexts = nullptr;
    bool m_extended = false;
    FrameDecoder m_frames;
    struct FramedRecord {
        ServerMessage record;
        qsizetype bytes;
    };
    std::deque<FramedRecord> m_framed; // complete records of the extended protocol
    qsizetype m_framedBytes = 0;
    QTimer m_sliceTimer;
    bool m_handling = false;
    qint64 m_taken = 0; // records taken from the stream since the last reset
    std::deque<DroppedTail> m_dropped;
    BoxLimiter m_failureBoxes;
    BoxLimiter m_noticeBoxes;
};
