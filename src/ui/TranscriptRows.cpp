/*
 * Supplies the rows of the transcript list, and draws, measures and edits them. The model points
 * at the caller's lines and keeps its own copies of their texts and speakers, from which
 * rebuildVisible derives the filter and the match counts inside a model reset. The delegate places
 * the parts of a row with geometry(), shared by painting, clicks, tooltips and the editor, and
 * caches heights by line id. Edits don't write to the model: they leave through the commit_ and
 * split_ callbacks, and a changed text shows once setLines is called again.
 */
#include "ui/TranscriptRows.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <set>
#include <utility>

#include "transcript/Clock.h"
#include "transcript/TranscriptBuilder.h"
#include "ui/PlaybackControls.h"
#include "ui/Style.h"

namespace kotovane::ui {

namespace {

// The gap below a row, except the last; kGapOutside goes above the first row and below the last.
// geometry() and sizeHint() must add these the same way, or the drawn background no longer fits
// the height the list reserved.
constexpr int kGapBetween = 2;
constexpr int kGapOutside = 3;
constexpr int kPadX = 6;
constexpr int kPadY = 5;
constexpr int kSpacing = 10;
// Reserved on every row, active or not, so that the text doesn't shift or wrap anew when playback
// reaches the row.
constexpr int kIndicatorWidth = 10;
constexpr int kIndicatorHeight = 16;
constexpr int kSpeakerPad = 4;
constexpr qreal kCornerRadius = 6;
constexpr qreal kActiveOpacity = 0.17;
// Used both to measure the wrapped height and to draw the text; if the two differed, rows would
// come out too high or cut off.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The width rows are laid out to. Measuring and painting both take it from the viewport, so text
// wraps at the same place in sizeHint as on screen, whatever width the option's rect carries.
int viewportWidth(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        return view->viewport()->width();
    }
    return option.rect.width();
}

}  // namespace

// ---- TranscriptRowsModel

TranscriptRowsModel::TranscriptRowsModel(QObject* parent) : QAbstractListModel(parent) {}

// Takes the lines by pointer, so the vector must stay alive and setLines must be called again
// after it changes. Returns how many leading rows kept both text and speaker, which is where
// cached sizes go stale: A, B, C becoming A, X, C gives 1, and three rows with two more appended
// give 3. Null empties the list and returns 0.
std::size_t TranscriptRowsModel::setLines(const std::vector<TranscriptLine>* lines) {
    // Views must hear of the reset before lines_ changes, since rowCount() and lineAt() read it
    // directly.
    beginResetModel();
    lines_ = lines;
    std::vector<QString> texts;
    std::vector<std::int64_t> speakers;
    std::size_t firstChange = 0;
    bool same = true;
    if (lines_) {
        texts.reserve(lines_->size());
        speakers.reserve(lines_->size());
        for (const auto& line : *lines_) {
            const std::size_t i = texts.size();
            texts.push_back(QString::fromStdString(line.text));
            // -1 stands for a line without a speaker here, in the label lookups and in the width
            // caches.
            speakers.push_back(line.speaker.value_or(-1));
            if (same && i < texts_.size() && texts_[i] == texts.back() &&
                speakers_[i] == speakers.back()) {
                firstChange = i + 1;
            } else {
                // Once one row differs, later equal rows no longer count: the result is a prefix,
                // not a number of equal rows.
                same = false;
            }
        }
    }
    texts_ = std::move(texts);
    speakers_ = std::move(speakers);
    rebuildVisible();
    endResetModel();
    return firstChange;
}

// Returns the filter as applied, without surrounding spaces, so a query of spaces alone clears it.
// An unchanged filter skips the reset, which would cost the views their selection.
QString TranscriptRowsModel::setFilter(const QString& query) {
    const QString trimmed = query.trimmed();
    if (trimmed == filter_) return filter_;
    beginResetModel();
    filter_ = trimmed;
    rebuildVisible();
    endResetModel();
    return filter_;
}

void TranscriptRowsModel::setSpeakerLabels(LabelFunction label) {
    label_ = std::move(label);
    labelsChanged();
}

// Labels take part in the search, so a renamed speaker can change which rows match. Without a
// filter the rows don't depend on labels and no reset is needed.
void TranscriptRowsModel::labelsChanged() {
    if (filter_.isEmpty()) return;
    beginResetModel();
    rebuildVisible();
    endResetModel();
}

