/*
 * Keeps the dialog's properties as NUL-terminated texts between uses and converts them at the
 * edges: the setters add the NULs, the getters take them out. ShowOpen and ShowSave both go
 * through show, which copies the properties into a request, runs the backend and writes a
 * confirmed answer back. Callers read the result through FileName, which works once per answer.
 */
#include "desktop/commondialog.h"

#include <QFileInfo>

namespace {

const QChar Nul(u'\0');

QString withoutNuls(QString text) {
    return text.remove(Nul);
}

// The text up to its first NUL, as the platform reads a NUL-terminated buffer.
QString upToNul(const QString& text) {
    const qsizetype end = text.indexOf(Nul);
    return end < 0 ? text : text.left(end);
}

} // namespace

CommonDialog::CommonDialog(FileDialogBackend& backend)
    : m_backend(backend)
    , m_fileName(FileNameBufferSize, Nul)
    , m_fileTitle(FileTitleBufferSize, Nul) {}

QString CommonDialog::FileName() {
    const QString value = withoutNuls(m_fileName);
    // Refilled with NULs, so the next read gives "" and the next dialog offers no name unless
    // setFileName or a confirmed choice comes first.
    m_fileName = QString(FileNameBufferSize, Nul);
    return value;
}

void CommonDialog::setFileName(const QString& value) {
    m_fileName = value + Nul;
}

QString CommonDialog::FileTitle() const {
    return upToNul(m_fileTitle);
}

void CommonDialog::setFileTitle(const QString& value) {
    m_fileTitle = value;
}

QString CommonDialog::Filter() const {
    QString text = m_filter;
    // Drops the closing NULs that setFilter added, which would otherwise come back as trailing "|"
    // characters.
    while (text.endsWith(Nul))
        text.chop(1);
    return text.replace(Nul, QLatin1Char('|'));
}

void CommonDialog::setFilter(const QString& value) {
    QString text = value;
    text.replace(QLatin1Char('|'), Nul);
    // "Text|*.txt" is stored as "Text", NUL, "*.txt", NUL, NUL; the closing pair marks the end of
    // the list for filters().
    m_filter = text + Nul + Nul;
}

QString CommonDialog::DialogTitle() const {
    return withoutNuls(m_dialogTitle);
}

void CommonDialog::setDialogTitle(const QString& value) {
    m_dialogTitle = value;
}

QString CommonDialog::InitDir() const {
    return withoutNuls(m_initDir);
}

void CommonDialog::setInitDir(const QString& value) {
    m_initDir = value + Nul;
}

void CommonDialog::setDefaultExt(const QString& value) {
    m_defaultExt = value;
    // Every dot goes, not just a leading one: ".txt" becomes "txt", and "tar.gz" becomes "targz".
    m_defaultExt.remove(QLatin1Char('.'));
}

QList<FileFilter> CommonDialog::filters() const {
    // The list ends at the first empty text (the NUL pair); a name without patterns is dropped.
    const QStringList parts = m_filter.split(Nul);
    QList<FileFilter> result;
    // Steps through name and pattern pairs; "Text|*.txt" splits into "Text", "*.txt", "" and "",
    // so the second round stops at the empty name.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() || parts[i + 1].isEmpty())
            break;
        FileFilter filter;
        filter.name = parts[i];
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = pattern.trimmed();
            if (!trimmed.isEmpty())
                filter.patterns << trimmed;
        }
        result << filter;
    }
    return result;
}

int CommonDialog::ShowOpen(QObject* owner, int filterIndex) {
    return show(FileDialogRequest::Open, owner, filterIndex);
}

int CommonDialog::ShowSave(QObject* owner, int filterIndex) {
    return show(FileDialogRequest::Save, owner, filterIndex);
}

int CommonDialog::show(FileDialogRequest::Kind kind, QObject* owner, int filterIndex) {
    m_filterIndex = filterIndex;
    FileDialogRequest request;
    request.kind = kind;
    request.owner = owner;
    request.title = DialogTitle();
    request.initDir = upToNul(m_initDir);
    request.fileName = upToNul(m_fileName);
    request.filters = filters();
    request.filterIndex = filterIndex;
    request.defaultExt = m_defaultExt;
    request.flags = m_flags;

    const std::optional<FileDialogAnswer> answer = m_backend.run(request);
    // Cancelling leaves the name and title as they were, so callers must test the result before
    // taking FileName as a choice.
    if (!answer || answer->path.isEmpty())
        return 0;
    m_fileName = answer->path + Nul;
    m_fileTitle = QFileInfo(answer->path).fileName();
    // An answer of 0 means no entry was reported, and the index passed in by the caller stays.
    if (answer->filterIndex > 0)
        m_filterIndex = answer->filterIndex;
    return 1;
}
