#pragma once

// The texts of the conference windows and dialogs, the notice lines the room records write
// into the conversation, and the rules for what is sent: all free of windows, so that they are
// checked piece by piece.

#include <QString>
#include <QStringList>

namespace ConferenceText {

// Window captions.
inline const QString RoomSuffix = QStringLiteral(" - [ Conference Room ]");
inline const QString InitialCaption = QStringLiteral(" [ Conference Room ]");
inline QString roomCaption(const QString& room) {
    return room + RoomSuffix;
}
inline const QString OpenCaption = QStringLiteral("Open Conference Room");
inline const QString OpenFrameCaption =
    QStringLiteral("Enter the name of the Conference Room you wish to open:");
inline const QString InviteCaption = QStringLiteral("Invite Users To The Conference");
inline const QString InvitationDialogCaption = QStringLiteral("Conference Invitation");
// "Conference Invitation - [" + time of day + "]".
QString invitationCaption(const QString& timeOfDay);

// The "+CDet" answer for a room that is full.
inline const QString ConfFull = QStringLiteral("ConfFull");
QString roomFullText();
inline const QString RoomFullCaption = QStringLiteral("Conference Full");

// The question before leaving a room with other members in it.
QString leaveQuestion(const QString& room);
inline const QString LeaveCaption = QStringLiteral("Exit Conference");

// The Open Conference Room dialog's refusal of a name.
QString invalidRoomNameText();
inline const QString InputErrorCaption = QStringLiteral("Input Error");

// The Invite Users dialog.
inline const QString RoomAtLimitText =
    QStringLiteral("Error: The conference already has the maximum users allowed!");
inline const QString DefaultInvitationText =
    QStringLiteral("Please come and join the conference which is \r\nbeing held!\r\n");
// The invitation dialog's sentence: from + " has invited you to the conference \"" + room + "\".".
QString invitationSentence(const QString& from, const QString& room);
inline const QString InvitationMessageLabel =
    QStringLiteral("The user also sent this message with their invitation:");
inline const QString InvitationQuestion = QStringLiteral("Do you wish to accept the invitation?");

// Conversation colours of a "+CM" line's name and text: the user's own lines (the sender's
// name equal to the user's, letter case included) and everybody else's.
inline const QString OwnColour = QStringLiteral("#0000C0");
inline const QString OtherColour = QStringLiteral("#000000");
QString messageColour(const QString& from, const QString& currentUser);

} // namespace ConferenceText

// The notice lines written into the conversation by the room records, each one piece of
// markup. Names and the room name come from the server or another user: "<", ">" and "&" in
// them are written as character references, so that they are shown as typed and never become
// markup.
QString EscapeMarkup(const QString& text);
QString RoomEnteredNotice(const QString& room);   // "+CDet" with the member list
QString MemberEnteredNotice(const QString& user); // "+CO"
QString MemberLeftNotice(const QString& user);    // "+CE"
QString UnreadableNotice(const QString& user);    // "+XL": a member sees "?"

// A message is sent only when, made ready, it is longer than one character.
inline constexpr int MinimumMessageLength = 2;

// Room names typed by the user: longer than 3 characters (the box takes at most 30).
inline constexpr int MinimumRoomNameLength = 4;
inline constexpr int MaximumRoomNameLength = 30;
// The invitation text: at most 150 characters, a line break counting as two.
inline constexpr int MaximumInvitationLength = 150;
