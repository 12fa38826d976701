#pragma once

// User searches on a thread of their own, each on the runner's own connection to the store: a
// search that has to read many names holds up only the user who asked, never the event loop
// that carries everybody's messages. Results come back on the thread that owns the runner.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class Storage;

class SearchRunner : public QObject {
    Q_OBJECT
public:
    // The store is used on the runner's thread only from now on (reads of what is committed).
    explicit SearchRunner(std::unique_ptr<Storage> store, QObject* parent = nullptr);
    ~SearchRunner() override;
    SearchRunner(const SearchRunner&) = delete;
    SearchRunner& operator=(const SearchRunner&) = delete;

    // Storage::searchUsers on the runner's thread; `done` gets the names on this object's
    // thread (an empty list when the store failed).
    void search(QByteArray text, int limit, std::function<void(QList<QByteArray>)> done);
    // Lets the search that runs finish, drops the ones waiting (their results never come) and
    // closes the store.
    void stop();

private:
    QThread m_thread;
    QObject* m_worker; // lives on m_thread
    std::unique_ptr<Storage> m_store;
};
