#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Finds an already running copy of the program for the same user and the same user files.
// The first copy listens on a local socket; a later copy connects, asks the first to come to
// the front and learns that it is already running. A socket file left by a copy that crashed
// is removed and taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Result { Primary, AlreadyRunning, Failed };

    // `serverName` is a plain name (in the temporary folder) or a full socket path.
    explicit SingleInstance(const QString& serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "kelvo-" + user + "-" + a hash of the user-file folder, so that copies run with
    // different --home folders are separate programs.
    static QString serverNameFor(const QString& userName, const QString& configDir);
    // The channel of this user for `configDir`, in the user's private runtime folder.
    static QString defaultServerName(const QString& configDir);

    // Asks a running copy to come to the front (AlreadyRunning), or starts listening for later
    // copies (Primary). Failed when neither works; the program then simply runs alone.
    Result start();

    bool isListening() const;
    QString serverName() const { return m_name; }
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // A later copy asked this one to come to the front.
    void raiseRequested();

private:
    bool askRunningCopy();
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QString m_name;
    QString m_error;
    QLocalServer* m_server = nullptr;
};
