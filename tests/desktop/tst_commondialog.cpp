/*
 * Checks a file dialog object that keeps its properties between uses and hands each showing to a
 * backend as a FileDialogRequest. Most tests use a scripted backend, which records the requests
 * and answers with the path and filter index set by the test, or as cancelled when no path is set.
 * The Qt side is tested in three ways: configure() applied to a QFileDialog, the FileDialogRules
 * functions called on their own, and a complete save in which only the modal wait is replaced.
 */
#include "desktop/commondialog.h"
#include "desktop/qtfiledialogbackend.h"
#include "support/fakedesktop.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

// The shared file dialog object: its property rules, what it asks of the dialog, and the
// QFileDialog set-up and answer (the dialog itself is never shown).
class TestCommonDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void fileNameReadEmptiesTheBuffer();
    void filterRoundTrip_data();
    void filterRoundTrip();
    void defaultExtLosesItsDots_data();
    void defaultExtLosesItsDots();
    void showSaveAsksWithTheProperties();
    void cancelLeavesTheNameAlone();
    void propertiesCarryOverBetweenUses();
    void qtDialogSetUp();
    void qtNameFilters_data();
    void qtNameFilters();
    void defaultExtension_data();
    void defaultExtension();
    void saveThroughQtBackendAddsTheExtension();
};

void TestCommonDialog::defaults() {
    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    QCOMPARE(dialog.FileName(), QString());
    QCOMPARE(dialog.FileTitle(), QString());
    QCOMPARE(dialog.Filter(), QString());
    QCOMPARE(dialog.DialogTitle(), QString());
    QCOMPARE(dialog.InitDir(), QString());
    // The extension is txt before anything has set it, so a user of the object that sets none gets
    // this one.
    QCOMPARE(dialog.DefaultExt(), QStringLiteral("txt"));
    QCOMPARE(dialog.Flags(), 6158);
    // The value is 2 + 4 + 8 + 2048 + 4096: five separate bits, so each flag can be cleared
    // without touching the others.
    QCOMPARE(dialog.Flags(), CommonDialog::OverwritePrompt | CommonDialog::HideReadOnly |
                                 CommonDialog::NoChangeDir | CommonDialog::PathMustExist |
                                 CommonDialog::FileMustExist);
    QVERIFY(dialog.filters().isEmpty());
}

// Reading the file name hands it over and empties it, whether it was set by code or chosen in the
// dialog. A caller that needs the name twice has to keep its own copy.
void TestCommonDialog::fileNameReadEmptiesTheBuffer() {
    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    dialog.setFileName(QStringLiteral("/tmp/chat.txt"));
    QCOMPARE(dialog.FileName(), QStringLiteral("/tmp/chat.txt"));
    QCOMPARE(dialog.FileName(), QString());

    backend.path = QStringLiteral("/tmp/saved.txt");
    // A non-zero result means the user confirmed; cancelling gives 0.
    QVERIFY(dialog.ShowSave(nullptr, 1) != 0);
    QCOMPARE(dialog.FileName(), QStringLiteral("/tmp/saved.txt"));
    QCOMPARE(dialog.FileName(), QString());
    // The title is the last part of the chosen path, and it survives the reads that emptied the
    // file name.
    QCOMPARE(dialog.FileTitle(), QStringLiteral("saved.txt"));
}

void TestCommonDialog::filterRoundTrip_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("patterns"); // per entry, ";"-joined

    QTest::newRow("text document") << "Text Document (*.txt)|*.txt"
                                   << "Text Document (*.txt)|*.txt"
                                   << QStringList{"Text Document (*.txt)"} << QStringList{"*.txt"};
    QTest::newRow("two entries") << "Wav Sound Files (*.wav)|*.wav|All Files|*.*"
                                 << "Wav Sound Files (*.wav)|*.wav|All Files|*.*"
                                 << QStringList{"Wav Sound Files (*.wav)", "All Files"}
                                 << QStringList{"*.wav", "*.*"};
    QTest::newRow("several patterns")
        << "Logs|*.txt;*.log"
        << "Logs|*.txt;*.log" << QStringList{"Logs"} << QStringList{"*.txt;*.log"};
    // The bar at the end is already gone when the filter text is read back.
    QTest::newRow("trailing bar is cut")
        << "Logs|*.log|"
        << "Logs|*.log" << QStringList{"Logs"} << QStringList{"*.log"};
    QTest::newRow("empty") << ""
                           << "" << QStringList{} << QStringList{};
    // An entry needs both a name and a pattern, so a lone name is kept as text but gives no entry.
    QTest::newRow("name without patterns") << "Logs"
                                           << "Logs" << QStringList{} << QStringList{};
    // The empty part between the two bars ends the list: the text is kept in full, yet only the
    // entry for A is found.
    QTest::newRow("double bar ends the list")
        << "A|*.a||B|*.b"
        << "A|*.a||B|*.b" << QStringList{"A"} << QStringList{"*.a"};
}

