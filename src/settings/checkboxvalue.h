#pragma once

// The values a check box is stored as: 0 clear, 1 checked, 2 grey.

#include <QtGlobal>
#include <qnamespace.h>

class QCheckBox;

// The state for a stored value; any other value is the invalid property value failure (380).
Qt::CheckState checkStateFromValue(qint16 value);
// The stored value of a box's state.
qint16 checkValue(const QCheckBox* box);
