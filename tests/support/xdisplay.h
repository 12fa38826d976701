#pragma once

// A private X server (Xvfb) for tests that drive real windows. It takes a free display number
// itself (-displayfd: tests running side by side never share one), listens on no TCP port, and lets
// in only the programs that hold its cookie: those started with environmentFor() (DISPLAY,
// XAUTHORITY), so no other program on the machine can type into its windows.
//
//     XDisplay display;
//     QVERIFY2(display.start(), qPrintable(display.lastError()));
//     process.setProcessEnvironment(display.environmentFor(QProcessEnvironment::systemEnvironment()));

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The Xvfb program; empty when it is not installed.
    static QString program();

    // Starts Xvfb with one 1280x1024x24 screen and waits until it has taken its display.
    bool start(int timeoutMs = 30000);
    // SIGTERM, then waits for the server to end.
    void stop(int timeoutMs = 10000);
    bool isRunning() const;

    // ":N" once started.
    QString name() const { return m_name; }
    QString lastError() const { return m_error; }
    QString log() const;

    // The cookie file that lets a program connect (XAUTHORITY).
    QString authorityFile() const;

    // `base` with DISPLAY and XAUTHORITY set to this server and the desktop-session variables
    // removed, so that a Qt program started with it uses the xcb platform here with Qt's own
    // dialogs.
    QProcessEnvironment environmentFor(const QProcessEnvironment& base) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_name;
    QString m_error;
    QByteArray m_out;
    QByteArray m_err;
};
