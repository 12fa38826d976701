#include "desktop/fonttoolbar.h"

#include "desktop/desktopservices.h"
#include "desktop/scaledpicture.h"
#include "desktop/twips.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <functional>

// A font field: a combo box whose text cannot be typed into (the line edit is read-only),
// chosen from its list with the mouse or the arrow keys, or set through the properties.
class FontField : public QComboBox {
public:
    explicit FontField(QWidget* parent)
        : QComboBox(parent) {
        setEditable(true);
        setInsertPolicy(QComboBox::NoInsert);
        setCompleter(nullptr);
        lineEdit()->setReadOnly(true);
        lineEdit()->installEventFilter(this);
    }

    std::function<void()> onFocusIn;
    std::function<void()> onFocusOut;

    bool isListOpen() const { return view()->isVisible(); }
    void openList() {
        // While the click that gave the focus is still down, a list opened now would close
        // again at the release: it opens when the button goes up.
        if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
            m_openOnRelease = true;
            return;
        }
        if (!isListOpen())
            showPopup();
    }
    void showPopup() override {
        // A press on the arrow opens the list itself, to stay open after the release.
        m_openOnRelease = false;
        QComboBox::showPopup();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease &&
            m_openOnRelease) {
            m_openOnRelease = false;
            if (hasFocus() && !isListOpen())
                showPopup();
        }
        return QComboBox::eventFilter(watched, event);
    }
    // Opening or closing the list, or another window becoming active, is no change of focus
    // within the window.
    static bool countsAsFocusChange(Qt::FocusReason reason) {
        return reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
    }
    void focusInEvent(QFocusEvent* event) override {
        QComboBox::focusInEvent(event);
        if (countsAsFocusChange(event->reason()) && onFocusIn)
            onFocusIn();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QComboBox::focusOutEvent(event);
        if (countsAsFocusChange(event->reason()) && onFocusOut)
            onFocusOut();
    }

private:
    bool m_openOnRelease = false;
};

namespace {

constexpr qint16 SmallestSize = 8;
constexpr qint16 LargestSize = 28;

// One tool bar picture ("Bold", "Italic", "Underline", "lt") drawn on a 16 x 16 grid into a
// pixmap of `ratio` times that many device pixels, the letters in `letters`.
QPixmap toolbarPixmap(const QString& key, qreal ratio, const QColor& letters) {
    const int side = qRound(16 * ratio);
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (key == QLatin1String("lt")) {
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(255, 220, 0));
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(5, 5, 2, 2.5));
        painter.drawEllipse(QRectF(9, 5, 2, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(4.5, 5.5, 7, 6), 200 * 16, 140 * 16);
    } else {
        QFont font(QStringLiteral("Serif"));
        font.setPixelSize(14);
        font.setBold(key == QLatin1String("Bold"));
        font.setItalic(key == QLatin1String("Italic"));
        font.setUnderline(key == QLatin1String("Underline"));
        painter.setFont(font);
        painter.setPen(letters);
        painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, key.left(1));
    }
    painter.end();
    return pixmap;
}

// The tool bar pictures, drawn for the screen scales 1, 1.5 and 2: the button shows the one
// drawn for its screen, sharp at each.
QIcon toolbarIcon(const QString& key, const QColor& letters) {
    QIcon icon;
    for (const qreal ratio : {1.0, 1.5, 2.0})
        icon.addPixmap(toolbarPixmap(key, ratio, letters));
    return icon;
}

// The letters are black, as designed, on a light tool bar; on a dark one (its palette's
// button text lighter than the buttons) they take the palette's button text, which the
// desktop makes readable there.
QColor letterColour(const QPalette& palette) {
    const QColor button = palette.color(QPalette::Button);
    const QColor text = palette.color(QPalette::ButtonText);
    return text.lightnessF() > button.lightnessF() ? text : QColor(Qt::black);
}

