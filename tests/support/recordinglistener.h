#pragma once

// Hears every server record and hands each on by the name of its listener function, with its
// fields as text ("+SO": the number in decimal, the truth value as "true" or "false"). What is
// done with a record is up to `onRecord`; without one the records are kept in `heard`.

#include "protocol/serverrecordlistener.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct HeardRecord {
    QString name; // "CheckLogin", "HandleSO", ...
    QStringList fields;
};

class RecordingListener : public ServerRecordListener {
public:
    std::function<void(const HeardRecord&)> onRecord;
    QList<HeardRecord> heard;

    void CheckLogin(const QString& result) override;
    void RegisterUser(const QString& result, const QString& url) override;
    void HandleSO(const QString& site, qint16 maxConfUsers, bool search) override;
    void HandleBL(const QString& list) override;
    void HandleOM(const QString& list) override;
    void HandlePM(const QString& from, const QString& text, const QString& font,
                  const QString& size, const QString& style) override;
    void HandleLOn(const QString& user) override;
    void HandleLOff(const QString& user) override;
    void HandleCI(const QString& from, const QString& room, const QString& text) override;
    void HandleCDet(const QString& details) override;
    void HandleCO(const QString& user) override;
    void HandleCE(const QString& user) override;
    void HandleCM(const QString& from, const QString& text, const QString& font,
                  const QString& size, const QString& style) override;
    void SearchResults(const QString& results) override;
    void HandleUNV(const QString& user) override;
    void HandleOMStored(const QString& list, const QString& store) override;
    void HandleOE(const QString& count, const QString& store) override;
    void HandleXL(const QString& user, const QString& room) override;

private:
    void hear(const char* name, const QStringList& fields);
};
