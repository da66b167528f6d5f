/*
 * Builds two window-modal dialogs, each with a title, a message and a row of buttons pushed to the
 * right. Each constructor makes its widgets in the initialiser list, then lays them out and routes
 * the clicks to accept() or reject(). The dialogs change no data themselves: the caller has to act
 * on the result and, for a rename, read the new name from the field.
 */
#include "ui/Dialogs.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/Style.h"

namespace kotovane::ui {

namespace {

QLabel* titleText(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(roleFont(FontRole::headline));
    return label;
}

QLabel* messageText(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

DeleteDialog::DeleteDialog(const QString& fileName, QWidget* parent)
    : QDialog(parent),
      title_(titleText(QStringLiteral("録音を削除しますか？"), this)),
      message_(messageText(messageFor(fileName), this)),
      delete_(new QPushButton(QStringLiteral("削除"), this)),
      cancel_(new QPushButton(QStringLiteral("キャンセル"), this)) {
    setObjectName(QStringLiteral("deleteDialog"));
    setWindowTitle(title_->text());
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(delete_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    setTextColor(delete_, errorColor());  // destructive
    // Enter starts out on cancel, so a stray key press deletes nothing; the rename dialog makes
    // saving the default instead.
    cancel_->setDefault(true);
    connect(delete_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Static, so the wording is available without a dialog. The name goes in unchanged, and an empty
// one leaves empty quotation marks.
QString DeleteDialog::messageFor(const QString& fileName) {
    return QStringLiteral("「") + fileName +
           QStringLiteral(
               "」の文字起こしと作業履歴を削除します。元の音声・動画と書き出したファイルは残り"
               "ます。この操作は取り消せません。");
}

RenameDialog::RenameDialog(const QString& name, QWidget* parent)
    : QDialog(parent),
      title_(titleText(QStringLiteral("話者名を変更"), this)),
      message_(messageText(QStringLiteral("この録音内の同じ話者に適用されます。"), this)),
      field_(new QLineEdit(this)),
      save_(new QPushButton(QStringLiteral("保存"), this)),
      cancel_(new QPushButton(QStringLiteral("キャンセル"), this)) {
    setObjectName(QStringLiteral("renameDialog"));
    setWindowTitle(title_->text());
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(320);
    field_->setPlaceholderText(QStringLiteral("名前"));
    field_->setText(name);
    // With the old name selected, typing replaces it at once. The text has to be set first, as
    // selectAll() marks what is there at the time.
    field_->selectAll();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace kotovane::ui