// A label kept in its designed place: its font shrinks until the text fits the room.
void fitLabel(QLabel* label, int width, int height) {
    QFont font = label->font();
    while (QFontMetrics(font).horizontalAdvance(label->text()) > width && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    label->resize(width, height);
}

QString pressedText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

const QList<FontToolbar::PaletteEntry>& FontToolbar::palette() {
    static const QList<PaletteEntry> entries = {
        {QStringLiteral("smilie.gif"), QStringLiteral(":)")},
        {QStringLiteral("grin.gif"), QStringLiteral(":D")},
        {QStringLiteral("tounge.gif"), QStringLiteral(":P")},
        {QStringLiteral("sad.gif"), QStringLiteral(":(")},
        {QStringLiteral("whatever.gif"), QStringLiteral(":-\\")},
        {QStringLiteral("shocked.gif"), QStringLiteral(":O")},
        {QStringLiteral("wink.gif"), QStringLiteral(";)")},
    };
    return entries;
}

FontToolbar::FontToolbar(const QString& smiliesDir, Beeper& beeper, const FontToolbarDesign& design,
                         QWidget* parent)
    : QWidget(parent)
    , m_smiliesDir(smiliesDir)
    , m_beeper(beeper)
    , m_toolBar(new QToolBar(this))
    , m_frame(new QWidget(m_toolBar))
    , m_fontName(new FontField(m_frame))
    , m_fontSize(new FontField(m_frame))
    , m_palette(new QFrame(this)) {
    const auto px = [this](int twips) { return Twips::toPixelsX(twips, *this); };
    const auto py = [this](int twips) { return Twips::toPixelsY(twips, *this); };

    m_toolBar->setObjectName(QStringLiteral("tbFont"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setGeometry(0, 0, px(6000), py(330));

    const auto addCheckButton = [this](const QString& key, const QString& iconKey,
                                       const QString& tip) {
        QAction* action =
            m_toolBar->addAction(toolbarIcon(iconKey, letterColour(QWidget::palette())), key);
        action->setProperty("IconKey", iconKey);
        action->setObjectName(key);
        action->setToolTip(tip);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, key](bool checked) {
            Q_EMIT ButtonPress(key, checked ? QStringLiteral("1") : QStringLiteral("0"));
        });
        return action;
    };
    m_bold = addCheckButton(QStringLiteral("Bold"), QStringLiteral("Bold"), tr("Bold Text"));
    m_italic =
        addCheckButton(QStringLiteral("Italic"), QStringLiteral("Italic"), tr("Italic Text"));
    m_underlined = addCheckButton(QStringLiteral("Underlined"), QStringLiteral("Underline"),
                                  tr("Underlined Text"));
    m_separator4 = m_toolBar->addSeparator();
    m_smilie =
        m_toolBar->addAction(toolbarIcon(QStringLiteral("lt"), letterColour(QWidget::palette())),
                             QStringLiteral("Smilie"));
    m_smilie->setObjectName(QStringLiteral("Smilie"));
    m_smilie->setToolTip(tr("Insert Smilies"));
    m_separator6 = m_toolBar->addSeparator();
    connect(m_smilie, &QAction::triggered, this,
            [this] { m_palette->setVisible(!m_palette->isVisible()); });

    // The two font fields on their panel, in their designed places.
    m_frame->setObjectName(QStringLiteral("FrameFont"));
    const int fieldHeight = py(330);
    m_frame->setGeometry(px(1800), 0, px(4095), fieldHeight);
    auto* nameLabel = new QLabel(tr("Font Name:"), m_frame);
    nameLabel->move(0, py(75));
    fitLabel(nameLabel, px(840), fieldHeight - py(75));
    auto* sizeLabel = new QLabel(tr("Font Size:"), m_frame);
    sizeLabel->move(px(2760), py(75));
    fitLabel(sizeLabel, px(720), fieldHeight - py(75));
    m_fontName->setObjectName(QStringLiteral("cboFontName"));
    m_fontName->setGeometry(px(840), 0, px(1815), fieldHeight);
    m_fontName->setEditText(QStringLiteral("MS Sans Serif"));
    m_fontSize->setObjectName(QStringLiteral("cboFontSize"));
    m_fontSize->setGeometry(px(3480), 0, px(615), fieldHeight);
    m_fontSize->setEditText(QStringLiteral("10"));

    for (FontField* field : {m_fontName, m_fontSize}) {
        field->onFocusIn = [this, field] {
            m_palette->hide();
            field->openList();
        };
        field->view()->installEventFilter(this);
    }
    m_fontName->onFocusOut = [this] { emitFontName(); };
    m_fontSize->onFocusOut = [this] { emitFontSize(); };
    connect(m_fontName, &QComboBox::editTextChanged, this, &FontToolbar::emitFontName);
    connect(m_fontName, &QComboBox::activated, this, &FontToolbar::emitFontName);
    connect(m_fontSize, &QComboBox::editTextChanged, this, &FontToolbar::emitFontSize);
    connect(m_fontSize, &QComboBox::activated, this, &FontToolbar::emitFontSize);

    // The smilie palette: shown over the tool bar beside the smilie button.
    m_palette->setObjectName(QStringLiteral("SmiliePalette"));
    m_palette->setFrameShape(QFrame::NoFrame);
    m_palette->setGeometry(px(1560), 0, px(2535), py(375));
    for (int i = 0; i < palette().size(); ++i) {
        auto* picture = new QLabel(m_palette);
        picture->setObjectName(QStringLiteral("Smilie"));
        picture->setProperty("Index", i);
        // The colour of a text area (white on most desktops), as behind the smilies of the
        // conversation, not the grey of the window around it.
        picture->setAutoFillBackground(true);
        picture->setBackgroundRole(QPalette::Base);
        picture->setCursor(Qt::PointingHandCursor);
        picture->setToolTip(palette().at(i).code);
        picture->setGeometry(0, 0, px(360), py(375));
        picture->installEventFilter(this);
        m_pictures.append(picture);
    }
    layoutPalette();
    m_palette->hide();
    m_palette->raise();

    // The stored properties, applied without events: nothing listens yet.
    m_bold->setChecked(design.Bold);
    m_italic->setChecked(design.Italic);
    m_underlined->setChecked(design.Underlined);
    m_smilie->setVisible(design.SmilieVisible);
    m_separator6->setVisible(design.SmilieVisible);

    setMinimumHeight(py(330));
    resize(px(6000), py(375));
}

FontToolbar::~FontToolbar() {
    const QSignalBlocker nameBlocker(m_fontName);
    const QSignalBlocker sizeBlocker(m_fontSize);
    m_fontName->onFocusOut = nullptr;
    m_fontSize->onFocusOut = nullptr;
    m_fontName->clear();
    m_fontSize->clear();
    restoreFieldContextMenus();
}

// Right-clicking a font field shows no menu (its paste would bypass the list); each
// toolbar's fields get back their own menus when the toolbar ends.
void FontToolbar::suppressFieldContextMenus() {
    m_menuSuppression.install(m_fontName);
    m_menuSuppression.install(m_fontSize);
}

void FontToolbar::restoreFieldContextMenus() {
    m_menuSuppression.restore();
}

void FontToolbar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_prepared)
        prepare();
    followScreen();
    // Shown on a screen of another scale than the pictures were loaded for (or moved there
    // while hidden).
    if (m_prepared && !qFuzzyCompare(m_picturesRatio, devicePixelRatioF()))
        loadPictures();
}

