/*
 * Each ShowMessage() call is first added to the list of calls, then handed to the hook if one is
 * set, and only then answered, from the front of the queue or with the default.
 */
#include "support/recordingmessageservice.h"

#include <utility>

int RecordingMessageService::ShowMessage(const QString& text, int style, const QString& caption,
                                         QObject* owner) {
    Call call;
    call.text = text;
    call.style = style;
    call.caption = caption;
    call.owner = owner;
    call.liveOwner = owner;
    m_calls.append(call);
    if (m_whileShown) {
        // A copy: the hook may replace itself or end the test's objects.
        const auto whileShown = m_whileShown;
        whileShown(call);
    }
    // Read after the hook has run, so an answer queued by the hook can serve this very call, and a
    // ShowMessage() nested in the hook takes its answer first.
    if (m_answers.empty())
        return m_defaultAnswer;
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void RecordingMessageService::queueAnswer(int answer) {
    m_answers.push_back(answer);
}

void RecordingMessageService::setDefaultAnswer(int answer) {
    m_defaultAnswer = answer;
}

void RecordingMessageService::setWhileShown(std::function<void(const Call&)> whileShown) {
    m_whileShown = std::move(whileShown);
}

QStringList RecordingMessageService::warnings() const {
    QStringList texts;
    for (const Call& call : m_calls) {
        if (call.style == MsgBox::Warning)
            texts << call.text;
    }
    return texts;
}

QStringList RecordingMessageService::texts() const {
    QStringList out;
    for (const Call& call : m_calls)
        out.append(call.text);
    return out;
}

// The default answer and the hook stay as they were set.
void RecordingMessageService::clear() {
    m_calls.clear();
    m_answers.clear();
}
