/*
 * Lets the user edit the list of chat servers in a window of its own. The view, the buttons and
 * the address box all work on one ServerListModel, which holds the list, judges additions and
 * renames, and knows whether there are unsaved changes. Form_Load fills the model from the server
 * list file and cmdSaveLst_Click writes it back, both with failures passed to the reporter.
 * closeEvent ties this together: it asks about unsaved changes, may save through the same method,
 * and takes the window off the window list once it really closes.
 */
#include "settings/frmsrvlst.h"

#include "desktop/apppaths.h"
#include "desktop/windowlist.h"
#include "protocol/appconstants.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "settings/serverlistmodel.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

const QString DuplicateText = QStringLiteral("Server already in the list!");
const QString TooShortText =
    QStringLiteral("A Server Address Should Be At Least Two Charaters Long!");
const QString NotConnectedText =
    QStringLiteral("You do not appear to be connected to a chat server!");
const QString NothingSelectedText = QStringLiteral("Please Select A Server First!");
const QString RenameTooShortText =
    QStringLiteral("Error: Server names are at least two chars long!");
const QString UnsavedCaption = QStringLiteral("Server List Changes");
const QString UnsavedText = QStringLiteral("Note: You have not saved your changes.") + App::CrLf +
                            QStringLiteral("Do you wish to save your changes?");

// Every node shows the server picture.
class ServerItemDelegate : public QStyledItemDelegate {
public:
    ServerItemDelegate(const QIcon& icon, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_icon(icon) {}

protected:
    // Runs after the base class has filled the option from the model, so the picture replaces any
    // the model supplies. With a null icon the option stays as the base class left it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (m_icon.isNull())
            return;
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->icon = m_icon;
    }

private:
    QIcon m_icon;
};

} // namespace

frmSrvLst::frmSrvLst(const Services& services, QWidget* owner)
    : QWidget(owner, Qt::Window)
    , m_services(services)
    , m_model(new ServerListModel(this)) {
    setObjectName(QStringLiteral("frmSrvLst"));
    // Closing deletes the window, so it must be created with new and not be used after an accepted
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Edit Server List"));
    buildControls();
    // The message box waits until the edit has ended, so it cannot cut into the editor's
    // own focus handling.
    connect(m_model, &ServerListModel::renameRefused, this, &frmSrvLst::renameRefused,
            Qt::QueuedConnection);
    // Comes last, when the view is attached and the refusal signal is connected. If loading fails,
    // the failure is reported and the window still opens.
    Form_Load();
}

frmSrvLst::~frmSrvLst() = default;

void frmSrvLst::buildControls() {
    lstSrvrs = new QTreeView(this);
    lstSrvrs->setObjectName(QStringLiteral("lstSrvrs"));
    lstSrvrs->setModel(m_model);
    lstSrvrs->setHeaderHidden(true);
    lstSrvrs->setRootIsDecorated(false);
    lstSrvrs->setItemsExpandable(false);
    lstSrvrs->setSelectionMode(QAbstractItemView::SingleSelection);
    // A click on the row already selected, or the platform's edit key, starts a rename in place.
    // The model decides on the new name and reports a refusal through renameRefused.
    lstSrvrs->setEditTriggers(QAbstractItemView::SelectedClicked |
                              QAbstractItemView::EditKeyPressed);
    lstSrvrs->setItemDelegate(new ServerItemDelegate(
        QIcon(m_services.paths.iconsDir() + QStringLiteral("server.png")), lstSrvrs));

    cmdDelSel = new QPushButton(QStringLiteral("&Delete Server"), this);
    cmdDelSel->setObjectName(QStringLiteral("cmdDelSel"));
    cmdSaveLst = new QPushButton(QStringLiteral("&Save Changes"), this);
    cmdSaveLst->setObjectName(QStringLiteral("cmdSaveLst"));

    auto* frame = new QGroupBox(QStringLiteral("Add A Server"), this);
    txtSrvrAdd = new QLineEdit(frame);
    txtSrvrAdd->setObjectName(QStringLiteral("txtSrvrAdd"));
    cmdCurrentSrvr = new QPushButton(QStringLiteral("&Current Server"), frame);
    cmdCurrentSrvr->setObjectName(QStringLiteral("cmdCurrentSrvr"));
    cmdAddSrvr = new QPushButton(QStringLiteral("&Add Server"), frame);
    cmdAddSrvr->setObjectName(QStringLiteral("cmdAddSrvr"));

    connect(cmdDelSel, &QPushButton::clicked, this, &frmSrvLst::cmdDelSel_Click);
    connect(cmdSaveLst, &QPushButton::clicked, this, &frmSrvLst::cmdSaveLst_Click);
    connect(cmdCurrentSrvr, &QPushButton::clicked, this, &frmSrvLst::cmdCurrentSrvr_Click);
    connect(cmdAddSrvr, &QPushButton::clicked, this, &frmSrvLst::cmdAddSrvr_Click);
    // Enter in the address box adds it.
    connect(txtSrvrAdd, &QLineEdit::returnPressed, this, &frmSrvLst::cmdAddSrvr_Click);

    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->addWidget(txtSrvrAdd);
    auto* frameButtons = new QHBoxLayout;
    frameButtons->addWidget(cmdCurrentSrvr);
    frameButtons->addStretch(1);
    frameButtons->addWidget(cmdAddSrvr);
    frameLayout->addLayout(frameButtons);

    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(cmdDelSel);
    listButtons->addStretch(1);
    listButtons->addWidget(cmdSaveLst);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lstSrvrs, 1);
    layout->addLayout(listButtons);
    layout->addWidget(frame);
    resize(320, 360);
}

