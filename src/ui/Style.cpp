/*
 * Derives fonts and colours from the application font and the palettes, apart from a fixed error
 * red, builds labels held to plain text, and turns a source URL into a display name. ElidedLabel
 * keeps the whole text in full_ and hands QLabel only what fits; setFullText(), a resize and a
 * font change each lead to elide(), which works it out again from full_.
 */
#include "ui/Style.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPalette>
#include <QResizeEvent>
#include <QUrl>

namespace kotovane::ui {

QFont roleFont(FontRole role) {
    QFont font = QApplication::font();
    // pointSizeF() is -1 for a font sized in pixels, so 10 stands in as the base: caption then
    // gets 8.5 points and title2 15. Body and headline keep the size the font came with.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (role) {
        case FontRole::body:
            break;
        case FontRole::caption:
            font.setPointSizeF(base * 0.85);
            break;
        case FontRole::callout:
            font.setPointSizeF(base * 0.95);
            break;
        case FontRole::headline:
            font.setBold(true);
            break;
        case FontRole::title2:
            font.setPointSizeF(base * 1.5);
            break;
    }
    return font;
}

QFont monospacedDigits(QFont font) {
    // Qt 6.4 cannot ask for OpenType features; the default faces of the platform
    // (DejaVu Sans, Noto Sans) already draw their digits at one width.
    return font;
}

QColor secondaryColor(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

QColor accentColor(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Highlight);
}

QColor errorColor() {
    return QColor(0xd7, 0x26, 0x1e);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout make the label narrower than its text; otherwise a long name would
    // hold the whole row wide and nothing would be elided.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
    const int width = contentsRect().width();
    const QString shown =
        width > 0 ? fontMetrics().elidedText(full_, Qt::ElideMiddle, width) : full_;
    // setText() asks for a new layout, so an unchanged text is left alone and a resize does not
    // set off another round.
    if (text() != shown) setText(shown);
}

QString sourceFileName(const std::string& sourceURL) {
    const QUrl url(qs(sourceURL));
    QString name = url.isLocalFile() ? url.fileName() : url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty()) {
        const QString text = qs(sourceURL);
        // Takes what follows the last slash. Without a slash lastIndexOf() gives -1, so mid(0)
        // keeps the whole text.
        name = text.mid(text.lastIndexOf('/') + 1);
    }
    return name;
}

}  // namespace kotovane::ui