void TestCommonDialog::filterRoundTrip() {
    QFETCH(QString, written);
    QFETCH(QString, read);
    QFETCH(QStringList, names);
    QFETCH(QStringList, patterns);

    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    dialog.setFilter(written);
    // Read twice because FileName() empties itself when read and the filter must not.
    QCOMPARE(dialog.Filter(), read);
    QCOMPARE(dialog.Filter(), read); // reading changes nothing

    const QList<FileFilter> filters = dialog.filters();
    // The sizes are compared first. A failed QCOMPARE leaves the function, so the indexes used in
    // the loop stay within all the lists.
    QCOMPARE(filters.size(), names.size());
    for (qsizetype i = 0; i < filters.size(); ++i) {
        QCOMPARE(filters[i].name, names[i]);
        QCOMPARE(filters[i].patterns.join(QLatin1Char(';')), patterns[i]);
    }
}

void TestCommonDialog::defaultExtLosesItsDots_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::newRow("plain") << "txt"
                           << "txt";
    QTest::newRow("leading dot") << ".txt"
                                 << "txt";
    // Every dot is removed, not only a leading one.
    QTest::newRow("dots inside") << "t.x.t"
                                 << "txt";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCommonDialog::defaultExtLosesItsDots() {
    QFETCH(QString, written);
    QFETCH(QString, read);
    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    dialog.setDefaultExt(written);
    QCOMPARE(dialog.DefaultExt(), read);
}

void TestCommonDialog::showSaveAsksWithTheProperties() {
    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    // A plain QObject is enough as the owner, since the scripted backend only passes the pointer
    // back for comparison.
    QObject owner;
    dialog.setDefaultExt(QStringLiteral("txt"));
    dialog.setDialogTitle(QStringLiteral("Save IM Log As..."));
    dialog.setFilter(QStringLiteral("Text Document (*.txt)|*.txt"));
    dialog.setInitDir(QStringLiteral("/tmp/logs"));
    QCOMPARE(dialog.InitDir(), QStringLiteral("/tmp/logs"));
    backend.path = QStringLiteral("/tmp/logs/bob.txt");

    QVERIFY(dialog.ShowSave(&owner, 1) != 0);
    QCOMPARE(backend.requests.size(), 1);
    const FileDialogRequest& request = backend.requests.first();
    QCOMPARE(request.kind, FileDialogRequest::Save);
    QCOMPARE(request.owner, &owner);
    QCOMPARE(request.title, QStringLiteral("Save IM Log As..."));
    QCOMPARE(request.initDir, QStringLiteral("/tmp/logs"));
    // No name was set beforehand, so the dialog is asked to start with an empty one.
    QCOMPARE(request.fileName, QString());
    QCOMPARE(request.filters,
             (QList<FileFilter>{{QStringLiteral("Text Document (*.txt)"), {"*.txt"}}}));
    // Filter indexes count from 1, so this one means the first entry.
    QCOMPARE(request.filterIndex, 1);
    QCOMPARE(request.defaultExt, QStringLiteral("txt"));
    QCOMPARE(request.flags, 6158);
    QCOMPARE(dialog.FilterIndex(), 1);
    QCOMPARE(dialog.FileName(), QStringLiteral("/tmp/logs/bob.txt"));
}

void TestCommonDialog::cancelLeavesTheNameAlone() {
    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    dialog.setFileName(QStringLiteral("draft.txt"));
    // The scripted backend has no path here, which makes it answer as if the user had cancelled.
    QCOMPARE(dialog.ShowOpen(nullptr, 1), 0);
    QCOMPARE(backend.requests.first().kind, FileDialogRequest::Open);
    QCOMPARE(backend.requests.first().fileName, QStringLiteral("draft.txt"));
    // After a cancel the name that was set before is still there to be read.
    QCOMPARE(dialog.FileName(), QStringLiteral("draft.txt"));
    // The title is filled by a confirmed dialog, not by setFileName(), so it is still empty.
    QCOMPARE(dialog.FileTitle(), QString());
}

