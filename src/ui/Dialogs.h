// The window's two confirmation dialogs: deleting a recording and renaming a speaker.
// Both are window-modal, opened with open() so that the caller keeps running, and show
// every user-supplied text as plain text. Main thread only; nothing throws.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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

}  // namespace kotovane::ui
