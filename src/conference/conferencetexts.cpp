/*
 * Puts together the wording of the conference windows and the red notice lines of the
 * conversation. The functions keep no state and hand back a new string on each call. Captions and
 * questions take names exactly as given, while the notices are markup and pass the user or room
 * name through EscapeMarkup first.
 */
#include "conference/conferencetexts.h"

namespace {

// Built at program start, like NoticeFont, so the functions using them must not be called from
// another file's static initialisers.
const QString CrLf = QStringLiteral("\r\n");
// Opens a font element and leaves it open: each notice has to write the closing tag itself.
const QString NoticeFont =
    QStringLiteral("<font name=\"MS Sans Serif\" size=\"3.3\" color=\"#FF0000\">");

} // namespace

namespace ConferenceText {

QString invitationCaption(const QString& timeOfDay) {
    return QStringLiteral("Conference Invitation - [") + timeOfDay + QLatin1Char(']');
}

QString roomFullText() {
    return QStringLiteral("Sorry, this conference already has the maximum users allowed in ") +
           QStringLiteral("a conference!");
}

QString leaveQuestion(const QString& room) {
    return QStringLiteral("You are about to exit the conference \"") + room +
           QStringLiteral("\".") + CrLf + QStringLiteral("Do you wish to continue?");
}

QString invalidRoomNameText() {
    return QStringLiteral("Error: You have not entered a valid conference name!") + CrLf +
           QStringLiteral("Conference names can only contain Alpha Numberic Characters!") + CrLf +
           QStringLiteral("[With the exception of \"-\" and \"_\"]");
}

QString invitationSentence(const QString& from, const QString& room) {
    return from + QStringLiteral(" has invited you to the conference \"") + room +
           QStringLiteral("\".");
}

// The match is exact: with "Bob" signed in, a line from "bob" gets OtherColour.
QString messageColour(const QString& from, const QString& currentUser) {
    return from == currentUser ? OwnColour : OtherColour;
}

} // namespace ConferenceText

// Works in one pass over the original characters, so the "&" of a reference just written is not
// escaped again: "a<b&c" becomes "a&lt;b&amp;c".
QString EscapeMarkup(const QString& text) {
    QString escaped;
    // Enough when nothing needs escaping; otherwise the string grows while it is filled.
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

QString RoomEnteredNotice(const QString& room) {
    return NoticeFont + QStringLiteral("----> Entered Conference \"") + EscapeMarkup(room) +
           QStringLiteral("\"</font>") + CrLf + QStringLiteral("<br><br>") + CrLf;
}

QString MemberEnteredNotice(const QString& user) {
    return QStringLiteral("<br>") + NoticeFont + QStringLiteral(" -> ") + EscapeMarkup(user) +
           QStringLiteral(" Entered</font>") + CrLf + QStringLiteral("<br>") + CrLf;
}

QString UnreadableNotice(const QString& user) {
    return QStringLiteral("<br>") + NoticeFont + QStringLiteral(" -> ") + EscapeMarkup(user) +
           QStringLiteral(" sees a question mark in place of some characters of your messages: "
                          "the program there cannot show them.</font>") +
           CrLf + QStringLiteral("<br>") + CrLf;
}

QString MemberLeftNotice(const QString& user) {
    return QStringLiteral("<br>") + NoticeFont + QStringLiteral(" -> ") + EscapeMarkup(user) +
           QStringLiteral(" Left</font>") + CrLf + QStringLiteral("<br>") + CrLf;
}
