/*
 * Maps a check box's state to the small number stored for it and back; 0, 1 and 2 survive a round
 * trip unchanged.
 */
#include "settings/checkboxvalue.h"

#include "wire/failure.h"

#include <QCheckBox>

Qt::CheckState checkStateFromValue(qint16 value) {
    switch (value) {
    case 0:
        return Qt::Unchecked;
    case 1:
        return Qt::Checked;
    case 2:
        return Qt::PartiallyChecked;
    default:
        throw Failure(380, Failure::ClientSource, QStringLiteral("Invalid property value"));
    }
}

qint16 checkValue(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    // Unchecked is the one state left here.
    default:
        return 0;
    }
}