// One object serves several callers in turn, so a caller starts with whatever the previous one
// left and must set each property that matters to it.
void TestCommonDialog::propertiesCarryOverBetweenUses() {
    ScriptedFileDialogBackend backend;
    CommonDialog dialog(backend);
    dialog.setDialogTitle(QStringLiteral("Save IM Log As..."));
    dialog.setFilter(QStringLiteral("Text Document (*.txt)|*.txt"));
    backend.path = QStringLiteral("/tmp/a.txt");
    QVERIFY(dialog.ShowSave(nullptr, 1));

    // The sound picker sets title, folder and filter, and inherits the rest.
    dialog.setDialogTitle(QStringLiteral("Browse For *.WAV File: User Login:"));
    dialog.setInitDir(QStringLiteral("/usr/share/kelvo/Sounds/"));
    dialog.setFilter(QStringLiteral("Wav Sound Files (*.wav)|*.wav|All Files|*.*"));
    backend.path = QStringLiteral("/usr/share/kelvo/Sounds/Enter.wav");
    backend.filterIndex = 2; // the user switched to "All Files"
    QVERIFY(dialog.ShowOpen(nullptr, 1));
    // The list also still holds the first save, so the request for the sound file is the last one.
    const FileDialogRequest& request = backend.requests.last();
    QCOMPARE(request.title, QStringLiteral("Browse For *.WAV File: User Login:"));
    QCOMPARE(request.filters.size(), 2);
    QCOMPARE(request.defaultExt, QStringLiteral("txt"));
    // ShowOpen() was given 1, but the index reported afterwards is the one the user ended on.
    QCOMPARE(dialog.FilterIndex(), 2);
    QCOMPARE(dialog.FileTitle(), QStringLiteral("Enter.wav"));
}

// configure() is applied to dialogs that are never run, so each request field can be compared with
// the QFileDialog property it ends up in.
void TestCommonDialog::qtDialogSetUp() {
    QTemporaryDir dir;
    QWidget owner;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Save;
    request.title = QStringLiteral("Save IM Log As...");
    request.initDir = dir.path();
    request.filters = {{QStringLiteral("Text Document (*.txt)"), {"*.txt"}}};
    request.filterIndex = 1;
    request.defaultExt = QStringLiteral("txt");
    request.flags = CommonDialog::DefaultFlags;

    QFileDialog save(&owner);
    QtFileDialogBackend::configure(save, request);
    QCOMPARE(save.windowTitle(), QStringLiteral("Save IM Log As..."));
    QCOMPARE(save.acceptMode(), QFileDialog::AcceptSave);
    // The Qt option is the reverse of the flag: false means that the user is asked before a file
    // is overwritten.
    QCOMPARE(save.testOption(QFileDialog::DontConfirmOverwrite), false);
    QCOMPARE(save.defaultSuffix(), QStringLiteral("txt"));
    QCOMPARE(save.nameFilters(), QStringList{"Text Document (*.txt)"});
    QCOMPARE(save.selectedNameFilter(), QStringLiteral("Text Document (*.txt)"));
    QCOMPARE(save.directory().absolutePath(), QDir(dir.path()).absolutePath());
    QCOMPARE(save.windowModality(), Qt::WindowModal);

    // With the flag cleared the option must turn true. A new QFileDialog is used so that nothing
    // set by the first configure() can carry over.
    request.flags &= ~CommonDialog::OverwritePrompt;
    QFileDialog quiet;
    QtFileDialogBackend::configure(quiet, request);
    QCOMPARE(quiet.testOption(QFileDialog::DontConfirmOverwrite), true);

    request.kind = FileDialogRequest::Open;
    // The flags are put back to the default, since the overwrite bit was cleared just above.
    request.flags = CommonDialog::DefaultFlags;
    request.filters = {{QStringLiteral("Wav Sound Files (*.wav)"), {"*.wav"}},
                       {QStringLiteral("All Files"), {"*.*"}}};
    request.filterIndex = 2;
    QFileDialog open;
    QtFileDialogBackend::configure(open, request);
    QCOMPARE(open.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open.fileMode(), QFileDialog::ExistingFile);
    // Index 2 selects the second entry. Its name shows no pattern, so the pattern was added in
    // brackets; "Text Document (*.txt)" above already showed its own and stayed as it was.
    QCOMPARE(open.selectedNameFilter(), QStringLiteral("All Files (*.*)"));
}

