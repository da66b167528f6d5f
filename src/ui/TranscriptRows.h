// The rows of the transcript pane: a list model over the model's display rows,
// narrowed by the search text, and the delegate that draws and lays out one row
// (indicator, time button, speaker, text), turns clicks on its buttons into calls and
// edits a row's text in place (an editor over the text column holding the row's text;
// Enter commits, Tab commits and asks for the next row, Shift+Enter breaks the line, Esc
// cancels).
//
// Main thread only; nothing throws. The list model reads the TranscribeModel's lines()
// directly and must be reset (setLines) on every linesChanged(), before anything else
// reads it.
#pragma once

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "store/Job.h"
#include "transcript/TranscriptLine.h"

namespace kotovane::ui {

// What the delegate needs beyond the row itself; owned by the pane.
struct RowPresentation {
    Job job;                               // speaker labels (wantsSpeakers, names)
    bool busy = false;                     // disables the rename buttons
    std::optional<std::int64_t> activeID;  // the highlighted row
};

class TranscriptRowsModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    enum Role {
        LineIdRole = Qt::UserRole + 1,  // qint64
        StartRole,                      // double
        SpeakerRole,                    // qint64 or invalid
        AccessibilityIdRole,            // "transcript.row.<id>"
        CorrectedRole,                  // bool: the user corrected the row
    };

    explicit TranscriptRowsModel(QObject* parent = nullptr);

    // Shows `lines` (which must stay alive and unchanged until the next call) through
    // the current filter. Returns the position of the first row whose text or speaker
    // differs from the rows shown before (the new size when none differs).
    std::size_t setLines(const std::vector<TranscriptLine>* lines);
    // Keeps the rows whose text or speaker label contains the trimmed query, ignoring
    // case; all rows for an empty query. Returns the trimmed query.
    QString setFilter(const QString& query);
    const QString& filter() const noexcept { return filter_; }
    // With highlighting, a query keeps every row shown (the matches are marked, and
    // counted, as when filtering); without, it hides the rows that do not hold it.
    void setHighlighting(bool highlighting);
    bool highlighting() const noexcept { return highlighting_; }
    // How often the query occurs in the row at a list position (its text and label).
    std::size_t matchesIn(int row) const;
    // How often query occurs in text, ignoring case, each occurrence once (the next is
    // looked for after it), as the rows mark them.
    static std::size_t occurrences(const QString& text, const QString& query);
    // How often the query occurs in the rows kept, in their texts and labels (a row may
    // hold it more than once); 0 without a query.
    std::size_t matchCount() const noexcept { return matches_; }
    // The label shown for a row's speaker (none: the row shows none), searched with the
    // text; the rows are filtered anew. Without one, only the texts are searched.
    using LabelFunction = std::function<std::optional<QString>(std::optional<std::int64_t>)>;
    void setSpeakerLabels(LabelFunction label);
    // The labels changed (a speaker renamed): the rows are filtered anew.
    void labelsChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row shown at a list position; null when out of range.
    const TranscriptLine* lineAt(int row) const;
    // The id of the row at a list position, as the rows stood at the last setLines or
    // setFilter (it reads no line, so it holds also once the lines have changed and before
    // setLines is called); nullopt when out of range.
    std::optional<std::int64_t> idAt(int row) const;
    // The list position of the row with that id, when it is shown.
    std::optional<int> rowOfId(std::int64_t id) const;
    // The speaker of every row (shown or not), -1 for none.
    const std::vector<std::int64_t>& speakers() const noexcept { return speakers_; }

  private:
    void rebuildVisible();

    const std::vector<TranscriptLine>* lines_ = nullptr;
    std::vector<QString> texts_;          // lines_ texts, converted once per setLines
    std::vector<std::int64_t> speakers_;  // lines_ speakers, -1 for none
    QString filter_;
    LabelFunction label_;
    bool filtered_ = false;
    bool highlighting_ = false;
    std::vector<std::size_t> rowMatches_;  // per list position, while there is a query
    std::vector<int> visible_;             // indexes into lines_ while filtered_
    std::size_t matches_ = 0;              // occurrences of filter_ in the visible rows
};

class TranscriptRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

  public:
    // presentation must outlive the delegate.
    explicit TranscriptRowDelegate(const RowPresentation& presentation, QObject* parent = nullptr);

    // Areas of a row inside its rectangle.
    struct Geometry {
        QRect background;
        QRect indicator;
        QRect time;
        QRect speaker;  // empty when the row shows no speaker
        QRect text;
    };
    Geometry geometry(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // Receives the text of a row whose editor was committed (Enter, Tab, or focus leaving
    // it) when the text changed, or when the user asked for the next row (Tab: next).
    using CommitCallback =
        std::function<void(const QModelIndex& index, const QString& text, bool next)>;
    void setCommitCallback(CommitCallback commit) { commit_ = std::move(commit); }
    // Receives the row's text and the caret (in UTF-16 units) when Ctrl+Return asks to
    // cut the row there; the editor closes without saving (the cut takes the text).
    using SplitCallback =
        std::function<void(const QModelIndex& index, const QString& text, int caret)>;
    void setSplitCallback(SplitCallback split) { split_ = std::move(split); }
    // The row whose editor is open, if any.
    const QPersistentModelIndex& editing() const noexcept { return editing_; }
    // Saves the open editor's text (the commit callback) and closes it; nothing when none
    // is open. Whether one was.
    bool finishEditing(QAbstractItemView* view);

    // Forget the cached row heights: all of them (the labels changed), or those of the
    // rows from a position on (the rows changed there).
    void invalidateSizes() const;
    void invalidateSizesFrom(std::size_t position) const;

  signals:
    void timeClicked(const QModelIndex& index);
    // A plain click (pressed and released on it, no modifier) on a row's text.
    void textClicked(const QModelIndex& index);
    void speakerClicked(const QModelIndex& index);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    // The label shown for the row's speaker and whether it is a rename button.
    struct Speaker {
        QString label;
        bool button = false;
    };
    std::optional<Speaker> speakerOf(const QModelIndex& index) const;
    // The width of the speaker column of a row (cached per speaker), or none.
    std::optional<int> speakerWidth(const QModelIndex& index, const QFontMetrics& metrics) const;
    // The width of the speaker column of every row: that of the widest label among the
    // rows' speakers, so that the text column starts at one place (cached).
    int speakerColumn(const QModelIndex& index, const QFontMetrics& metrics) const;
    int timeWidth(const QFontMetrics& metrics) const;

    // The height of the row at a position of the model's lines, without the gaps
    // around it, for the current width; measured on demand.
    int coreHeight(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // What is known of one row's text, by position in the lines.
    struct Measure {
        int natural = -1;    // one-line width of the text (or an upper bound); -1 unknown
        bool exact = false;  // natural is the shaped width, not a bound
        int height = 0;      // core height for textWidth; 0 unknown
        int textWidth = -1;  // the text column width height was measured for
    };

    // Draws the text, with the search matches marked when the model is filtered.
    void paintText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                   const QString& text, const QString& filter) const;

    const RowPresentation& presentation_;
    CommitCallback commit_;
    SplitCallback split_;
    bool editNext_ = false;  // while Tab commits
    mutable QPersistentModelIndex editing_;
    QPersistentModelIndex pressedText_;  // the row whose text the button went down on
    mutable std::vector<Measure> measures_;
    mutable std::map<std::int64_t, std::optional<int>> speakerWidths_;  // -1: no speaker
    mutable int speakerColumn_ = -1;                                    // -1: unknown
    mutable int measuredFontHeight_ = -1;
    mutable int timeWidth_ = 0;
    mutable int timeWidthHeight_ = -1;  // the font height timeWidth_ was measured for
};

}  // namespace kotovane::ui
