/*
 * Runs one statement on a uniquely named SQLite connection and turns each result row into a list
 * of strings. The failure text stays empty unless the file is missing or opening or executing
 * fails, which lets a caller tell an error from a query that matched nothing.
 */
#include "support/databasepeek.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

QList<QStringList> peekRows(const QString& databaseFile, const QString& sql,
                            const QVariantList& values, QString* error) {
    QList<QStringList> rows;
    QString failure;
    if (!QFileInfo::exists(databaseFile)) {
        failure = QStringLiteral("%1 does not exist").arg(databaseFile);
    } else {
        // A fresh name for each call keeps addDatabase from replacing a connection that is still
        // in use.
        const QString connection = QStringLiteral("peek-") + QUuid::createUuid().toString();
        {
            // This inner scope destroys db and query before removeDatabase(), which needs every
            // object using the connection to be gone.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(databaseFile);
            // The busy timeout lets SQLite retry for up to 2 seconds when the other program holds
            // a lock.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (!db.open()) {
                failure = db.lastError().text();
            } else {
                QSqlQuery query(db);
                query.prepare(sql);
                for (const QVariant& value : values)
                    query.addBindValue(value);
                if (!query.exec()) {
                    failure = query.lastError().text();
                } else {
                    while (query.next()) {
                        QStringList row;
                        for (int i = 0; i < query.record().count(); ++i)
                            row << query.value(i).toString();
                        rows << row;
                    }
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }
    if (error)
        *error = failure;
    return rows;
}
