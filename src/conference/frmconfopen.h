#pragma once

// "Open Conference Room": the user types a room name; OK opens the conference window for it,
// sends "cmdCO" and offers the Invite Users dialog. One at a time, modeless, owned by the main
// window. Enter in the name box runs OK, Escape there closes the dialog.

#include <QDialog>

class Conference;
class QGroupBox;
class QLineEdit;
class QPushButton;

class frmConfOpen : public QDialog {
    Q_OBJECT
public:
    static constexpr int DesignedWidthTwips = 4845;
    static constexpr int DesignedHeightTwips = 1005;

    explicit frmConfOpen(Conference& conference, QWidget* owner = nullptr);

    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void txtConfName_Change();
    void enableControls(bool text, bool ok, bool cancel);

    Conference& m_conference;
    QGroupBox* m_frame = nullptr;
    QLineEdit* txtConfName = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
};
