// The progress and status displays of a job: the speaker-separation phase view and the
// status line. Main thread only; nothing throws.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <optional>
#include <string>

#include "store/SpeakerPhase.h"

namespace kotovane::ui {

// The text of a phase: "話者分け用の音声を準備中", "録音全体で話者を照合中" or
// "話者の割り当てを確定中".
QString speakerPhaseText(const SpeakerPhase& phase);
// The value label of a matching percent: the percent truncated, then "%".
QString percentValueText(double percent);

// Shows one SpeakerPhase: its text over an indeterminate bar, or, for matching with a
// known percent, one determinate bar labelled with the text and the percent.
class SpeakerProgressView final : public QWidget {
    Q_OBJECT

  public:
    explicit SpeakerProgressView(QWidget* parent = nullptr);
    void setPhase(const SpeakerPhase& phase);

    QLabel* textLabel() const noexcept { return text_; }
    QProgressBar* bar() const noexcept { return bar_; }

  private:
    QLabel* text_;
    QProgressBar* bar_;
};

// The status text: error() when present (in red when `colored`), otherwise message().
class StatusLine final : public QLabel {
    Q_OBJECT

  public:
    explicit StatusLine(bool colored, QWidget* parent = nullptr);
    void setStatus(const std::string& message, const std::optional<std::string>& error);
    bool showsError() const noexcept { return showsError_; }

  private:
    bool colored_;
    bool showsError_ = false;
};

}  // namespace kotovane::ui
