/*
 * Passes the warning sound request straight to the application's own beep.
 */
#include "desktop/applicationbeeper.h"

#include <QApplication>

void ApplicationBeeper::Beep() {
    QApplication::beep();
}
