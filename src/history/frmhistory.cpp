/*
 * A window for reading, searching and deleting kept conversations. Store access goes through
 * m_services.history.use, whose callback copies what it reads into lists that outlive it. Rows of
 * the conversation list and the result list are indexes into m_conversations and m_results, so
 * each pair must change together. A choice in either list leads through showConversation to
 * showPage, which fills the view and records the page in m_shown and m_shownLines; the paging
 * buttons continue from there. Changes in the history come back through a timer to reload().
 */
#include "history/frmhistory.h"

#include "desktop/apppaths.h"
#include "desktop/windowlist.h"
#include "history/historykeeper.h"
#include "messaging/conversationview.h"
#include "messaging/earlierlines.h"
#include "messaging/markuprenderer.h"
#include "messaging/pmtexts.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "settings/clientsettings.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

constexpr int IdRole = Qt::UserRole;

QString conversationLabel(const HistoryStore::Conversation& c, bool withAccount) {
    QString label = c.kind == KeptLine::Kind::Room ? QStringLiteral("Room: ") + c.name : c.name;
    if (withAccount)
        label += QStringLiteral(" (as %1)").arg(c.account);
    return label;
}

QString escaped(QStringView text) {
    return text.toString().toHtmlEscaped();
}

// The first word the index marked in a result's text, without its marks.
QString firstMatch(const QString& marked) {
    // For "the [cat] sat", with brackets standing for the marks, start is 4 and end 8, so three
    // characters from 5 are returned. A text without a complete pair gives an empty string.
    const qsizetype start = marked.indexOf(HistoryStore::MatchStart);
    const qsizetype end = marked.indexOf(HistoryStore::MatchEnd, start + 1);
    if (start < 0 || end < 0)
        return QString();
    return marked.mid(start + 1, end - start - 1);
}

} // namespace

