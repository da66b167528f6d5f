// The window's dialogs: deleting a recording, renaming a speaker, and the settings of a
// subtitle export. All are window-modal, opened with open() so that the caller keeps
// running, and show every user-supplied text as plain text. Main thread only; nothing
// throws.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "transcript/Cues.h"

namespace kotovane::ui {

// "録音を削除しますか？" for one file name. Accepted by "削除", rejected by "キャンセル".
class DeleteDialog final : public QDialog {
    Q_OBJECT

  public:
    DeleteDialog(const QString& fileName, QWidget* parent);

    static QString messageFor(const QString& fileName);

    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* messageLabel() const noexcept { return message_; }
    QPushButton* deleteButton() const noexcept { return delete_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }

  private:
    QLabel* title_;
    QLabel* message_;
    QPushButton* delete_;
    QPushButton* cancel_;
};

// "話者名を変更" with a name field. Accepted by "保存", rejected by "キャンセル".
class RenameDialog final : public QDialog {
    Q_OBJECT

  public:
    RenameDialog(const QString& name, QWidget* parent);

    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* messageLabel() const noexcept { return message_; }
    QLineEdit* nameField() const noexcept { return field_; }
    QPushButton* saveButton() const noexcept { return save_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }

  private:
    QLabel* title_;
    QLabel* message_;
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
};

// "字幕の設定" of one subtitle form: characters a line (full-width ones, each two
// columns), lines a cue, the shortest and longest time a cue stays, the reading speed
// (0: no limit) and the speaker names. Accepted by "OK" (settings() then holds them).
class SubtitleSettingsDialog final : public QDialog {
    Q_OBJECT

  public:
    SubtitleSettingsDialog(const QString& form, const SubtitleSettings& settings, QWidget* parent);

    SubtitleSettings settings() const;

    QSpinBox* charactersField() const noexcept { return characters_; }
    QSpinBox* linesField() const noexcept { return lines_; }
    QDoubleSpinBox* shortestField() const noexcept { return shortest_; }
    QDoubleSpinBox* longestField() const noexcept { return longest_; }
    QDoubleSpinBox* speedField() const noexcept { return speed_; }
    QCheckBox* namesBox() const noexcept { return names_; }

  private:
    QSpinBox* characters_;
    QSpinBox* lines_;
    QDoubleSpinBox* shortest_;
    QDoubleSpinBox* longest_;
    QDoubleSpinBox* speed_;
    QCheckBox* names_;
};

}  // namespace kotovane::ui
