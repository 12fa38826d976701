#pragma once

// What the login and registration windows refuse in a password before anything is sent: the
// protocol's separators (" ## ", " /:/ " and the others), which would cut the command apart on
// its way, so that the server would read the rest as something else.

#include "wire/wirecodec.h"

#include <QString>

inline bool HasProtocolSeparator(const QString& password) {
    for (const QString& separator :
         {Wire::RecordSeparator, Wire::CommandFieldSeparator, Wire::RecordFieldSeparator,
          Wire::ListEntrySeparator, Wire::BuddyStatusSeparator, Wire::PartSeparator})
        if (password.contains(separator))
            return true;
    return false;
}

inline const QString SeparatorInPasswordText =
    QStringLiteral("Error: Passwords cannot contain \" ## \", \" /:/ \" or another separator of "
                   "the protocol (a word between spaces made of # / : $ %)!");