frmHistory::frmHistory(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_services(services) {
    setObjectName(FormName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption);
    buildControls();
    resize(760, 480);
    // Each change restarts this single-shot timer, so a burst of changes leads to one reload,
    // ReloadDelayMs after the last of them.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(ReloadDelayMs);
    connect(&m_reloadTimer, &QTimer::timeout, this, &frmHistory::reload);
    connect(&m_services.history, &HistoryKeeper::changed, &m_reloadTimer,
            qOverload<>(&QTimer::start));
    reload();
}

frmHistory::~frmHistory() = default;

void frmHistory::buildControls() {
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setPlaceholderText(QStringLiteral("Search all conversations"));
    txtSearch->setClearButtonEnabled(true);

    lstConversations = new QListWidget(this);
    lstConversations->setObjectName(QStringLiteral("lstConversations"));
    lblResults = new QLabel(this);
    lblResults->setObjectName(QStringLiteral("lblResults"));
    lstResults = new QListWidget(this);
    lstResults->setObjectName(QStringLiteral("lstResults"));
    lstResults->setWordWrap(true);
    lblResults->hide();
    lstResults->hide();

    cmdMoreResults = new QPushButton(QStringLiteral("&More Results"), this);
    cmdMoreResults->setObjectName(QStringLiteral("cmdMoreResults"));
    cmdMoreResults->hide();

    brwHistory = new ConversationView(this);
    brwHistory->setObjectName(QStringLiteral("brwHistory"));
    cmdEarlier = new QPushButton(QStringLiteral("&Earlier Lines"), this);
    cmdEarlier->setObjectName(QStringLiteral("cmdEarlier"));
    cmdLater = new QPushButton(QStringLiteral("&Later Lines"), this);
    cmdLater->setObjectName(QStringLiteral("cmdLater"));

    cmdDelete = new QPushButton(QStringLiteral("&Delete Conversation"), this);
    cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
    cmdDeleteAll = new QPushButton(QStringLiteral("Delete &All"), this);
    cmdDeleteAll->setObjectName(QStringLiteral("cmdDeleteAll"));
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(txtSearch);
    leftLayout->addWidget(lstConversations, 1);
    leftLayout->addWidget(lblResults);
    leftLayout->addWidget(lstResults, 1);
    leftLayout->addWidget(cmdMoreResults);

    // The conversation with its page buttons, Earlier above it and Later below it.
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(cmdEarlier);
    rightLayout->addWidget(brwHistory, 1);
    rightLayout->addWidget(cmdLater);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 520});

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdDelete);
    buttons->addWidget(cmdDeleteAll);
    buttons->addStretch(1);
    buttons->addWidget(cmdClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    connect(txtSearch, &QLineEdit::textChanged, this, &frmHistory::search);
    connect(lstConversations, &QListWidget::currentRowChanged, this,
            &frmHistory::conversationChosen);
    connect(lstResults, &QListWidget::currentRowChanged, this, &frmHistory::chooseResult);
    connect(cmdMoreResults, &QPushButton::clicked, this, &frmHistory::cmdMoreResults_Click);
    connect(cmdEarlier, &QPushButton::clicked, this, &frmHistory::cmdEarlier_Click);
    connect(cmdLater, &QPushButton::clicked, this, &frmHistory::cmdLater_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmHistory::cmdDelete_Click);
    connect(cmdDeleteAll, &QPushButton::clicked, this, &frmHistory::cmdDeleteAll_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmHistory::closeEvent(QCloseEvent* event) {
    // Deletion after closing is deferred, and until then the window list must not hand this window
    // out as the open one. The flag keeps a repeated close event from removing it twice.
    if (!m_unloaded) {
        m_unloaded = true;
        m_services.windows.remove(this);
    }
    event->accept();
}

// --- conversations ------------------------------------------------------------------------

void frmHistory::reload() {
    m_reloadTimer.stop();
    // Remembered by id, because rows shift when conversations come, go or change order.
    const qint64 chosen = m_shown;
    QList<HistoryStore::Conversation> conversations;
    m_services.history.use([&](HistoryStore& store) { conversations = store.conversations(); });
    m_conversations = conversations;
    // Labels name the account only when more than one is present; Ann and ann count as one.
    QSet<QString> accounts;
    for (const HistoryStore::Conversation& c : std::as_const(m_conversations))
        accounts.insert(c.account.toCaseFolded());

    // Without the blocker, clearing the list and setting the row would call conversationChosen,
    // which would jump to the last page and lose the reader's place.
    const QSignalBlocker blocker(lstConversations);
    lstConversations->clear();
    int row = -1;
    for (const HistoryStore::Conversation& c : std::as_const(m_conversations)) {
        auto* item = new QListWidgetItem(conversationLabel(c, accounts.size() > 1));
        item->setData(IdRole, c.id);
        item->setToolTip(EarlierLines::timeText(c.last));
        lstConversations->addItem(item);
        if (c.id == chosen)
            row = lstConversations->count() - 1;
    }
    lstConversations->setCurrentRow(row);
    // The conversation on show is no longer in the list: empty the view and all that describes its
    // page, so that no button acts on a dead id.
    if (row < 0 && chosen != 0) {
        brwHistory->clearConversation();
        m_shown = 0;
        m_shownLines.clear();
        m_hasEarlier = m_hasLater = false;
    }
    // Runs the search again for lines added or deleted since, which goes back to the first page of
    // results. It comes after m_conversations is filled, as the result labels are looked up there.
    if (!txtSearch->text().isEmpty())
        search(txtSearch->text());
    updateButtons();
}

bool frmHistory::chooseConversation(KeptLine::Kind kind, const QString& name,
                                    const QString& account) {
    // A matching account wins; otherwise the first row with the right kind and name is taken. With
    // rows "bob as ann" and "bob as carl", asking for bob as carl first notes row 0, then settles
    // on row 1; asking as dora keeps row 0.
    int fallback = -1;
    for (int row = 0; row < m_conversations.size(); ++row) {
        const HistoryStore::Conversation& c = m_conversations[row];
        if (c.kind != kind || c.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (c.account.compare(account, Qt::CaseInsensitive) == 0) {
            fallback = row;
            break;
        }
        if (fallback < 0)
            fallback = row;
    }
    if (fallback < 0)
        return false;
    lstConversations->setCurrentRow(fallback);
    return true;
}

void frmHistory::conversationChosen(int row) {
    if (row < 0 || row >= m_conversations.size())
        return;
    showConversation(m_conversations[row].id, 0);
}

// Shows the conversation's last page, or the page around the line `around`, and scrolls to
// the end or to that line. One line more than a page is read on each side: whether there is
// an earlier or a later page.
void frmHistory::showConversation(qint64 conversation, qint64 around) {
    QList<KeptLine> before;
    QList<KeptLine> after;
    // Around a line, half a page is read to each side. Were LinesShown 100, 51 lines would be
    // asked for on each side; 51 coming back means there is a further page, and the one too many
    // is dropped.
    const int half = LinesShown / 2;
    m_services.history.use([&](HistoryStore& store) {
        if (around == 0) {
            before = store.lastLines(conversation, LinesShown + 1);
        } else {
            before = store.linesAround(conversation, around, half + 1, 0);
            after = store.linesAround(conversation, around, 0, half + 1);
        }
    });
    const int beforeShown = around == 0 ? LinesShown : half;
    const bool earlier = before.size() > beforeShown;
    // Lines run oldest first, so the surplus is at the front here and at the back in `after`.
    if (earlier)
        before.removeFirst();
    const bool later = after.size() > half;
    if (later)
        after.removeLast();
    showPage(conversation, before + after, earlier, later,
             around == 0 ? Scroll::ToEnd : Scroll::Stay);
}

void frmHistory::showPage(qint64 conversation, const QList<KeptLine>& lines, bool earlier,
                          bool later, Scroll scroll) {
    brwHistory->clearConversation();
    m_shown = conversation;
    m_shownLines.clear();
    m_hasEarlier = earlier;
    m_hasLater = later;
    MarkupOptions options;
    options.Emote = m_services.settings.Emote;
    options.smiliesDir = m_services.paths.smiliesDir();
    options.locale = QLocale::system();
    EarlierLines::TimeTexts times;
    for (const KeptLine& line : std::as_const(lines)) {
        const QString& colour = line.direction == KeptLine::Direction::Outgoing
                                    ? PMText::OwnColour
                                    : PMText::PartnerColour;
        brwHistory->setNextLineTime(line.time, QString(), ConversationView::InlineTime::InText);
        ignoreFailure(
            [&] { EarlierLines::write(line, *brwHistory, options, colour, times(line.time)); });
        // One id for each line, in view order: chooseResult takes an id's position here as the
        // line number in the view, and the paging buttons start from the first and last.
        m_shownLines.append(line.id);
    }
    // An empty selection on the first line brings the top into view; it needs a line to stand on.
    if (scroll == Scroll::ToEnd)
        brwHistory->scrollToEnd();
    else if (scroll == Scroll::ToStart && brwHistory->lineCount() > 0)
        brwHistory->setSelection({0, 0}, {0, 0});
    updateButtons();
}

// The page before the first line shown, its end in view: reading on upwards.
void frmHistory::cmdEarlier_Click() {
    if (m_shown == 0 || m_shownLines.isEmpty())
        return;
    const qint64 conversation = m_shown;
    QList<KeptLine> lines;
    m_services.history.use([&](HistoryStore& store) {
        lines = store.linesAround(conversation, m_shownLines.first(), LinesShown + 1, 0);
    });
    // Nothing earlier after all, for instance because it was deleted since: keep the page and turn
    // the button off.
    if (lines.isEmpty()) {
        m_hasEarlier = false;
        updateButtons();
        return;
    }
    const bool earlier = lines.size() > LinesShown;
    if (earlier)
        lines.removeFirst();
    // Later is true without asking: the page just left lies below.
    showPage(conversation, lines, earlier, true, Scroll::ToEnd);
}

// The page after the last line shown, its start in view: reading on downwards.
void frmHistory::cmdLater_Click() {
    if (m_shown == 0 || m_shownLines.isEmpty())
        return;
    const qint64 conversation = m_shown;
    QList<KeptLine> lines;
    m_services.history.use([&](HistoryStore& store) {
        // The later side begins with the id given, so one past the last line keeps that line from
        // being shown twice.
        lines = store.linesAround(conversation, m_shownLines.last() + 1, 0, LinesShown + 1);
    });
    if (lines.isEmpty()) {
        m_hasLater = false;
        updateButtons();
        return;
    }
    const bool later = lines.size() > LinesShown;
    if (later)
        lines.removeLast();
    showPage(conversation, lines, true, later, Scroll::ToStart);
}

// --- search -------------------------------------------------------------------------------

void frmHistory::search(const QString& text) {
    // For a call with text that is not in the box: the box follows, its signal blocked so that
    // search() does not run again from within.
    if (txtSearch->text() != text) {
        const QSignalBlocker blocker(txtSearch);
        txtSearch->setText(text);
    }
    const bool searching = !HistoryStore::matchExpression(text).isEmpty();
    QList<HistoryStore::Match> results;
    if (searching)
        m_services.history.use(
            [&](HistoryStore& store) { results = store.search(text, MaxResults + 1); });
    // Kept for cmdMoreResults_Click, so that the next page continues this same search.
    m_searched = text;
    m_results.clear();
    {
        const QSignalBlocker blocker(lstResults);
        lstResults->clear();
    }
    // Also called with an empty page when not searching, which resets m_moreResults and hides its
    // button.
    addResults(results);
    lblResults->setVisible(searching);
    lstResults->setVisible(searching);
    lstConversations->setVisible(!searching);
}

void frmHistory::cmdMoreResults_Click() {
    if (!m_moreResults || m_results.isEmpty())
        return;
    QList<HistoryStore::Match> page;
    // Results come newest first, so the last one is the bound for older lines. Paging by id, not
    // by a count, keeps lines added meanwhile from shifting the pages.
    const qint64 oldest = m_results.last().line;
    m_services.history.use(
        [&](HistoryStore& store) { page = store.search(m_searched, MaxResults + 1, oldest); });
    addResults(page);
}

// A page of results (one more than shown when there are more) at the end of the list.
void frmHistory::addResults(const QList<HistoryStore::Match>& page) {
    // MaxResults + 1 were asked for, so a larger page proves there are more; the extra one is not
    // shown and comes again with the next page.
    m_moreResults = page.size() > MaxResults;
    const QSignalBlocker blocker(lstResults);
    for (const HistoryStore::Match& match : page.mid(0, MaxResults)) {
        // Appended in step with the list items, since chooseResult uses the row as the index.
        m_results.append(match);
        QString where;
        for (const HistoryStore::Conversation& c : std::as_const(m_conversations)) {
            if (c.id == match.conversation)
                where = conversationLabel(c, false);
        }
        auto* item = new QListWidgetItem(lstResults);
        // The label reads rich text, so names and message text are escaped, or a "<" in them would
        // start a tag. The four values go in with one call to arg(), so that a "%1" inside a
        // message is not replaced in turn.
        auto* label =
            new QLabel(QStringLiteral("<small>%1, %2</small><br><b>%3:</b> %4")
                           .arg(escaped(where), escaped(EarlierLines::timeText(match.time)),
                                escaped(match.sender), resultHtml(match.text)));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("lblResult"));
        label->setContentsMargins(2, 2, 2, 2);
        item->setSizeHint(label->sizeHint());
        lstResults->setItemWidget(item, label);
    }
    showResultCount();
}

void frmHistory::showResultCount() {
    lblResults->setText(
        m_results.isEmpty()
            ? QStringLiteral("Nothing found.")
            : QStringLiteral("%1 lines found%2:")
                  .arg(m_results.size())
                  .arg(m_moreResults ? QStringLiteral(" (the newest; more below)") : QString()));
    // Only while searching: no search, no results, no more of them.
    cmdMoreResults->setVisible(m_moreResults);
}

QString frmHistory::resultHtml(const QString& markedText, int length) {
    // Around the first word found, so that it shows in a long line.
    qsizetype from = 0;
    const qsizetype first = markedText.indexOf(HistoryStore::MatchStart);
    // With length 90, a text of 300 and the first mark at 200, from is 170: 30 characters lead up
    // to the word, the part runs to 259, and both ends get an ellipsis. The cut lies before the
    // first mark, so the part never starts inside a marked word.
    if (markedText.size() > length && first > length / 3)
        from = first - length / 3;
    const QString part = markedText.mid(from, length);
    QString html = from > 0 ? QStringLiteral("&hellip;") : QString();
    qsizetype at = 0;
    bool marked = false;
    // Looks in turn for a start and an end mark. The text up to it is escaped and the mark itself
    // replaced by tags, which therefore stay unescaped. When no further mark is found, the rest of
    // the part is written and `at` moves past its end.
    while (at < part.size()) {
        const QChar mark = marked ? HistoryStore::MatchEnd : HistoryStore::MatchStart;
        qsizetype next = part.indexOf(mark, at);
        if (next < 0)
            next = part.size();
        html += escaped(QStringView(part).mid(at, next - at))
                    .replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (next < part.size())
            html += marked ? QStringLiteral("</b></span>")
                           : QStringLiteral("<span style=\"background-color:#FFE97A\"><b>");
        if (next < part.size())
            marked = !marked;
        at = next + 1;
    }
    // The cut can fall inside a marked word, whose tags still need closing.
    if (marked)
        html += QStringLiteral("</b></span>");
    if (from + length < markedText.size())
        html += QStringLiteral("&hellip;");
    return html;
}

void frmHistory::chooseResult(int row) {
    if (row < 0 || row >= m_results.size())
        return;
    const HistoryStore::Match& match = m_results[row];
    showConversation(match.conversation, match.line);
    const int line = int(m_shownLines.indexOf(match.line));
    if (line < 0)
        return;
    // The word found, selected where it stands in the line (after the time and the name).
    const QString text = brwHistory->lineText(line);
    const QString word = firstMatch(match.text);
    // The search starts behind the name, so that the name is not taken for the word. In "10:02
    // Bob: hi bob" the name begins at 6, the search at 10, and "bob" is found at 14.
    const qsizetype nameEnd = text.indexOf(match.sender + QLatin1Char(':'));
    qsizetype at = word.isEmpty()
                       ? -1
                       : text.indexOf(word, qMax<qsizetype>(0, nameEnd + match.sender.size() + 1),
                                      Qt::CaseInsensitive);
    // When the word is not found in the drawn text, an empty selection at the line's start still
    // leads to the line.
    if (at < 0)
        brwHistory->setSelection({line, 0}, {line, 0});
    else
        brwHistory->setSelection({line, int(at)}, {line, int(at + word.size())});
}

// --- deleting -----------------------------------------------------------------------------

void frmHistory::updateButtons() {
    cmdEarlier->setEnabled(m_shown != 0 && m_hasEarlier);
    cmdLater->setEnabled(m_shown != 0 && m_hasLater);
    cmdDelete->setEnabled(m_shown != 0);
    cmdDeleteAll->setEnabled(!m_conversations.isEmpty());
}

void frmHistory::cmdDelete_Click() {
    if (m_shown == 0)
        return;
    QString name;
    for (const HistoryStore::Conversation& c : std::as_const(m_conversations)) {
        if (c.id == m_shown)
            name = conversationLabel(c, false);
    }
    const int answer = m_services.messages.ShowMessage(
        QStringLiteral("Delete the history of the conversation \"%1\"?").arg(name),
        MsgBox::YesNoQuestion, Caption, this);
    if (answer != MsgBox::Yes)
        return;
    const qint64 conversation = m_shown;
    // commit() goes before the deletion, so that whatever it writes is deleted too.
    m_services.history.commit();
    m_services.history.use([&](HistoryStore& store) { store.deleteConversation(conversation); });
    // Not left to the timer: the row and the page of the deleted conversation go at once.
    reload();
}

void frmHistory::cmdDeleteAll_Click() {
    const int answer =
        m_services.messages.ShowMessage(QStringLiteral("Delete the history of every conversation?"),
                                        MsgBox::YesNoQuestion, Caption, this);
    if (answer != MsgBox::Yes)
        return;
    // Same order as for one conversation: commit, delete, then reload, which empties the view once
    // its conversation is gone.
    m_services.history.commit();
    m_services.history.use([](HistoryStore& store) { store.deleteAll(); });
    reload();
}