// The window's screen, and that screen's scale: a move to a screen of another scale, or a
// change of its scale, loads the palette's pictures drawn for the new one.
void FontToolbar::followScreen() {
    QWindow* shownIn = window()->windowHandle();
    if (shownIn == m_window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = shownIn;
    if (!m_window)
        return;
    connect(m_window, &QWindow::screenChanged, this, &FontToolbar::screenChanged);
    screenChanged(m_window->screen());
}

void FontToolbar::screenChanged(QScreen* screen) {
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (m_screen) {
        connect(m_screen, &QScreen::logicalDotsPerInchChanged, this,
                &FontToolbar::scaleMayHaveChanged);
        connect(m_screen, &QScreen::physicalDotsPerInchChanged, this,
                &FontToolbar::scaleMayHaveChanged);
    }
    scaleMayHaveChanged();
}

void FontToolbar::scaleMayHaveChanged() {
    if (m_prepared && !qFuzzyCompare(m_picturesRatio, devicePixelRatioF()))
        loadPictures();
}

void FontToolbar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The letters follow the palette: readable on a dark one.
        const QColor letters = letterColour(QWidget::palette());
        for (QAction* button : {m_bold, m_italic, m_underlined})
            button->setIcon(toolbarIcon(button->property("IconKey").toString(), letters));
    }
}

