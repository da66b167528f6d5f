/*
 * Turns the progress and status of a job into labels and a bar. A phase enters through setPhase,
 * which sets the text, the bar's range and the accessible strings together, so phases may arrive
 * in any order. The status line likewise takes its whole text from each setStatus call.
 */
#include "ui/ProgressViews.h"

#include <QVBoxLayout>

#include <cmath>

#include "jobs/ProgressText.h"
#include "ui/Style.h"

namespace kotovane::ui {

// The qualified call reaches the function of the outer namespace, not this one, and converts its
// text for Qt.
QString speakerPhaseText(const SpeakerPhase& phase) {
    return QString::fromStdString(kotovane::speakerPhaseText(phase));
}

// Truncating keeps 99.9 at "99%", so "100%" does not show early. NaN and infinities read as "0%";
// finite values are not clamped here.
QString percentValueText(double percent) {
    const double whole = std::isfinite(percent) ? std::trunc(percent) : 0.0;
    return QString::number(static_cast<qint64>(whole)) + "%";
}

namespace {
constexpr int kBarScale = 1000;  // the determinate bar counts tenths of a percent
}

SpeakerProgressView::SpeakerProgressView(QWidget* parent)
    : QWidget(parent), text_(plainLabel({}, this)), bar_(new QProgressBar(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    const QFont font = roleFont(FontRole::callout);
    text_->setFont(font);
    bar_->setFont(monospacedDigits(font));
    setTextColor(text_, secondaryColor(this));
    bar_->setMaximumHeight(18);
    setPhase(SpeakerPhase::preparing());
}

void SpeakerProgressView::setPhase(const SpeakerPhase& phase) {
    const QString text = ui::speakerPhaseText(phase);
    text_->setText(text);
    bar_->setAccessibleName(text);
    if (phase.kind == SpeakerPhase::Kind::matching && phase.percent) {
        // std::clamp would pass NaN through, and converting NaN to int is undefined.
        const double percent = std::isfinite(*phase.percent) ? *phase.percent : 0.0;
        bar_->setRange(0, kBarScale);
        // A percent of 42.57 fills 425 of the 1000 steps, while its label reads "42%".
        bar_->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0) * kBarScale / 100.0));
        bar_->setFormat(percentValueText(percent));
        bar_->setTextVisible(true);
        bar_->setAccessibleDescription(percentValueText(percent));
    } else {
        bar_->setRange(0, 0);  // indeterminate
        bar_->setTextVisible(false);
        bar_->setAccessibleDescription({});
    }
}

StatusLine::StatusLine(bool colored, QWidget* parent) : QLabel(parent), colored_(colored) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    if (colored_) {
        setFont(roleFont(FontRole::callout));
        setTextColor(this, secondaryColor(this));
    }
}

// Presence decides, not content: an error holding an empty string still replaces the message and
// sets showsError_.
void StatusLine::setStatus(const std::string& message, const std::optional<std::string>& error) {
    showsError_ = error.has_value();
    setText(qs(error ? *error : message));
    if (colored_) setTextColor(this, showsError_ ? errorColor() : secondaryColor(parentWidget()));
}

}  // namespace kotovane::ui