// Counts matches that don't overlap, ignoring case: "aa" occurs twice in "aaaa", at 0 and 2.
// paintText steps through the text in the same way, so the marks drawn in a text agree with this
// count.
std::size_t TranscriptRowsModel::occurrences(const QString& text, const QString& query) {
    // An empty query would be found at every position without moving on, and the loop would not
    // end.
    if (query.isEmpty()) return 0;
    std::size_t count = 0;
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive)) {
        ++count;
    }
    return count;
}

void TranscriptRowsModel::setHighlighting(bool highlighting) {
    if (highlighting == highlighting_) return;
    beginResetModel();
    highlighting_ = highlighting;
    rebuildVisible();
    endResetModel();
}

// The matches in a shown row, text and speaker label together; 0 for a row out of range or when
// nothing is searched, as rowMatches_ is empty then.
std::size_t TranscriptRowsModel::matchesIn(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rowMatches_.size()) return 0;
    return rowMatches_[static_cast<std::size_t>(row)];
}

// Callers wrap this in a model reset, since it changes which rows exist. Afterwards visible_ holds
// ascending line positions, and only while filtering; rowMatches_ has one entry per shown row, and
// matches_ is their sum. For three lines with 0, 2 and 1 matches, filtering gives visible_ {1, 2}
// and rowMatches_ {2, 1}; highlighting leaves visible_ empty and gives {0, 2, 1}. The sum is 3
// both ways.
void TranscriptRowsModel::rebuildVisible() {
    filtered_ = !filter_.isEmpty() && !highlighting_;
    visible_.clear();
    rowMatches_.clear();
    matches_ = 0;
    if (filter_.isEmpty()) return;
    // The labels of the speakers, each looked up once.
    std::map<std::int64_t, std::size_t> labelMatches;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        std::size_t found = occurrences(texts_[i], filter_);
        if (label_) {
            auto it = labelMatches.find(speakers_[i]);
            if (it == labelMatches.end()) {
                const auto label = label_(
                    speakers_[i] < 0 ? std::nullopt : std::optional<std::int64_t>(speakers_[i]));
                it = labelMatches.emplace(speakers_[i], label ? occurrences(*label, filter_) : 0)
                         .first;
            }
            // A label's matches count again on each row of that speaker, because each of those
            // rows shows the label.
            found += it->second;
        }
        // All rows stay shown, so rows without a match need an entry too, or rowMatches_ would no
        // longer line up with the row numbers.
        if (highlighting_) {
            rowMatches_.push_back(found);
        } else if (found > 0) {
            visible_.push_back(static_cast<int>(i));
            rowMatches_.push_back(found);
        }
        matches_ += found;
    }
}

int TranscriptRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: Qt asks for the children of a row as well, and there are none.
    if (parent.isValid() || !lines_) return 0;
    return filtered_ ? static_cast<int>(visible_.size()) : static_cast<int>(lines_->size());
}

// Maps a shown row to its line, through visible_ while filtering. The pointer leads into the
// caller's vector and is good only as long as that vector is unchanged; null for a row out of
// range.
const TranscriptLine* TranscriptRowsModel::lineAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return &(*lines_)[filtered_ ? visible_[row] : row];
}

// Reads the model's own copies rather than lines_, so it needs nothing from the caller's vector.
std::optional<std::int64_t> TranscriptRowsModel::idAt(int row) const {
    // Rows are stored in id order from 0: the id is the position in the lines.
    const auto shown = filtered_ ? visible_.size() : texts_.size();
    if (row < 0 || static_cast<std::size_t>(row) >= shown) return std::nullopt;
    return filtered_ ? visible_[static_cast<std::size_t>(row)] : row;
}

// The shown row of a line id, or nothing when the id is unknown or the filter hides its line.
std::optional<int> TranscriptRowsModel::rowOfId(std::int64_t id) const {
    if (!lines_) return std::nullopt;
    // Rows are stored in id order from 0, so the id is the position in lines_.
    auto position = static_cast<std::size_t>(id);
    // A negative id wraps to a huge position in the cast above, so it is tested by itself. When
    // the line at that position has another id, the lines are searched one by one.
    if (id < 0 || position >= lines_->size() || (*lines_)[position].id != id) {
        auto it = std::find_if(lines_->begin(), lines_->end(),
                               [id](const TranscriptLine& line) { return line.id == id; });
        if (it == lines_->end()) return std::nullopt;
        position = static_cast<std::size_t>(it - lines_->begin());
    }
    if (!filtered_) return static_cast<int>(position);
    // visible_ is ascending, so a binary search finds the row: with {1, 4, 7}, position 4 is row
    // 1, while position 5 lands on 7 and counts as hidden.
    auto it = std::lower_bound(visible_.begin(), visible_.end(), static_cast<int>(position));
    if (it == visible_.end() || *it != static_cast<int>(position)) return std::nullopt;
    return static_cast<int>(it - visible_.begin());
}

