#pragma once

// What a conversation window's send box holds, made ready for sending. The PM and the
// conference windows share it, so that both keep what the user typed in the same way.

#include <QString>

// The send box's text made ready for sending: every "%%" becomes one space, then every run of
// spaces one space. Nothing else changes: a lone "%" stays where it was typed.
QString NormaliseTypedMessage(const QString& typed);
