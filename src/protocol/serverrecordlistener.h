#pragma once

// What the server's records announce: one function per record kind, with the record's fields
// in order (the number and the truth value of "+SO" already converted). A listener overrides
// the records it takes; the others take the record and do nothing.
//
// The dispatcher calls its listeners in the order they were added. A Failure that a listener
// raises is reported as the record's failure, as a missing field is, and the record's later
// listeners are not called.

#include <QString>

class ServerRecordListener {
public:
    virtual ~ServerRecordListener() = default;

    virtual void CheckLogin(const QString& /*result*/) {}                           // +LI
    virtual void RegisterUser(const QString& /*result*/, const QString& /*url*/) {} // +RU
    virtual void HandleSO(const QString& /*site*/, qint16 /*maxConfUsers*/, bool /*search*/) {}
    virtual void HandleBL(const QString& /*list*/) {}
    virtual void HandleOM(const QString& /*list*/) {}
    virtual void HandlePM(const QString& /*from*/, const QString& /*text*/, const QString& /*font*/,
                          const QString& /*size*/, const QString& /*style*/) {}
    virtual void HandleLOn(const QString& /*user*/) {}
    virtual void HandleLOff(const QString& /*user*/) {}
    virtual void HandleCI(const QString& /*from*/, const QString& /*room*/,
                          const QString& /*text*/) {}
    virtual void HandleCDet(const QString& /*details*/) {}
    virtual void HandleCO(const QString& /*user*/) {}
    virtual void HandleCE(const QString& /*user*/) {}
    virtual void HandleCM(const QString& /*from*/, const QString& /*text*/, const QString& /*font*/,
                          const QString& /*size*/, const QString& /*style*/) {}
    virtual void SearchResults(const QString& /*results*/) {} // +SU
    // "+UNV": the server knows no such user; heard before the notice box is shown.
    virtual void HandleUNV(const QString& /*user*/) {}

    // The extended protocol's records (our server only).
    // "+OM" with acknowledgement: each entry's fourth part is its id in the store `store`.
    virtual void HandleOMStored(const QString& /*list*/, const QString& /*store*/) {}
    // "+OE": the last of this login's stored messages (`count` of them) from the store
    // `store` has been sent.
    virtual void HandleOE(const QString& /*count*/, const QString& /*store*/) {}
    // "+XL": `user` saw "?" for characters of the own last message (a PM when `room` is
    // empty, else a conference message in `room`).
    virtual void HandleXL(const QString& /*user*/, const QString& /*room*/) {}
};
