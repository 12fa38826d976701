/*
 * Takes write permission from a path in the constructor and gives the old permissions back in the
 * destructor, with the immutable flag added when the effective user is root.
 */
#include "support/readonlypath.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

ReadOnlyPath::ReadOnlyPath(const QString& path)
    : m_path(path)
    , m_permissions(QFile::permissions(path)) {
    QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (QFileInfo(path).isDir())
        readOnly |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    QFile::setPermissions(path, readOnly);
    // Without root the mode bits decide, so the flag is not tried.
    m_effective = ::geteuid() != 0 || setImmutable(true);
}

ReadOnlyPath::~ReadOnlyPath() {
    // The flag goes first, because the kernel refuses to change the mode of an immutable file.
    if (::geteuid() == 0)
        setImmutable(false);
    QFile::setPermissions(m_path, m_permissions);
}

bool ReadOnlyPath::setImmutable(bool on) const {
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
