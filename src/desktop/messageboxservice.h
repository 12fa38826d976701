/*
 * Lets code that knows only MessageService ask the user and wait for the answer.
 */
#pragma once

#include "protocol/messageservice.h"

// ShowMessage on QMessageBox.
class MessageBoxService : public MessageService {
public:
    int ShowMessage(const QString& text, int style, const QString& caption,
                    QObject* owner) override;
};
