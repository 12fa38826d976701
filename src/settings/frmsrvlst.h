#pragma once

// The server list editor "Edit Server List": the addresses of IMServers.ini in the tree
// `lstSrvrs` (renamed in place), "&Delete Server", "&Save Changes", and the frame "Add A
// Server" with the address box `txtSrvrAdd`, "&Current Server" (the address of the server the
// client is connected to) and "&Add Server".
//
// The file is loaded when the editor opens and is the only store: nothing of the list stays in
// memory once the editor has closed. Closing it through the window's close box with unsaved
// changes asks whether to save them; closing it from the program (the client ending) does not.

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTreeView;
class ServerListModel;
class ErrorReporter;
class MessageService;
class Session;
class WindowList;
struct AppPaths;

class frmSrvLst : public QWidget {
    Q_OBJECT
public:
    // What the editor uses: the server list file and the icons, its boxes and reports, the
    // session whose server "&Current Server" takes, the open windows it leaves when closed.
    struct Services {
        const AppPaths& paths;
        MessageService& messages;
        ErrorReporter& reporter;
        Session& session;
        WindowList& windows;
    };

    frmSrvLst(const Services& services, QWidget* owner);
    ~frmSrvLst() override;

    void cmdAddSrvr_Click();
    void cmdCurrentSrvr_Click();
    void cmdDelSel_Click();
    // True when the list reached the file.
    bool cmdSaveLst_Click();

    bool isChanged() const;
    const ServerListModel& model() const { return *m_model; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void Form_Load();
    void showInfo(const QString& text);
    void renameRefused();
    QString serverListFile() const;

    Services m_services;
    ServerListModel* m_model;

    QTreeView* lstSrvrs = nullptr;
    QPushButton* cmdDelSel = nullptr;
    QPushButton* cmdSaveLst = nullptr;
    QLineEdit* txtSrvrAdd = nullptr;
    QPushButton* cmdCurrentSrvr = nullptr;
    QPushButton* cmdAddSrvr = nullptr;
    bool m_released = false;
};