QVariant TranscriptRowsModel::data(const QModelIndex& index, int role) const {
    const TranscriptLine* line = lineAt(index.row());
    if (!line || index.column() != 0) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The copy made in setLines, which spares a conversion from UTF-8 on every paint and
            // measurement.
            return texts_[filtered_ ? visible_[index.row()] : index.row()];
        case LineIdRole:
            return QVariant::fromValue<qint64>(line->id);
        case StartRole:
            return line->start;
        case SpeakerRole:
            // An invalid QVariant means no speaker; speakerOf() tells the two apart by isValid().
            return line->speaker ? QVariant::fromValue<qint64>(*line->speaker) : QVariant();
        case AccessibilityIdRole:
            return QStringLiteral("transcript.row.") + QString::number(line->id);
        case CorrectedRole:
            return line->corrected;
        case Qt::AccessibleDescriptionRole:
            return line->corrected ? QStringLiteral("修正済み") : QString();
        default:
            return {};
    }
}

Qt::ItemFlags TranscriptRowsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Selectable for copying rows, editable for correcting their text.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// ---- TranscriptRowDelegate

TranscriptRowDelegate::TranscriptRowDelegate(const RowPresentation& presentation, QObject* parent)
    : QStyledItemDelegate(parent), presentation_(presentation) {}

// Drops every cached width and height. Needed when the font or a speaker's label changes, as
// neither shows in the text a height is cached for.
void TranscriptRowDelegate::invalidateSizes() const {
    measures_.clear();
    speakerWidths_.clear();
    speakerColumn_ = -1;
}

// Keeps the heights of the rows before position, the prefix setLines reports as unchanged. Should
// the speaker column come out wider afterwards, the kept rows notice by their changed text width
// and are wrapped again in coreHeight().
void TranscriptRowDelegate::invalidateSizesFrom(std::size_t position) const {
    if (position < measures_.size()) measures_.resize(position);
    // New rows may bring a new speaker, whose label may be the widest.
    speakerColumn_ = -1;
}

// The widest label among the distinct speakers, so that the texts of labelled rows start at the
// same x. A numbered speaker is drawn as a button and gets padding on both sides: a label 52 wide
// takes 60. The result is kept until one of the invalidate methods sets it back to -1.
int TranscriptRowDelegate::speakerColumn(const QModelIndex& index,
                                         const QFontMetrics& metrics) const {
    if (speakerColumn_ >= 0) return speakerColumn_;
    const auto* rows = static_cast<const TranscriptRowsModel*>(index.model());
    std::set<std::int64_t> seen;
    int widest = 0;
    for (const std::int64_t speaker : rows->speakers()) {
        if (!seen.insert(speaker).second) continue;
        const std::optional<std::int64_t> number =
            speaker >= 0 ? std::optional<std::int64_t>(speaker) : std::nullopt;
        if (const auto label = TranscriptBuilder::speakerLabel(presentation_.job, number)) {
            widest = std::max(
                widest, metrics.horizontalAdvance(qs(*label)) + (number ? 2 * kSpeakerPad : 0));
        }
    }
    speakerColumn_ = widest;
    return widest;
}

std::optional<int> TranscriptRowDelegate::speakerWidth(const QModelIndex& index,
                                                       const QFontMetrics& metrics) const {
    const auto* rows = static_cast<const TranscriptRowsModel*>(index.model());
    const TranscriptLine* line = rows ? rows->lineAt(index.row()) : nullptr;
    const std::int64_t key = line && line->speaker ? *line->speaker : -1;
    if (auto it = speakerWidths_.find(key); it != speakerWidths_.end()) return it->second;
    std::optional<int> width;
    if (const auto speaker = speakerOf(index)) {
        width = metrics.horizontalAdvance(speaker->label) + (speaker->button ? 2 * kSpeakerPad : 0);
    }
    speakerWidths_.emplace(key, width);
    return width;
}

