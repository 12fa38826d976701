#include "offline/storeofflinemessages.h"

#include "offline/offlinemessagestore.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

int StoreOfflineMessages(OfflineMessageStore& store, QStringView Messages,
                         const QString& CurrentUser) {
    const QList<OfflineMessageEntry> entries = ParseOfflineMessages(Messages);
    if (entries.isEmpty())
        return 0;

    // The messages before the first entry that lacks a part are stored; that entry fails.
    qsizetype wellFormed = 0;
    while (wellFormed < entries.size() && entries[wellFormed].wellFormed)
        ++wellFormed;

    // One transaction for the whole record: one sync to disk instead of one per row, and a
    // program killed half-way leaves none of the record's rows rather than some.
    store.beginTransaction();
    try {
        store.insertMessages(entries, wellFormed, CurrentUser);
    } catch (const Failure&) {
        // The rows before the refused one stay, as far as the database still takes them;
        // the failure reported is the one that stopped the record.
        try {
            store.commit();
        } catch (const Failure&) {
        }
        throw;
    }
    store.commit();
    if (wellFormed < entries.size())
        throw Failure::subscriptOutOfRange();
    return int(wellFormed);
}

int StoreOfflineMessages(const QString& databaseFile, QStringView Messages,
                         const QString& CurrentUser) {
    OfflineMessageStore store(databaseFile);
    return StoreOfflineMessages(store, Messages, CurrentUser);
}