bool FontToolbar::event(QEvent* event) {
    // Moved to another screen (a widget hears it before the window's signal reaches it).
    if (event->type() == QEvent::ScreenChangeInternal)
        scaleMayHaveChanged();
    return QWidget::event(event);
}

void FontToolbar::prepare() {
    m_prepared = true;
    suppressFieldContextMenus();

    const QString name = m_fontName->currentText();
    const QString size = m_fontSize->currentText();
    {
        const QSignalBlocker blocker(m_fontSize);
        QStringList sizes;
        for (int n = SmallestSize; n <= LargestSize; ++n)
            sizes << QString::number(n);
        m_fontSize->addItems(sizes);
    }
    {
        const QSignalBlocker blocker(m_fontName);
        QStringList families;
        for (const QString& family : QFontDatabase::families()) {
            if (!family.isEmpty())
                families << family;
        }
        std::sort(families.begin(), families.end(), [](const QString& a, const QString& b) {
            const int order = a.compare(b, Qt::CaseInsensitive);
            return order != 0 ? order < 0 : a < b;
        });
        families.erase(std::unique(families.begin(), families.end()), families.end());
        m_fontName->addItems(families);
        m_fontName->view()->setMinimumWidth(m_fontName->view()->sizeHintForColumn(0) + 24);
    }
    // Filling the lists keeps the texts the fields already show.
    for (auto [field, text] : {std::pair{m_fontName, name}, std::pair{m_fontSize, size}}) {
        const QSignalBlocker blocker(field);
        field->setCurrentIndex(field->findText(text, Qt::MatchFixedString));
        field->setEditText(text);
    }
    loadPictures();
}

void FontToolbar::loadPictures() {
    m_picturesRatio = devicePixelRatioF();
    for (int i = 0; i < m_pictures.size(); ++i) {
        // A picture that is missing or unreadable leaves its box empty. On a high-density
        // screen the picture is the one drawn for it, in the same room.
        const QImage image = loadScaledPicture(
            m_smiliesDir + QLatin1Char('/') + palette().at(i).file, m_picturesRatio);
        if (image.isNull())
            continue;
        const QPixmap picture = QPixmap::fromImage(image);
        m_pictures.at(i)->setPixmap(picture);
        m_pictures.at(i)->resize(picture.deviceIndependentSize().toSize());
    }
    // A hidden strip gets its boxes' resize events only when shown: lay it out now.
    layoutPalette();
}

// Each box sits at the right edge of the one before it; the strip takes the width up to the
// last box's right edge and the last box's height.
void FontToolbar::layoutPalette() {
    int left = 0;
    for (QLabel* picture : m_pictures) {
        picture->move(left, 0);
        left += picture->width();
    }
    const QLabel* last = m_pictures.last();
    m_palette->resize(last->x() + last->width(), last->height());
}

void FontToolbar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_toolBar->resize(qMax(width(), m_frame->x() + m_frame->width()), m_toolBar->height());
}

