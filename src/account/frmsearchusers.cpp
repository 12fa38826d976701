/*
 * Runs one user-name search at a time and lists the names the server returns. cmdSearch_Click
 * validates the query, disables the window and sends it; SearchResults later fills the list,
 * enables the window and reports the count. The status label is the shared state between them:
 * isSearching compares its text, and closeEvent relies on that to hold the window open during a
 * query. The actions on a result take their name from the current selection. Sorting starts with
 * the first click on the header and then also applies to later results.
 */
#include "account/frmsearchusers.h"

#include "contacts/userprofile.h"
#include "desktop/centrewindow.h"
#include "desktop/desktopservices.h"
#include "desktop/twips.h"
#include "desktop/windowlinks.h"
#include "desktop/windowlist.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "wire/wirecodec.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The routine name given to reportFailure along with a failed search.
const QString SearchRoutine = QStringLiteral("frmSearchUsers.cmdSearch_Click");

// A result row; user names sort without regard to letter case.
class ResultItem : public QTreeWidgetItem {
public:
    explicit ResultItem(const QString& name)
        : QTreeWidgetItem(QStringList{name}) {}
    // The second comparison breaks ties, so names that differ in case alone still have a fixed
    // order. "Anna" sorts before "bob" by the folded comparison; "Bob" and "bob" fold to equal,
    // and "Bob" then comes first because capitals have lower codes.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int folded = text(0).compare(other.text(0), Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : text(0) < other.text(0);
    }
};

} // namespace

