#pragma once

// Makes a file or folder read-only for this process while it lives, also when the tests run
// as root (who ignores permission bits): then the file system's immutable flag is set as well.
// A folder stays searchable, so that what is in it can still be read.

#include <QFileDevice>
#include <QString>

class ReadOnlyPath {
public:
    explicit ReadOnlyPath(const QString& path);
    ~ReadOnlyPath();
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // False when not even root is kept from writing (the file system has no immutable flag).
    bool effective() const { return m_effective; }

private:
    bool setImmutable(bool on) const;

    QString m_path;
    QFileDevice::Permissions m_permissions;
    bool m_effective = false;
};
