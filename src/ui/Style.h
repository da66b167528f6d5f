// Small helpers shared by the views: the named fonts and colours of the window, and
// labels that never interpret their text as markup. Main thread only; nothing throws.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include <string>

namespace kotovane::ui {

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Font roles, relative to the application font.
enum class FontRole { body, caption, callout, headline, title2 };
QFont roleFont(FontRole role);
// The same font with digits of equal width, for clocks.
QFont monospacedDigits(QFont font);

// The secondary text colour of the palette, the accent colour and the error red.
QColor secondaryColor(const QWidget* widget);
QColor accentColor(const QWidget* widget);
QColor errorColor();

// A label whose text is always shown as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// Sets the label's text colour through its palette.
void setTextColor(QWidget* widget, const QColor& color);

// A one-line label that shows its text elided in the middle when it does not fit (a
// long file name keeps its start and its extension), with the whole text as its
// tooltip. Plain text only.
class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const noexcept { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void elide();
    QString full_;
};

// The file name shown for a job: the last path component of its source URL.
QString sourceFileName(const std::string& sourceURL);

}  // namespace kotovane::ui
