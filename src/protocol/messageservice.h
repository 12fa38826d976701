#pragma once

#include <QString>

class QObject;

// Styles and answers of the message box service, as numbers the callers pass and compare.
namespace MsgBox {
enum Style : int {
    Information = 64,             // information icon, OK
    Warning = 48,                 // warning icon, OK (the error reporter)
    YesNoQuestion = 36,           // question icon, Yes and No
    YesNoCancelQuestion = 35,     // question icon, Yes, No and Cancel
    SystemModalInformation = 4160 // application-modal information that stays on top
};
enum Answer : int { Ok = 1, Cancel = 2, Yes = 6, No = 7 };
} // namespace MsgBox

// The modal message box. An empty caption means the application title; a null owner means
// no owner window. Returns the answer's code.
class MessageService {
public:
    virtual ~MessageService() = default;
    virtual int ShowMessage(const QString& text, int style, const QString& caption,
                            QObject* owner) = 0;
};
