/*
 * Turns each typed listener call into one HeardRecord, so that a test can compare different kinds
 * of records as plain text. Every override passes its own name and its arguments, in parameter
 * order, to hear(), which alone decides where the record goes. Nothing is filtered or checked on
 * the way, so empty fields and repeated records arrive as they were given.
 */
#include "support/recordinglistener.h"

void RecordingListener::hear(const char* name, const QStringList& fields) {
    const HeardRecord record{QString::fromLatin1(name), fields};
    // Asked anew for each record: setting onRecord midway leaves the records already in `heard`
    // where they are, and later ones go past it.
    if (onRecord)
        onRecord(record);
    else
        heard << record;
}

void RecordingListener::CheckLogin(const QString& result) {
    hear("CheckLogin", {result});
}
void RecordingListener::RegisterUser(const QString& result, const QString& url) {
    hear("RegisterUser", {result, url});
}
void RecordingListener::HandleSO(const QString& site, qint16 maxConfUsers, bool search) {
    // HandleSO("Site", 50, true) becomes the fields "Site", "50", "true"; a negative number keeps
    // its minus sign.
    hear("HandleSO", {site, QString::number(maxConfUsers),
                      search ? QStringLiteral("true") : QStringLiteral("false")});
}
void RecordingListener::HandleBL(const QString& list) {
    hear("HandleBL", {list});
}
void RecordingListener::HandleOM(const QString& list) {
    hear("HandleOM", {list});
}
void RecordingListener::HandlePM(const QString& from, const QString& text, const QString& font,
                                 const QString& size, const QString& style) {
    hear("HandlePM", {from, text, font, size, style});
}
void RecordingListener::HandleLOn(const QString& user) {
    hear("HandleLOn", {user});
}
void RecordingListener::HandleLOff(const QString& user) {
    hear("HandleLOff", {user});
}
void RecordingListener::HandleCI(const QString& from, const QString& room, const QString& text) {
    hear("HandleCI", {from, room, text});
}
void RecordingListener::HandleCDet(const QString& details) {
    hear("HandleCDet", {details});
}
void RecordingListener::HandleCO(const QString& user) {
    hear("HandleCO", {user});
}
void RecordingListener::HandleCE(const QString& user) {
    hear("HandleCE", {user});
}
void RecordingListener::HandleCM(const QString& from, const QString& text, const QString& font,
                                 const QString& size, const QString& style) {
    hear("HandleCM", {from, text, font, size, style});
}
void RecordingListener::SearchResults(const QString& results) {
    hear("SearchResults", {results});
}
void RecordingListener::HandleUNV(const QString& user) {
    hear("HandleUNV", {user});
}
void RecordingListener::HandleOMStored(const QString& list, const QString& store) {
    hear("HandleOMStored", {list, store});
}
void RecordingListener::HandleOE(const QString& count, const QString& store) {
    hear("HandleOE", {count, store});
}
void RecordingListener::HandleXL(const QString& user, const QString& room) {
    hear("HandleXL", {user, room});
}
