#pragma once

// The single entry point for everything the server sends: received bytes go through the
// record stream, and each record is routed by its code, in the table's order and matched
// exactly, to its handler with the fields it takes. Notices that need no window ("+UNO",
// "+UNV", unknown codes, "+FA") are answered here with their boxes.
//
// Records are handled on the user-interface thread in slices, so a long arrival does not
// freeze the windows. Bytes that arrive while a record is being handled (a handler's modal
// box is open) are queued and handled afterwards, in order.

#include "protocol/recordstream.h"

#include <QObject>
#include <QPointer>

#include <functional>

class ErrorReporter;
class MessageService;

// The handlers of later subsystems plug in here; an unset handler takes the record and does
// nothing.
struct ServerHandlers {
    std::function<void(const QString& result)> CheckLogin;                       // +LI f1
    std::function<void(const QString& result, const QString& url)> RegisterUser; // +RU f1 f2
    std::function<void(const QString& site, qint16 maxConfUsers, bool search)> HandleSO;
    std::function<void(const QString& list)> HandleBL;
    std::function<void(const QString& list)> HandleOM;
    std::function<void(const QString& from, const QString& text, const QString& font,
                       const QString& size, const QString& style)>
        HandlePM;
    std::function<void(const QString& user)> HandleLOn;
    std::function<void(const QString& user)> HandleLOff;
    std::function<void(const QString& from, const QString& room, const QString& text)> HandleCI;
    std::function<void(const QString& details)> HandleCDet;
    std::function<void(const QString& user)> HandleCO;
    std::function<void(const QString& user)> HandleCE;
    std::function<void(const QString& from, const QString& text, const QString& font,
                       const QString& size, const QString& style)>
        HandleCM;
    std::function<void(const QString& results)> SearchResults;
};

class Dispatcher : public QObject {
    Q_OBJECT
public:
    Dispatcher(MessageService& messages, ErrorReporter& reporter, QObject* parent = nullptr);

    ServerHandlers& handlers();
    // The owner of the boxes that name the main window as owner.
    void setMainWindow(QObject* mainWindow);

    // Received bytes, exactly as they came from the socket.
    void DataArrival(QByteArrayView bytes);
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

Q_SIGNALS:
    // Every queued record has been handled.
    void drained();
};
