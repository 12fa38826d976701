#pragma once

#include "desktop/desktopservices.h"

// The platform's warning sound through QApplication::beep.
class ApplicationBeeper : public Beeper {
public:
    void Beep() override;
};