// The Window flag makes this a separate window even when it has a parent. Services and Links hold
// references, so the objects behind them must outlive it.
frmSearchUsers::frmSearchUsers(const Services& services, const Links& links, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_services(services)
    , m_links(links) {
    setObjectName(QStringLiteral("frmSearchUsers"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search Users"));
    buildControls();
    // A twip is 1/1440 inch, so at 96 dpi the designed 4710 by 2925 twips come to 314 by 195
    // pixels.
    const QSize designed(Twips::toPixels(DesignWidth, logicalDpiX()),
                         Twips::toPixels(DesignHeight, logicalDpiY()));
    // Takes the larger value in each direction: a layout that needs 300 by 240 gives 314 by 240.
    // It must follow buildControls, since the hint comes from the layout made there.
    setFixedSize(designed.expandedTo(minimumSizeHint()));
    if (const QScreen* where = screen())
        centreWindow(*this, where->availableGeometry());
    setStatus(ReadyText);
}

frmSearchUsers::~frmSearchUsers() = default;

void frmSearchUsers::buildControls() {
    fraQuery = new QGroupBox(QStringLiteral("Search Query"), this);
    fraQuery->setObjectName(QStringLiteral("fraQuery"));
    txtQuery = new QLineEdit(fraQuery);
    txtQuery->setObjectName(QStringLiteral("txtQuery"));
    txtQuery->setMaxLength(QueryLength);
    cmdSearch = new QPushButton(QStringLiteral("&Search"), fraQuery);
    cmdSearch->setObjectName(QStringLiteral("cmdSearch"));
    // The box starts empty and textChanged fires on a change, so the initial state has to be set
    // by hand.
    cmdSearch->setEnabled(false);
    auto* queryRow = new QHBoxLayout(fraQuery);
    queryRow->addWidget(txtQuery, 1);
    queryRow->addWidget(cmdSearch);

    fraResults = new QGroupBox(QStringLiteral("Search Results"), this);
    fraResults->setObjectName(QStringLiteral("fraResults"));
    lvResults = new QTreeWidget(fraResults);
    lvResults->setObjectName(QStringLiteral("lvResults"));
    lvResults->setColumnCount(1);
    lvResults->setHeaderLabels({QStringLiteral("Username")});
    lvResults->setRootIsDecorated(false);
    lvResults->setItemsExpandable(false);
    lvResults->setUniformRowHeights(true);
    lvResults->setSelectionMode(QAbstractItemView::SingleSelection);
    lvResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Needed for the list to emit customContextMenuRequested, which opens the result menu.
    lvResults->setContextMenuPolicy(Qt::CustomContextMenu);
    // Names stay in the order they were added until the header is clicked; sortResults then sorts
    // explicitly.
    lvResults->setSortingEnabled(false);
    lvResults->header()->setSectionsClickable(true);
    // Room for a few names whatever the font: the window grows past its designed size rather
    // than leave the list a sliver.
    const int rowHeight = lvResults->fontMetrics().height() + RowPadding;
    // Header, five rows and both frame edges. With a font 15 pixels high a row counts 21, so the
    // rows take 105.
    lvResults->setMinimumHeight(lvResults->header()->sizeHint().height() +
                                VisibleResultRows * rowHeight + 2 * lvResults->frameWidth());
    auto* resultsBox = new QVBoxLayout(fraResults);
    resultsBox->addWidget(lvResults);

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setSizeGripEnabled(false);
    m_statusText = new QLabel(sbStatus);
    m_statusText->setObjectName(QStringLiteral("sbStatusText"));
    sbStatus->addWidget(m_statusText, 1);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(6, 6, 6, 0);
    window->addWidget(fraQuery);
    window->addWidget(fraResults, 1);
    window->addWidget(sbStatus);

    // The result pop-up, on no menu bar.
    mnuContext = new QMenu(this);
    mnuContext->setObjectName(QStringLiteral("mnuContext"));
    mnuContextSendPM = mnuContext->addAction(QStringLiteral("&Send PM"));
    mnuContextSendPM->setObjectName(QStringLiteral("mnuContextSendPM"));
    mnuContextViewProfile = mnuContext->addAction(QStringLiteral("&View Profile"));
    mnuContextViewProfile->setObjectName(QStringLiteral("mnuContextViewProfile"));
    mnuContext->addSeparator();
    mnuContextAddAsBuddy = mnuContext->addAction(QStringLiteral("&Add As Buddy"));
    mnuContextAddAsBuddy->setObjectName(QStringLiteral("mnuContextAddAsBuddy"));

    connect(txtQuery, &QLineEdit::textChanged, this, &frmSearchUsers::txtQuery_Change);
    // Enter bypasses the button, so its enabled state is tested here to keep the same length rule.
    connect(txtQuery, &QLineEdit::returnPressed, this, [this] {
        if (cmdSearch->isEnabled())
            cmdSearch_Click();
    });
    connect(cmdSearch, &QPushButton::clicked, this, &frmSearchUsers::cmdSearch_Click);
    connect(lvResults, &QTreeWidget::itemDoubleClicked, this, &frmSearchUsers::lvResults_DblClick);
    // The position is relative to the list's viewport, so it is the viewport that maps it to the
    // screen. With nothing selected no menu appears.
    connect(lvResults, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!lvResults->selectedItems().isEmpty())
            mnuContext->popup(lvResults->viewport()->mapToGlobal(at));
    });
    connect(lvResults->header(), &QHeaderView::sectionClicked, this,
            &frmSearchUsers::lvResults_ColumnClick);
    connect(mnuContextSendPM, &QAction::triggered, this, &frmSearchUsers::mnuContextSendPM_Click);
    connect(mnuContextViewProfile, &QAction::triggered, this,
            &frmSearchUsers::mnuContextViewProfile_Click);
    connect(mnuContextAddAsBuddy, &QAction::triggered, this,
            &frmSearchUsers::mnuContextAddAsBuddy_Click);
}

QString frmSearchUsers::statusText() const {
    return m_statusText->text();
}

// Any setStatus call with another text ends the searching state, and closeEvent then no longer
// holds the window.
bool frmSearchUsers::isSearching() const {
    return statusText() == SearchingText;
}

void frmSearchUsers::setStatus(const QString& text) {
    m_statusText->setText(text);
}

// The menu entries are actions, not widgets, so disabling the list does not reach them; they need
// their own loop.
void frmSearchUsers::setControlsEnabled(bool enabled) {
    for (QWidget* control : std::initializer_list<QWidget*>{fraQuery, txtQuery, cmdSearch,
                                                            fraResults, lvResults, sbStatus})
        control->setEnabled(enabled);
    for (QAction* item : {mnuContextSendPM, mnuContextViewProfile, mnuContextAddAsBuddy})
        item->setEnabled(enabled);
    // Search stays bound to its rule: a query of three characters or more.
    if (enabled)
        txtQuery_Change();
}

void frmSearchUsers::txtQuery_Change() {
    // Counts the characters as typed, spaces included: "ab" leaves the button off, "abc" turns it
    // on.
    cmdSearch->setEnabled(txtQuery->text().size() > 2);
}

void frmSearchUsers::cmdSearch_Click() {
    // Kept so that a failed send can put back the earlier status, such as the match count of the
    // previous search.
    const QString before = statusText();
    reportFailure(m_services.reporter, SearchRoutine, [&] {
        // The old results go before the query is checked, so an invalid query also leaves the list
        // empty.
        lvResults->clear();
        setControlsEnabled(false);
        const QString query = txtQuery->text();
        if (!IsValidName(query)) {
            // The controls were disabled above and no answer will come to enable them, so this
            // exit has to do it.
            setControlsEnabled(true);
            m_services.messages.ShowMessage(InvalidQueryText, MsgBox::Information, QString(), this);
            return;
        }
        setStatus(SearchingText);
        try {
            m_services.session.send(Command::SU(query));
        } catch (...) {
            // Nothing went out, so no answer will come: the window is ready again.
            setStatus(before);
            setControlsEnabled(true);
            // Passed on so that reportFailure still sees the error after the window has been
            // restored.
            throw;
        }
    });
}

// Replaces the whole list. An empty answer is a normal outcome: it skips the parsing and reports 0
// matches.
void frmSearchUsers::SearchResults(const QString& results) {
    lvResults->clear();
    if (!results.isEmpty()) {
        QList<QTreeWidgetItem*> items;
        for (const QString& name : ParseSearchResults(results))
            items.append(new ResultItem(name));
        // The tree takes ownership of the items; the next clear() deletes them.
        lvResults->addTopLevelItems(items);
        // New items arrive unsorted, so an order the user has already chosen is applied again.
        if (m_sorted)
            sortResults();
    }
    setControlsEnabled(true);
    // Emptying the box runs txtQuery_Change, which turns Search off again until three characters
    // are typed.
    txtQuery->clear();
    // Counts the rows actually listed: two names give "[ Search Complete: 2 Match(es)! ]".
    // Replacing the "Searching..." text is also what ends the query state.
    setStatus(completeText(lvResults->topLevelItemCount()));
    // Disabled while the query was out, the window lost the keyboard: it is back in the
    // query box for the next search.
    if (!focusWidget())
        txtQuery->setFocus(Qt::OtherFocusReason);
}

// The list allows a single selection, so the first selected item is the only one.
QString frmSearchUsers::selectedName() const {
    const QList<QTreeWidgetItem*> selected = lvResults->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(0);
}

// Also serves the Send PM entry. It goes by the selection, so without a selected name it does
// nothing.
void frmSearchUsers::lvResults_DblClick() {
    const QString name = selectedName();
    if (!name.isEmpty())
        m_links.conversations.OpenPMWindow(name);
}

void frmSearchUsers::mnuContextSendPM_Click() {
    lvResults_DblClick();
}

void frmSearchUsers::mnuContextViewProfile_Click() {
    const QString name = selectedName();
    if (name.isEmpty())
        return;
    // Without a web site there is no profile page; as the other View Profile commands.
    if (m_services.session.SiteAddress().isEmpty()) {
        m_services.beeper.Beep();
        return;
    }
    OpenUserProfile(m_services.urls, m_services.session.SiteAddress(), name);
}

void frmSearchUsers::mnuContextAddAsBuddy_Click() {
    const QString name = selectedName();
    if (name.isEmpty())
        return;
    m_links.buddyDialogs.openAddBuddy(name);
}

// The order is flipped before sorting. It starts as ascending, so the first click sorts descending
// and the second ascending.
void frmSearchUsers::lvResults_ColumnClick() {
    m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sorted = true;
    sortResults();
}

// The indicator is set by hand because the list's own sorting is off. sortItems compares rows
// through ResultItem's operator<.
void frmSearchUsers::sortResults() {
    lvResults->header()->setSortIndicatorShown(true);
    lvResults->header()->setSortIndicator(0, m_sortOrder);
    lvResults->sortItems(0, m_sortOrder);
}

void frmSearchUsers::closeEvent(QCloseEvent* event) {
    // The user may not close the window while a query is outstanding; the program may. A
    // query on a connection that is gone will not be answered, so then the user may, too.
    if (event->spontaneous() && isSearching() && m_services.session.isConnected()) {
        event->ignore();
        return;
    }
    // Keeps the removal from the window list to one time if a further close event arrives.
    if (!m_released) {
        m_released = true;
        m_services.windows.remove(this);
    }
    QWidget::closeEvent(event);
    event->accept();
}
