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

AcknowledgedStore StoreAcknowledgedMessages(OfflineMessageStore& store, QStringView Messages,
                                            const QString& storeId, const QString& CurrentUser) {
    // Entries as in the plain layout, each with its id as the fourth part.
    struct Entry {
        OfflineMessageEntry message;
        QString id;
    };
    QList<Entry> entries;
    const QList<QStringView> pieces = Messages.split(Wire::ListEntrySeparator);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QList<QStringView> parts = pieces.at(i).split(Wire::PartSeparator);
        if (parts.size() < 4 || parts.at(3).isEmpty())
            throw Failure::subscriptOutOfRange();
        entries.append(
            Entry{{parts.at(0).toString(), parts.at(1).toString(), parts.at(2).toString(), true},
                  parts.at(3).toString()});
    }
    AcknowledgedStore result;
    if (entries.isEmpty())
        return result;
    store.beginTransaction();
    try {
        QList<OfflineMessageEntry> fresh;
        for (const Entry& entry : std::as_const(entries)) {
            result.ids.append(entry.id);
            if (store.isDelivered(storeId, CurrentUser, entry.id))
                continue;
            store.markDelivered(storeId, CurrentUser, entry.id);
            fresh.append(entry.message);
        }
        store.insertMessages(fresh, fresh.size(), CurrentUser);
        result.stored = int(fresh.size());
        store.commit();
    } catch (...) {
        store.rollback();
        throw;
    }
    return result;
}