int TranscriptRowDelegate::timeWidth(const QFontMetrics& metrics) const {
    // Measured once per font: shaping it for every row would dominate the layout.
    if (timeWidthHeight_ != metrics.height()) {
        // Two pixels of slack, since paint() draws the time with monospacedDigits() and not with
        // the font measured here.
        timeWidth_ = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 2;
        timeWidthHeight_ = metrics.height();
    }
    return timeWidth_;
}

// The label to show for a row, or nothing when the job yields none for it. Only a numbered speaker
// is a button that can be clicked.
std::optional<TranscriptRowDelegate::Speaker> TranscriptRowDelegate::speakerOf(
    const QModelIndex& index) const {
    const QVariant speaker = index.data(TranscriptRowsModel::SpeakerRole);
    std::optional<std::int64_t> number;
    if (speaker.isValid()) number = speaker.value<qint64>();
    const auto label = TranscriptBuilder::speakerLabel(presentation_.job, number);
    if (!label) return std::nullopt;
    return Speaker{qs(*label), number.has_value()};
}

// Lays out one row from left to right: indicator, time, speaker, text. With a viewport 400 wide, a
// time 60 wide and a speaker column of 40, the indicator starts at 6, the time at 26, the speaker
// at 96 and the text at 146, 248 wide. QRect::right() is the last pixel inside, hence each + 1.
TranscriptRowDelegate::Geometry TranscriptRowDelegate::geometry(const QStyleOptionViewItem& option,
                                                                const QModelIndex& index) const {
    const int rows = index.model() ? index.model()->rowCount() : 0;
    const int top = index.row() == 0 ? kGapOutside : 0;
    const int bottom = index.row() == rows - 1 ? kGapOutside : kGapBetween;
    Geometry g;
    QRect rect = option.rect;
    rect.setWidth(viewportWidth(option));
    g.background = rect.adjusted(0, top, 0, -bottom);
    const QRect inner = g.background.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const QFontMetrics metrics(option.font);
    const int lineHeight = std::max(kIndicatorHeight, metrics.height());
    g.indicator = QRect(inner.left(), inner.top(), kIndicatorWidth, lineHeight);
    g.time = QRect(g.indicator.right() + 1 + kSpacing, inner.top(), timeWidth(metrics), lineHeight);
    int x = g.time.right() + 1 + kSpacing;
    if (const auto speaker = speakerOf(index)) {
        const int width =
            metrics.horizontalAdvance(speaker->label) + (speaker->button ? 2 * kSpeakerPad : 0);
        // The box is as wide as this row's own label, so a click in the empty rest of the column
        // doesn't hit the speaker; the text still starts after the full column.
        g.speaker = QRect(x, inner.top(), width, lineHeight);
        x += std::max(width, speakerColumn(index, metrics)) + kSpacing;
    }
    // At least 20 wide, so a very narrow pane doesn't ask for text wrapped to a zero or negative
    // width.
    g.text = QRect(x, inner.top(), std::max(20, inner.right() + 1 - x), inner.height());
    return g;
}

