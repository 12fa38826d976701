/*
 * Walks the open windows in order and activates the first file sender for the given user, checking
 * each window inside its own reportFailure call.
 */
#include "desktop/filesenderfocus.h"

#include "protocol/errorreporter.h"
#include "wire/failure.h"

#include <QWidget>

void FocusFileSender(const QList<QWidget*>& openWindowsInOpenOrder, const QString& userName,
                     ErrorReporter& reporter) {
    for (QWidget* window : openWindowsInOpenOrder) {
        bool focused = false;
        reportFailure(reporter, QString(), [&] {
            if (!window)
                throw Failure::objectNotSet();
            // FileSenderWindow is no QWidget, so this casts across to the window's other base,
            // giving null for other windows.
            const auto* sender = dynamic_cast<const FileSenderWindow*>(window);
            // Leaves only the lambda; the focused flag is what ends the search.
            if (!sender || sender->remoteUser() != userName)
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
