#pragma once

#include "desktop/contextmenusuppression.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class Beeper;
class FontField;
class QAction;
class QFrame;
class QLabel;
class QScreen;
class QToolBar;
class QWindow;

// The stored properties a window gives its font toolbar when it creates it (and reads back
// when it saves its layout).
struct FontToolbarDesign {
    bool Bold = false;
    bool Italic = false;
    bool Underlined = false;
    bool SmilieVisible = false;
};

// The font and smilie control at the top of the conversation windows and in the settings
// dialog: font name and size fields, bold/italic/underline check buttons, and a palette of
// seven smilie pictures. It holds no message text; it reports every choice through its
// signals and the window applies it to its send box.
class FontToolbar : public QWidget {
    Q_OBJECT
public:
    struct PaletteEntry {
        QString file; // in the smilies folder
        QString code; // what a click reports
    };
    static const QList<PaletteEntry>& palette();

    // `smiliesDir` is the folder of the palette pictures (AppPaths::smiliesDir()).
    FontToolbar(const QString& smiliesDir, Beeper& beeper,
                const FontToolbarDesign& design = FontToolbarDesign(), QWidget* parent = nullptr);
    ~FontToolbar() override;

    QString FontName() const;
    void setFontName(const QString& value);
    qint16 FontSize() const;
    // 8 to 28; anything else is refused with a beep and changes nothing.
    void setFontSize(qint16 value);
    bool Bold() const;
    void setBold(bool value);
    bool Italic() const;
    void setItalic(bool value);
    bool Underlined() const;
    void setUnderlined(bool value);
    bool SmilieVisible() const;
    void setSmilieVisible(bool value);
    // The stored properties as they stand now.
    FontToolbarDesign design() const;

    // Focus to the field and its list opened.
    void PopupFontName();
    void PopupFontSize();

    // True once the first show filled the lists and loaded the pictures.
    bool isPrepared() const { return m_prepared; }
    bool isPaletteVisible() const;
    // Closes the smilie palette (Escape in the window while it is open).
    void hidePalette();

Q_SIGNALS:
    // A style button clicked ("1"/"0") or its property written ("True"/"False").
    void ButtonPress(const QString& key, const QString& pressed);
    void SmilieClick(const QString& clicked);
    void FontNameChange(const QString& strName);
    void FontSizeChange(qint16 intSize);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void prepare();
    void loadPictures();
    void followScreen();
    void screenChanged(QScreen* screen);
    void scaleMayHaveChanged();
    void layoutPalette();
    void setFieldText(FontField* field, const QString& text);
    void setStyle(QAction* button, const QString& key, bool value);
    void fieldFocused();
    void suppressFieldContextMenus();
    void restoreFieldContextMenus();
    void emitFontName();
    void emitFontSize();

    QString m_smiliesDir;
    Beeper& m_beeper;
    bool m_prepared = false;
    QToolBar* m_toolBar;
    QAction* m_bold;
    QAction* m_italic;
    QAction* m_underlined;
    QAction* m_separator4;
    QAction* m_smilie;
    QAction* m_separator6;
    QWidget* m_frame;
    FontField* m_fontName;
    FontField* m_fontSize;
    QFrame* m_palette;
    QList<QLabel*> m_pictures;
    qreal m_picturesRatio = 0; // the scale the palette's pictures were loaded for
    QPointer<QWindow> m_window;
    QPointer<QScreen> m_screen;
    ContextMenuSuppression m_menuSuppression;
};
