/*
 * Builds three window-modal dialogs from Qt widgets and leaves acting on the answer to the caller.
 * The constructors fill the widgets from their arguments and wire the buttons to QDialog's
 * accept() and reject(), so the outcome travels as the dialog's result. Deletion hands no data
 * back, the new speaker name is read from the line edit, and subtitle settings are turned into
 * spin-box units on the way in and back again by settings(). The widgets are children of their
 * dialog, which deletes them.
 */
#include "ui/Dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>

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
    // The caption is read back from the heading label, so the two texts can't drift apart.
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
    // Return then cancels, unless the delete button has the focus, so a hasty key press keeps the
    // recording.
    cancel_->setDefault(true);
    connect(delete_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Joined with + rather than arg(), so a file name that holds "%1" appears as it is.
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
    // With the old name selected, the first character typed replaces it.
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

SubtitleSettingsDialog::SubtitleSettingsDialog(const QString& form,
                                               const SubtitleSettings& settings, QWidget* parent)
    : QDialog(parent),
      characters_(new QSpinBox(this)),
      lines_(new QSpinBox(this)),
      shortest_(new QDoubleSpinBox(this)),
      longest_(new QDoubleSpinBox(this)),
      speed_(new QDoubleSpinBox(this)),
      names_(new QCheckBox(QStringLiteral("話者名を入れる"), this)) {
    setObjectName(QStringLiteral("export.subtitles"));
    setWindowTitle(form + QStringLiteral(" の字幕の設定"));
    setWindowModality(Qt::WindowModal);
    // A local layout despite the trailing underscore; `form` is the caller's text for the window
    // title.
    auto* form_ = new QFormLayout(this);
    // A full-width character takes two columns: 21 of them are the 42 columns of old.
    characters_->setRange(4, 60);
    characters_->setSuffix(QStringLiteral(" 文字（全角）"));
    // Columns are halved rounding up: 42 shows as 21, and 41 also shows as 21 and comes back as
    // 42. The range is set first because setValue() clamps to it: 200 columns give 100, cut to 60.
    characters_->setValue(int((settings.lineColumns + 1) / 2));
    lines_->setRange(1, int(kMaxCueLines));
    lines_->setSuffix(QStringLiteral(" 行"));
    lines_->setValue(int(settings.lines));
    // Zero is the bottom of the range, where a spin box shows its special text, so `none` stands
    // for 0. Decimals and range come before the value, which they round and clamp: 75 with a top
    // of 60 becomes 60, and 0.04 rounds to 0 and reads as `none`.
    const auto seconds = [](QDoubleSpinBox* box, double value, double top, const QString& none) {
        box->setDecimals(1);
        box->setRange(0, top);
        box->setSingleStep(0.5);
        box->setSuffix(QStringLiteral(" 秒"));
        box->setSpecialValueText(none);
        box->setValue(value);
    };
    seconds(shortest_, settings.minDuration, 10, QStringLiteral("語の時間のまま"));
    seconds(longest_, settings.maxDuration, 60, QStringLiteral("制限なし"));
    speed_->setDecimals(1);
    speed_->setRange(0, 40);
    speed_->setSingleStep(1);
    speed_->setSuffix(QStringLiteral(" 文字/秒"));
    speed_->setSpecialValueText(QStringLiteral("制限なし"));
    speed_->setValue(settings.readingSpeed);
    names_->setChecked(settings.speakerNames);
    form_->addRow(QStringLiteral("1 行の文字数"), characters_);
    form_->addRow(QStringLiteral("1 字幕の行数"), lines_);
    form_->addRow(QStringLiteral("最短の表示時間"), shortest_);
    form_->addRow(QStringLiteral("最長の表示時間"), longest_);
    form_->addRow(QStringLiteral("読む速さの上限"), speed_);
    form_->addRow(names_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form_->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Reads the widgets as they stand at the call, accepted or not. The line width goes back to
// columns, so it is even and lies between 8 and 120.
SubtitleSettings SubtitleSettingsDialog::settings() const {
    SubtitleSettings settings;
    settings.lineColumns = static_cast<std::size_t>(characters_->value()) * 2;
    settings.lines = static_cast<std::size_t>(lines_->value());
    settings.minDuration = shortest_->value();
    settings.maxDuration = longest_->value();
    settings.readingSpeed = speed_->value();
    settings.speakerNames = names_->isChecked();
    return settings;
}

}  // namespace kotovane::ui
