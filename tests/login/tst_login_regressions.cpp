// Faults found by using the real client, each kept from coming back.

#include "account/frmlogin.h"
#include "support/testclient.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

class TestLoginRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theKeyboardStartsInTheFirstBoxToFill_data();
    void theKeyboardStartsInTheFirstBoxToFill();
};

void TestLoginRegressions::theKeyboardStartsInTheFirstBoxToFill_data() {
    QTest::addColumn<QString>("savedUser");
    QTest::addColumn<QString>("savedPassword");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing saved") << ""
                                   << ""
                                   << "txtUName";
    QTest::newRow("name saved") << "alice1"
                                << ""
                                << "txtPWord";
    QTest::newRow("name and password saved") << "alice1"
                                             << "secret1"
                                             << "txtUName";
}

// The login window opens with the keyboard in a box the user can type in, never in the locked
// host box: with nothing saved the user name, with the name saved the password.
void TestLoginRegressions::theKeyboardStartsInTheFirstBoxToFill() {
    QFETCH(QString, savedUser);
    QFETCH(QString, savedPassword);
    QFETCH(QString, expected);

    TestClient h;
    h.writeSetting(QStringLiteral("Login Options"), QStringLiteral("L-User"), savedUser);
    if (!savedPassword.isEmpty())
        h.credentials.stored = savedPassword;
    h.startMainWindow();
    frmLogin* login = h.login();
    QVERIFY(login);
    QVERIFY(login->isLoaded());
    login->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(login));

    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    QCOMPARE(focused->objectName(), expected);
    QVERIFY(focused != login->findChild<QComboBox*>(QStringLiteral("cboHost"))->lineEdit());

    // What the user types goes into that box.
    auto* box = qobject_cast<QLineEdit*>(focused);
    QVERIFY(box);
    box->clear();
    QTest::keyClicks(focused, QStringLiteral("abc"));
    QCOMPARE(box->text(), QStringLiteral("abc"));
}

QTEST_MAIN(TestLoginRegressions)
#include "tst_login_regressions.moc"