// QFileDialog takes the patterns from the brackets in a filter's text, so brackets are added
// wherever the name does not already show the right pattern.
void TestCommonDialog::qtNameFilters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("filter");
    QTest::newRow("name shows the pattern")
        << "Text Document (*.txt)" << QStringList{"*.txt"} << "Text Document (*.txt)";
    QTest::newRow("name without pattern")
        << "Wav Sound Files" << QStringList{"*.wav"} << "Wav Sound Files (*.wav)";
    // Several patterns are separated by spaces in Qt's form, while the Filter property separates
    // them with semicolons.
    QTest::newRow("several patterns")
        << "Logs" << QStringList{"*.txt", "*.log"} << "Logs (*.txt *.log)";
    // The name's brackets name another pattern than the one that applies: the real one wins.
    QTest::newRow("misleading name")
        << "Text (*.txt)" << QStringList{"*.text"} << "Text (*.txt) (*.text)";
}

void TestCommonDialog::qtNameFilters() {
    QFETCH(QString, name);
    QFETCH(QStringList, patterns);
    QFETCH(QString, filter);
    QCOMPARE(FileDialogRules::nameFilter({name, patterns}), filter);
}

void TestCommonDialog::defaultExtension_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("result");
    QTest::newRow("no extension") << "/tmp/bob"
                                  << "txt"
                                  << "/tmp/bob.txt";
    QTest::newRow("has the extension") << "/tmp/bob.txt"
                                       << "txt"
                                       << "/tmp/bob.txt";
    // A name that already has an extension keeps it, even when it differs from the default;
    // bob.log does not become bob.log.txt.
    QTest::newRow("has another extension") << "/tmp/bob.log"
                                           << "txt"
                                           << "/tmp/bob.log";
    // Only a dot in the file name itself counts, so the one in logs.d does not prevent the
    // extension from being added.
    QTest::newRow("dot only in the folder") << "/tmp/logs.d/bob"
                                            << "txt"
                                            << "/tmp/logs.d/bob.txt";
    // With no default extension the path is returned unchanged, without a dot at the end.
    QTest::newRow("no default extension") << "/tmp/bob"
                                          << ""
                                          << "/tmp/bob";
}

void TestCommonDialog::defaultExtension() {
    QFETCH(QString, path);
    QFETCH(QString, ext);
    QFETCH(QString, result);
    QCOMPARE(FileDialogRules::withDefaultExtension(path, ext), result);
}

// The real backend with its modal wait replaced by the user typing a name and confirming.
class TypingFileDialogBackend : public QtFileDialogBackend {
public:
    QString typed;
    // Setting this to false makes the next showing end as if the user had cancelled.
    bool confirm = true;
    QWidget* parentSeen = nullptr;

protected:
    // Only the modal wait is replaced; setting up the dialog and reading its answer still go
    // through the real backend.
    bool exec(QFileDialog& dialog) override {
        parentSeen = dialog.parentWidget();
        // The name is selected before returning, because the backend takes the chosen file from
        // the dialog once exec() has reported a confirmation.
        dialog.selectFile(typed);
        return confirm;
    }
};

void TestCommonDialog::saveThroughQtBackendAddsTheExtension() {
    QTemporaryDir dir;
    QWidget window;
    // The owner passed to ShowSave() is this inner widget, to show that the dialog is given the
    // window around it as its parent.
    QWidget child(&window);
    TypingFileDialogBackend backend;
    CommonDialog dialog(backend);
    dialog.setDefaultExt(QStringLiteral("txt"));
    dialog.setDialogTitle(QStringLiteral("Save IM Log As..."));
    dialog.setFilter(QStringLiteral("Text Document (*.txt)|*.txt"));
    dialog.setInitDir(dir.path());

    backend.typed = dir.filePath(QStringLiteral("conversation"));
    QVERIFY(dialog.ShowSave(&child, 1) != 0);
    QCOMPARE(backend.parentSeen, &window);
    // The typed name had no extension, so the default one was added; the title below is taken from
    // the completed path.
    QCOMPARE(dialog.FileName(), dir.filePath(QStringLiteral("conversation.txt")));
    QCOMPARE(dialog.FileTitle(), QStringLiteral("conversation.txt"));
    QCOMPARE(dialog.FilterIndex(), 1);

    backend.typed = dir.filePath(QStringLiteral("notes.log"));
    QVERIFY(dialog.ShowSave(&child, 1) != 0);
    // A name typed with its own extension passes through the whole route unchanged.
    QCOMPARE(dialog.FileName(), dir.filePath(QStringLiteral("notes.log")));

    backend.confirm = false;
    QCOMPARE(dialog.ShowSave(&child, 1), 0);
    // The read above emptied the name and the cancelled dialog added nothing, although notes.log
    // was still selected in it.
    QCOMPARE(dialog.FileName(), QString());
}

// The tests create widgets and QFileDialog objects, which need a QApplication.
QTEST_MAIN(TestCommonDialog)
#include "tst_commondialog.moc"
