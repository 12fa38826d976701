#pragma once

#include <QList>
#include <QString>

class ErrorReporter;
class QWidget;

// Implemented by a window that sends a file to another user. The client opens none of its
// own (it takes no part in file transfers), but the "Send File" commands bring such a window
// to the front when one is open.
class FileSenderWindow {
public:
    virtual ~FileSenderWindow() = default;
    // The user the file goes to. Throws Failure when the window cannot tell.
    virtual QString remoteUser() const = 0;
};

// Brings the file-sending window for a user to the front: the first open file sender (in the
// order the windows were opened) whose remote user is exactly that user name gets the focus.
// A window that fails the check is reported and the search goes on.
void FocusFileSender(const QList<QWidget*>& openWindowsInOpenOrder, const QString& userName,
                     ErrorReporter& reporter);