// The row's height without its gaps, cached per line with the text width it was measured for. Gaps
// stay out because they depend on where the row stands, which a filter or new rows change. The row
// must exist, which sizeHint() checks first.
int TranscriptRowDelegate::coreHeight(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const auto* rows = static_cast<const TranscriptRowsModel*>(index.model());
    const TranscriptLine* line = rows->lineAt(index.row());
    const QFontMetrics metrics(option.font);
    // A font change is recognised by its line height, and no cached size outlives it.
    if (metrics.height() != measuredFontHeight_) {
        invalidateSizes();
        measuredFontHeight_ = metrics.height();
    }
    QStyleOptionViewItem measured = option;
    // Only the text's width is read from this layout, so the height of 1000 is arbitrary.
    measured.rect = QRect(0, 0, viewportWidth(option), 1000);
    const int textWidth = geometry(measured, index).text.width();

    // Rows are stored in id order from 0: the id is the position in the lines.
    const auto position = static_cast<std::size_t>(std::max<std::int64_t>(0, line->id));
    if (measures_.size() <= position) measures_.resize(position + 1);
    Measure& m = measures_[position];
    // Resizing the pane changes textWidth and so misses here, but the natural width below is kept
    // and only the wrapping is redone.
    if (m.height > 0 && m.textWidth == textWidth) return m.height;

    const QString text = index.data(Qt::DisplayRole).toString();
    if (m.natural < 0) {
        // No character is wider than a line is high (CJK faces are square, Latin ones
        // narrower), so a short text needs no shaping to know that it fits.
        const qint64 bound = qint64(text.size()) * metrics.height();
        m.exact = bound > textWidth;
        // Without shaping, natural is an upper bound: 10 characters at height 20 give 200, which
        // fits a width of 248. The bound fits an int, since it is stored only when it is no larger
        // than textWidth.
        m.natural = m.exact ? metrics.horizontalAdvance(text) : int(bound);
    }
    // The bound no longer fits a narrower pane, which doesn't prove that the text itself doesn't:
    // at width 150 the 200 above is replaced by the real width, and a text of 120 still takes one
    // line.
    if (m.natural > textWidth && !m.exact) {
        m.natural = metrics.horizontalAdvance(text);
        m.exact = true;
    }
    int textHeight = metrics.height();
    if (m.natural > textWidth) {
        textHeight =
            metrics.boundingRect(QRect(0, 0, textWidth, 100000), kTextFlags, text).height();
    }
    m.height = 2 * kPadY + std::max({kIndicatorHeight, metrics.height(), textHeight});
    m.textWidth = textWidth;
    return m.height;
}

// Adds the gaps to the core height. With a core of 26, the first of several rows is 31 high, a
// middle one 28, and a sole row, being first and last, 32.
QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const int rows = index.model() ? index.model()->rowCount() : 0;
    if (index.row() < 0 || index.row() >= rows) return {};
    const int gaps = (index.row() == 0 ? kGapOutside : 0) +
                     (index.row() == rows - 1 ? kGapOutside : kGapBetween);
    return {viewportWidth(option), gaps + coreHeight(option, index)};
}

// Paints in layers: selection, corrected bar, active tint, then the texts. The active fill is
// translucent, so a row that is selected or corrected as well still shows it underneath.
void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const Geometry g = geometry(option, index);
    const bool active =
        presentation_.activeID &&
        index.data(TranscriptRowsModel::LineIdRole).value<qint64>() == *presentation_.activeID;
    const QColor accent = accentColor(option.widget);
    const QColor textColor = option.palette.color(QPalette::Text);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (option.state & QStyle::State_Selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(g.background), kCornerRadius, kCornerRadius);
        painter->fillPath(path, option.palette.color(QPalette::Highlight).lighter(170));
    }
    if (index.data(TranscriptRowsModel::CorrectedRole).toBool()) {
        // A corrected row: a bar down its leading edge, in the accent colour.
        const QRectF bar(g.background.left(), g.background.top() + 3, 3,
                         std::max(0, g.background.height() - 6));
        QPainterPath path;
        path.addRoundedRect(bar, 1.5, 1.5);
        painter->fillPath(path, accent);
    }
    if (active) {
        QColor fill = accent;
        fill.setAlphaF(kActiveOpacity);
        QPainterPath path;
        path.addRoundedRect(QRectF(g.background), kCornerRadius, kCornerRadius);
        painter->fillPath(path, fill);

        // The "play" triangle, 8 points high, centred in its box.
        const QPointF centre = QRectF(g.indicator).center();
        const qreal h = 8, w = 7;
        QPainterPath triangle;
        triangle.moveTo(centre.x() - w / 2, centre.y() - h / 2);
        triangle.lineTo(centre.x() + w / 2, centre.y());
        triangle.lineTo(centre.x() - w / 2, centre.y() + h / 2);
        triangle.closeSubpath();
        painter->fillPath(triangle, accent);
    }

    painter->setFont(monospacedDigits(option.font));
    painter->setPen(accent);
    painter->drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter,
                      qs(clockString(index.data(TranscriptRowsModel::StartRole).toDouble())));

    painter->setFont(option.font);
    if (const auto speaker = speakerOf(index)) {
        // A label the search found is marked as the matches in the text are.
        const auto* shown = qobject_cast<const TranscriptRowsModel*>(index.model());
        if (shown && !shown->filter().isEmpty() &&
            speaker->label.contains(shown->filter(), Qt::CaseInsensitive)) {
            QColor mark = accentColor(option.widget);
            mark.setAlphaF(0.35);
            painter->fillRect(g.speaker, mark);
        }
        if (speaker->button) {
            // While the job is busy the label loses its accent colour, matching editorEvent(),
            // which then ignores clicks on it.
            QColor color = presentation_.busy ? secondaryColor(option.widget) : accent;
            painter->setPen(color);
            painter->drawText(g.speaker.adjusted(kSpeakerPad, 0, -kSpeakerPad, 0),
                              Qt::AlignLeft | Qt::AlignVCenter, speaker->label);
        } else {
            painter->setPen(secondaryColor(option.widget));
            painter->drawText(g.speaker, Qt::AlignLeft | Qt::AlignVCenter, speaker->label);
        }
    }

    // An open editor covers the text: drawing it too would show it twice.
    if (editing_ != index) {
        painter->setPen(textColor);
        const auto* rows = qobject_cast<const TranscriptRowsModel*>(index.model());
        paintText(painter, option, g.text, index.data(Qt::DisplayRole).toString(),
                  rows ? rows->filter() : QString());
    }
    painter->restore();
}

