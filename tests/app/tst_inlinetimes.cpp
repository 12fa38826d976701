// The inline times setting in the whole client: off at the first start, so that conversations
// look as designed; saved in the settings dialog, it reaches the conversations open at that
// moment and those opened afterwards.

#include "conference/conference.h"
#include "conference/frmconf.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "settings/frmsettings.h"
#include "settings/inifile.h"
#include "support/testclient.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

ConversationView* viewOf(QWidget* window) {
    return window->findChild<ConversationView*>(QStringLiteral("brwMessage"));
}

} // namespace

class TestInlineTimes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savedSettingReachesTheConversations();
};

void TestInlineTimes::savedSettingReachesTheConversations() {
    TestClient c;
    frmMain* main = c.startMainWindow();
    QVERIFY(main);
    c.pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* open = c.pm.findPMWindow(QStringLiteral("alice1"));
    frmConf* room = c.client.conference().loadConferenceWindow();
    QVERIFY(open && room);
    QVERIFY(!viewOf(open)->inlineTimes());
    QVERIFY(!viewOf(room)->inlineTimes());

    c.client.settingsWindows().openSettings(main);
    auto* dialog = c.windows.find<frmSettings>();
    QVERIFY(dialog);
    auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("chkInlineTimes"));
    QVERIFY(box && !box->isChecked());
    box->click();
    // Not before Save.
    QVERIFY(!viewOf(open)->inlineTimes());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdSave")), Qt::LeftButton);

    QVERIFY(viewOf(open)->inlineTimes());
    QVERIFY(viewOf(room)->inlineTimes());
    QCOMPARE(ReadINI(QStringLiteral("Settings"), QStringLiteral("InlineTimes"), QString(),
                     c.paths.settingsFile()),
             QStringLiteral("1"));
    c.pm.OpenPMWindow(QStringLiteral("bobby1"));
    QVERIFY(viewOf(c.pm.findPMWindow(QStringLiteral("bobby1")))->inlineTimes());
}

QTEST_MAIN(TestInlineTimes)
#include "tst_inlinetimes.moc"
