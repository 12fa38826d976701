#include "support/xdisplay.h"

#include "support/childprocess.h"

#include <QDataStream>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

namespace {

// An Xauthority file with one cookie for any display of this machine: only programs given
// this file (XAUTHORITY) can connect, so no other program's input reaches these windows.
bool writeCookieFile(const QString& path) {
    QByteArray cookie(16, Qt::Uninitialized);
    for (char& byte : cookie)
        byte = char(QRandomGenerator::system()->bounded(256));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QDataStream out(&file);
    out.setByteOrder(QDataStream::BigEndian);
    const auto field = [&out](const QByteArray& bytes) {
        out << quint16(bytes.size());
        out.writeRawData(bytes.constData(), int(bytes.size()));
    };
    out << quint16(0xFFFF); // FamilyWild: any address
    field(QByteArray());    // address
    field(QByteArray());    // display number: any
    field(QByteArrayLiteral("MIT-MAGIC-COOKIE-1"));
    field(cookie);
    return out.status() == QDataStream::Ok && file.flush();
}

} // namespace

XDisplay::XDisplay() = default;

XDisplay::~XDisplay() {
    stop();
}

QString XDisplay::program() {
    return QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
}

bool XDisplay::isRunning() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

QString XDisplay::authorityFile() const {
    return m_dir.filePath(QStringLiteral("Xauthority"));
}

QString XDisplay::log() const {
    return QString::fromLocal8Bit(m_err);
}

bool XDisplay::start(int timeoutMs) {
    m_error.clear();
    m_name.clear();
    m_out.clear();
    m_err.clear();
    const QString xvfb = program();
    if (xvfb.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed (package xvfb, see scripts/setup)");
        return false;
    }
    if (!m_dir.isValid() || !writeCookieFile(authorityFile())) {
        m_error = QStringLiteral("cannot write %1").arg(authorityFile());
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(xvfb);
    // -displayfd 1: Xvfb takes the first free display number and writes it to its standard
    // output once it accepts connections.
    m_process->setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                             QStringLiteral("-auth"), authorityFile(), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                             QStringLiteral("-noreset"),
                             // No key repeats its press by itself: on a loaded machine the
                             // release of a typed key may come late, and would add letters.
                             QStringLiteral("-r")});

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, &loop, [&] {
        m_out += m_process->readAllStandardOutput();
        if (m_out.contains('\n'))
            loop.quit();
    });
    QObject::connect(m_process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(m_process.get(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(),
                     [this] { m_err += m_process->readAllStandardError(); });
    m_process->start();
    deadline.start(timeoutMs);
    loop.exec();

    bool ok = false;
    const int number = m_out.trimmed().toInt(&ok);
    if (m_out.contains('\n') && ok && isRunning()) {
        m_name = QStringLiteral(":%1").arg(number);
        return true;
    }
    m_error = isRunning()
                  ? QStringLiteral("Xvfb named no display within %1 ms").arg(timeoutMs)
                  : QStringLiteral("Xvfb ended: %1")
                        .arg(QString::fromLocal8Bit(m_err + m_process->readAllStandardError()));
    stop();
    return false;
}

void XDisplay::stop(int timeoutMs) {
    if (!isRunning())
        return;
    endChild(*m_process, timeoutMs);
}

QProcessEnvironment XDisplay::environmentFor(const QProcessEnvironment& base) const {
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("DISPLAY"), m_name);
    env.insert(QStringLiteral("XAUTHORITY"), authorityFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No desktop session here: no desktop's platform theme or native dialogs, no session bus.
    for (const char* name :
         {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    // A bus address that cannot answer: no keyring or desktop service of the machine that
    // runs the tests is reached, and nothing starts a bus of its own.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/kelvo-test-session-bus"));
    return env;
}