// Draws the row's text with the matches marked. The wrapping has to agree with the one
// coreHeight() measured through QFontMetrics, because the row is only as high as that result.
void TranscriptRowDelegate::paintText(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QRect& rect, const QString& text,
                                      const QString& filter) const {
    // Besides being the quicker way, this keeps an empty filter out of the search loop below,
    // which would never advance.
    if (filter.isEmpty()) {
        painter->drawText(rect, kTextFlags, text);
        return;
    }
    // Laid out as drawText lays out kTextFlags, with the matches given a background.
    QList<QTextLayout::FormatRange> ranges;
    QTextCharFormat marked;
    QColor mark = accentColor(option.widget);
    mark.setAlphaF(0.35);
    marked.setBackground(mark);
    for (qsizetype at = text.indexOf(filter, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(filter, at + filter.size(), Qt::CaseInsensitive)) {
        ranges.push_back({int(at), int(filter.size()), marked});
    }
    QTextLayout layout(text, option.font, painter->device());
    QTextOption textOption(Qt::AlignLeft);
    textOption.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(textOption);
    layout.setFormats(ranges);
    const QFontMetricsF metrics(option.font);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(rect.width());
        // QTextLayout leaves placing the lines to its user: each one goes below the sum of the
        // heights so far, with the font's leading added first.
        height += metrics.leading();
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    layout.draw(painter, rect.topLeft());
}

// Turns left clicks into timeClicked, speakerClicked or textClicked, each on release. Returning
// true tells the view that the event is used up, so a double-click on the time or a speaker
// doesn't open the editor; clicks elsewhere return false and go on to selection and editing.
bool TranscriptRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                        const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Other buttons stay with the view and never play or rename.
    if (mouse->button() != Qt::LeftButton) return false;
    const Geometry g = geometry(option, index);
    const QPoint point = mouse->position().toPoint();
    const bool onTime = g.time.contains(point);
    const auto speaker = speakerOf(index);
    const bool onSpeaker = speaker && speaker->button && g.speaker.contains(point);
    if (!onTime && !onSpeaker) {
        // A plain click on the text plays from the row, as its time does; the list
        // selects the row as well (a double-click then edits it).
        if (g.text.contains(point) && mouse->modifiers() == Qt::NoModifier) {
            if (event->type() == QEvent::MouseButtonPress) pressedText_ = index;
            // Press and release must both fall on the same row's text, so dragging from one row to
            // another plays nothing.
            if (event->type() == QEvent::MouseButtonRelease && pressedText_ == index)
                emit textClicked(index);
        }
        // A double-click forgets the press, so its second release doesn't emit textClicked again:
        // press, release (emitted), double-click, release (nothing).
        if (event->type() != QEvent::MouseButtonPress) pressedText_ = QPersistentModelIndex();
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (onTime) emit timeClicked(index);
        // While busy the click is still used up below, but asks for no rename.
        if (onSpeaker && !presentation_.busy) emit speakerClicked(index);
    }
    return true;
}

