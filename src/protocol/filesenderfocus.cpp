/*
 * Checks the open windows in order until one file-sending window for the user has been raised and
 * focused.
 */
#include "protocol/filesenderfocus.h"

#include "protocol/errorreporter.h"
#include "wire/failure.h"

#include <QLabel>
#include <QWidget>

void FocusFileSender(const QList<QWidget*>& openWindowsInOpenOrder, const QString& userName,
                     ErrorReporter& reporter) {
    for (QWidget* window : openWindowsInOpenOrder) {
        bool focused = false;
        // Each window gets its own guard, so a null entry or missing label is reported without
        // ending the loop. A return in the lambda leaves only this window's check; focused carries
        // success out.
        reportFailure(reporter, QString(), [&] {
            if (!window)
                throw Failure::objectNotSet();
            if (window->objectName() != QLatin1String("frmFileSender"))
                return;
            const auto* remoteUser = window->findChild<QLabel*>(QStringLiteral("lblRemoteUser"));
            if (!remoteUser)
                throw Failure::objectNotSet();
            if (remoteUser->text() != userName)
                return;
            window->raise();
            window->activateWindow();
            window->setFocus(Qt::OtherFocusReason);
            focused = true;
        });
        if (focused)
            return;
    }
}