bool FontToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && m_pictures.contains(watched)) {
        layoutPalette();
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* picture = qobject_cast<QLabel*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (picture && m_pictures.contains(picture) && mouse->button() == Qt::LeftButton &&
            picture->rect().contains(mouse->position().toPoint())) {
            Q_EMIT SmilieClick(palette().at(m_pictures.indexOf(picture)).code);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // In an open list the arrow keys choose the entry at once, and typing chooses nothing.
        for (FontField* field : {m_fontName, m_fontSize}) {
            if (watched != field->view())
                continue;
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() & ~Qt::KeypadModifier)
                return false;
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                const int count = field->count();
                if (count == 0)
                    return true;
                const int current = field->view()->currentIndex().row();
                const int step = key->key() == Qt::Key_Down ? 1 : -1;
                const int next = current < 0 ? 0 : qBound(0, current + step, count - 1);
                field->view()->setCurrentIndex(field->model()->index(next, 0));
                if (next != field->currentIndex() ||
                    field->currentText() != field->itemText(next)) {
                    // The text change reports the entry, and so does the choice.
                    field->setCurrentIndex(next);
                    field->setEditText(field->itemText(next));
                    if (field == m_fontName)
                        emitFontName();
                    else
                        emitFontSize();
                }
                return true;
            }
            if (!key->text().isEmpty() && key->text().at(0).isPrint())
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FontToolbar::emitFontName() {
    Q_EMIT FontNameChange(m_fontName->currentText());
}

void FontToolbar::emitFontSize() {
    Q_EMIT FontSizeChange(m_fontSize->currentText().trimmed().toShort());
}

// A property write shows the value (it need not be in the list) and reports it once.
void FontToolbar::setFieldText(FontField* field, const QString& text) {
    {
        const QSignalBlocker blocker(field);
        field->setCurrentIndex(field->findText(text, Qt::MatchFixedString));
        field->setEditText(text);
    }
    if (field == m_fontName)
        emitFontName();
    else
        emitFontSize();
}

QString FontToolbar::FontName() const {
    return m_fontName->currentText();
}

void FontToolbar::setFontName(const QString& value) {
    setFieldText(m_fontName, value);
}

qint16 FontToolbar::FontSize() const {
    return m_fontSize->currentText().trimmed().toShort();
}

void FontToolbar::setFontSize(qint16 value) {
    if (value < SmallestSize || value > LargestSize) {
        m_beeper.Beep();
        return;
    }
    setFieldText(m_fontSize, QString::number(value));
}

void FontToolbar::setStyle(QAction* button, const QString& key, bool value) {
    button->setChecked(value);
    Q_EMIT ButtonPress(key, pressedText(value));
}

bool FontToolbar::Bold() const {
    return m_bold->isChecked();
}

void FontToolbar::setBold(bool value) {
    setStyle(m_bold, QStringLiteral("Bold"), value);
}

bool FontToolbar::Italic() const {
    return m_italic->isChecked();
}

void FontToolbar::setItalic(bool value) {
    setStyle(m_italic, QStringLiteral("Italic"), value);
}

bool FontToolbar::Underlined() const {
    return m_underlined->isChecked();
}

void FontToolbar::setUnderlined(bool value) {
    setStyle(m_underlined, QStringLiteral("Underlined"), value);
}

bool FontToolbar::SmilieVisible() const {
    return m_smilie->isVisible();
}

void FontToolbar::setSmilieVisible(bool value) {
    m_smilie->setVisible(value);
    m_separator6->setVisible(value);
    if (!value)
        m_palette->hide();
    m_toolBar->layout()->activate(); // the buttons show or hide now, not at the next layout
}

FontToolbarDesign FontToolbar::design() const {
    return FontToolbarDesign{Bold(), Italic(), Underlined(), SmilieVisible()};
}

bool FontToolbar::isPaletteVisible() const {
    return m_palette->isVisible();
}

void FontToolbar::hidePalette() {
    m_palette->hide();
}

void FontToolbar::PopupFontName() {
    m_fontName->setFocus(Qt::OtherFocusReason);
    m_palette->hide();
    m_fontName->openList();
}

void FontToolbar::PopupFontSize() {
    m_fontSize->setFocus(Qt::OtherFocusReason);
    m_palette->hide();
    m_fontSize->openList();
}
