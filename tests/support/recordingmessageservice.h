#pragma once

// A MessageService that opens no box: it records every call and answers from a script.

#include "protocol/messageservice.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class RecordingMessageService : public MessageService {
public:
    struct Call {
        QString text;
        int style = 0;
        QString caption;
        QObject* owner = nullptr;    // as passed, for comparing
        QPointer<QObject> liveOwner; // null once the owner is gone
    };

    int ShowMessage(const QString& text, int style, const QString& caption,
                    QObject* owner) override;

    // Answers for the next calls, in order; once they are used up, the default answer.
    void queueAnswer(int answer);
    void setDefaultAnswer(int answer);
    // Runs while the "box" is open, as the work of the nested event loop of a real modal box
    // (more data arriving, a timer, a window closing).
    void setWhileShown(std::function<void(const Call&)> whileShown);

    const QList<Call>& calls() const { return m_calls; }
    QStringList texts() const;
    // The texts of the report boxes (warning style) shown so far.
    QStringList warnings() const;
    qsizetype count() const { return m_calls.size(); }
    void clear();

private:
    QList<Call> m_calls;
    std::deque<int> m_answers;
    int m_defaultAnswer = MsgBox::Ok;
    std::function<void(const Call&)> m_whileShown;
};
