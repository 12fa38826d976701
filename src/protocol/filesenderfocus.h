#pragma once

#include <QList>
#include <QString>

class ErrorReporter;
class QWidget;

// Brings the file-sending window for a user to the front: the first open window (in the order
// the windows were opened) named "frmFileSender" whose remote-user label "lblRemoteUser" shows
// exactly that user name gets the focus. A window that fails the check is reported and the
// search goes on.
void FocusFileSender(const QList<QWidget*>& openWindowsInOpenOrder, const QString& userName,
                     ErrorReporter& reporter);
