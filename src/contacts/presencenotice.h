#pragma once

// The line written into a buddy's open PM window when the buddy logs on or off, and the hook
// through which such a window receives it. The PM window renders the line into its message
// view with FormatMessageHtml, argument for argument.

#include <QString>

struct NoticeLine {
    QString message; // e.g. "alice Logged In (14:02:11)"
    QString colour;
    QString sender;
    QString font;
    QString size;
    QString style;

    bool operator==(const NoticeLine& other) const {
        return message == other.message && colour == other.colour && sender == other.sender &&
               font == other.font && size == other.size && style == other.style;
    }
};

// user + " Logged In (" + time + ")" or user + " Logged Out (" + time + ")", in red, from
// "&lt;Client&gt;", "MS Sans Serif" size 9, no style.
NoticeLine PresenceNoticeLine(const QString& user, bool loggedIn, const QString& timeOfDay);

// The caption of the PM window that a user's presence notices go to.
QString PresenceNoticeCaption(const QString& user);

// Implemented by the windows that show presence notices (the PM window). The main window hands
// every notice to each open window whose caption is the buddy's PM caption, letter case
// ignored.
class PresenceNoticeTarget {
public:
    virtual ~PresenceNoticeTarget() = default;
    virtual void writeNoticeLine(const NoticeLine& line) = 0;
};