QString frmSrvLst::serverListFile() const {
    return m_services.paths.serverListFile();
}

// Passes this window as the last argument, as closeEvent does for its question.
void frmSrvLst::showInfo(const QString& text) {
    m_services.messages.ShowMessage(text, MsgBox::Information, QString(), this);
}

void frmSrvLst::Form_Load() {
    reportFailure(m_services.reporter, QString(), [&] { m_model->load(serverListFile()); });
}

bool frmSrvLst::isChanged() const {
    return m_model->isChanged();
}

// The model alone decides whether the address goes in. The box is cleared only after success, so a
// refused address stays there to be corrected.
void frmSrvLst::cmdAddSrvr_Click() {
    switch (m_model->add(txtSrvrAdd->text())) {
    case ServerListModel::AddResult::Duplicate:
        showInfo(DuplicateText);
        return;
    case ServerListModel::AddResult::TooShort:
        showInfo(TooShortText);
        return;
    case ServerListModel::AddResult::Added:
        txtSrvrAdd->clear();
        return;
    }
}

// Only fills the address box, replacing what was typed; the server joins the list when the user
// adds it, and the model's checks apply then as for a typed address.
void frmSrvLst::cmdCurrentSrvr_Click() {
    if (!m_services.session.isConnected()) {
        showInfo(NotConnectedText);
        return;
    }
    txtSrvrAdd->setText(
        CurrentServerText(m_services.session.remoteHost(), m_services.session.remotePort()));
}

void frmSrvLst::cmdDelSel_Click() {
    // Single selection means at most one row comes back, so first() is the whole selection. A row
    // with empty text is treated as no selection.
    const QModelIndexList selected = lstSrvrs->selectionModel()->selectedRows();
    if (selected.isEmpty() || selected.first().data().toString().isEmpty()) {
        showInfo(NothingSelectedText);
        return;
    }
    m_model->remove(selected.first().row());
}

// The result tells closeEvent whether the list reached the file. The button's connection ignores
// it, as the failure has been reported by then.
bool frmSrvLst::cmdSaveLst_Click() {
    return reportFailure(m_services.reporter, QString(), [&] { m_model->save(serverListFile()); });
}

void frmSrvLst::renameRefused() {
    showInfo(RenameTooShortText);
}

// With unsaved changes, Cancel keeps the window open, Yes closes it only if the save succeeds, and
// any other answer closes it and drops the changes. A close() called from code is not spontaneous,
// so it skips the question even when the model has changed.
void frmSrvLst::closeEvent(QCloseEvent* event) {
    // Only the window's close box asks; closes from the program itself do not.
    if (event->spontaneous() && m_model->isChanged()) {
        bool stay = false;
        switch (m_services.messages.ShowMessage(UnsavedText, MsgBox::YesNoCancelQuestion,
                                                UnsavedCaption, this)) {
        case MsgBox::Cancel:
            stay = true;
            break;
        case MsgBox::Yes:
            // A list that could not be saved is not thrown away: the editor stays open
            // with it after the failure has been reported.
            stay = !cmdSaveLst_Click();
            break;
        default:
            break;
        }
        if (stay) {
            // An ignored close event keeps the window alive. Returning here also skips the release
            // below, so a window that stays open remains in the window list.
            event->ignore();
            return;
        }
    }
    // The window may get a second close event before its deferred deletion, and the flag limits
    // the removal to one.
    if (!m_released) {
        m_released = true;
        m_services.windows.remove(this);
    }
    event->accept();
}