bool TranscriptRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const Geometry g = geometry(option, index);
        const auto speaker = speakerOf(index);
        QString tip;
        if (g.time.contains(event->pos()))
            tip = QStringLiteral("この位置から再生");
        else if (g.text.contains(event->pos()) &&
                 index.data(TranscriptRowsModel::CorrectedRole).toBool())
            tip = QStringLiteral("修正済みの行");
        else if (speaker && speaker->button && g.speaker.contains(event->pos()))
            tip = QStringLiteral("話者名を変更");
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
        // Between the parts, a tip left from another spot is hidden; returning true keeps the base
        // class from showing one of its own.
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QWidget* TranscriptRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    // The row's text in the same place, on the base colour so that it covers the row's.
    auto* editor = new QPlainTextEdit(parent);
    editor->setObjectName(QStringLiteral("transcript.editor"));
    editor->setAccessibleName(QStringLiteral("行の文字起こしを修正"));
    editor->setFrameShape(QFrame::NoFrame);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setTabChangesFocus(true);
    editor->setFont(option.font);
    editor->document()->setDocumentMargin(0);
    // Setting the margin marks the document changed; only what the user types counts, so
    // that the row's text goes in (setEditorData) and later refreshes keep the typing.
    editor->document()->setModified(false);
    editor->installEventFilter(const_cast<TranscriptRowDelegate*>(this));
    // From here paint() leaves this row's text out, until destroyEditor() clears the index.
    editing_ = index;
    return editor;
}

// The text was left out while the editor was open, so the row is repainted once editing_ is
// cleared. The repaint needs the delegate's parent to be the view.
void TranscriptRowDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    if (editing_ == index) {
        editing_ = QPersistentModelIndex();
        if (auto* view = qobject_cast<QAbstractItemView*>(parent())) view->update(index);
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

// The view may call this again while the editor is open, when the row's data changes; text the
// user has already modified is then kept.
void TranscriptRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) {
        if (text->document()->isModified()) return;
        text->setPlainText(index.data(Qt::DisplayRole).toString());
        text->moveCursor(QTextCursor::End);
    }
}

// Hands the text to commit_ and leaves the model argument untouched. An unchanged text is not
// reported, except after Tab, where the callback is still needed to move on to the next row.
void TranscriptRowDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                         const QModelIndex& index) const {
    auto* text = qobject_cast<QPlainTextEdit*>(editor);
    if (!text || !commit_ || !index.isValid()) return;
    // A row is one line: line breaks typed into it become spaces.
    QString corrected = text->toPlainText();
    // Replaces one character by one, so the text keeps its length.
    corrected.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const bool next = editNext_;
    if (next || corrected != index.data(Qt::DisplayRole).toString()) {
        commit_(index, corrected, next);
    }
}

// The editor's keys: Enter saves and closes, Ctrl+Enter splits the row at the caret, Tab saves and
// goes on to the next row. Shift+Enter matches none of these and goes to the base class.
bool TranscriptRowDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = qobject_cast<QPlainTextEdit*>(watched);
    if (editor && event->type() == QEvent::ShortcutOverride &&
        isPlaybackKeyWhileTyping(static_cast<QKeyEvent*>(event)->keyCombination())) {
        // Left unaccepted, the key goes to the window's playback actions instead of
        // moving the caret by words.
        return true;
    }
    if (editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
            // Saving comes before closing, since closing ends in the editor's destruction and its
            // text with it.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::ControlModifier) {
            // Index, text and caret are read before closeEditor, which can destroy the editor and
            // clear editing_. No commitData here: split_ receives the unsaved text whole, and a
            // separate correction would come before the split.
            const QModelIndex index = editing_;
            const QString text = editor->toPlainText();
            const int caret = editor->textCursor().position();
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            if (split_ && index.isValid()) split_(index, text, caret);
            return true;
        }
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            // Saves, and the pane opens the next row once the correction is in.
            editNext_ = true;
            emit commitData(editor);
            editNext_ = false;
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// Saves and closes the open editor from outside, as Enter does. Returns false when there was none
// to finish, so the caller can tell whether a save was started.
bool TranscriptRowDelegate::finishEditing(QAbstractItemView* view) {
    if (!editing_.isValid()) return false;
    auto* editor = qobject_cast<QPlainTextEdit*>(view->indexWidget(editing_));
    if (!editor) return false;
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
}

void TranscriptRowDelegate::updateEditorGeometry(QWidget* editor,
                                                 const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const {
    // The rectangle paint() uses for the text; with no frame and no document margin, the editor's
    // text sits where the row's was.
    editor->setGeometry(geometry(option, index).text);
}

}  // namespace kotovane::ui
