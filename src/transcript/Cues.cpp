#include "transcript/Cues.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <tuple>

#include "transcript/TextOutput.h"
#include "transcript/UnicodeText.h"

namespace kotovane {

namespace {

std::size_t columnsOf(char32_t c) {
    // The common cases without a property lookup: ASCII, kana, CJK ideographs and
    // full-width forms.
    if (c >= 0x20 && c < 0x7F) return 1;
    if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xFF01 && c <= 0xFF60) || (c >= 0x3001 && c <= 0x303E)) {
        return 2;
    }
    if (c == unicode::kIllFormed) return 1;
    const auto u = static_cast<UChar32>(c);
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF) return 0;
    const auto category = u_charType(u);
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) return 0;
    const auto width = u_getIntPropertyValue(u, UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

bool isBreakPunctuation(char32_t c) noexcept {
    switch (c) {
        case U'.':
        case U',':
        case U'!':
        case U'?':
        case U';':
        case U':':
        case U'。':
        case U'、':
        case U'，':
        case U'．':
        case U'！':
        case U'？':
        case U'；':
        case U'：':
        case U'」':
        case U'』':
        case U'）':
            return true;
        default:
            return false;
    }
}

char32_t firstCodePoint(std::string_view text) {
    std::size_t i = 0;
    return unicode::decodeNext(text, i);
}

char32_t lastCodePoint(std::string_view text) {
    std::size_t i = text.size();
    return unicode::decodePrevious(text, i);
}

// One word of a row as the cue layout sees it: its text without surrounding white
// space, its width, and whether a space separates it from the word before.
struct Piece {
    std::string_view text;
    std::size_t columns = 0;
    bool spaceBefore = false;
    bool endsClause = false;  // ends with punctuation: a preferred place to break after
    double start = 0, end = 0;
};

// pieces := those of one row, joined as the row builder joins words: a space where the
// stored text has one, and between letters or digits in a language written with spaces.
void piecesOf(const Job& job, const TranscriptLine& row, bool spacing, std::vector<Piece>& pieces) {
    pieces.clear();
    bool pendingSpace = false;
    const std::size_t last = std::min(job.words.size(), row.firstWord + row.wordCount);
    for (std::size_t k = row.firstWord; k < last; ++k) {
        const std::string_view raw = job.words[k].text;
        const std::string_view text = unicode::trim(raw);
        if (text.empty()) {
            pendingSpace = pendingSpace || !raw.empty();
            continue;
        }
        Piece piece;
        piece.text = text;
        piece.columns = displayColumns(text);
        piece.start = job.words[k].start;
        piece.end = job.words[k].end;
        piece.endsClause = isBreakPunctuation(lastCodePoint(text));
        if (!pieces.empty()) {
            const bool rawSpace = pendingSpace || text.data() != raw.data();
            const bool letters = spacing &&
                                 unicode::isLetterOrNumber(lastCodePoint(pieces.back().text)) &&
                                 unicode::isLetterOrNumber(firstCodePoint(text));
            piece.spaceBefore = rawSpace || letters;
        }
        pendingSpace = text.data() + text.size() != raw.data() + raw.size();
        pieces.push_back(piece);
    }
}

// The pieces of a row with running sums, so that the width of any run of them on one
// line costs two subtractions.
class Layout {
  public:
    // Takes the pieces of the next row; the buffers are reused from row to row.
    void reset(const Job& job, const TranscriptLine& row, bool spacing) {
        piecesOf(job, row, spacing, pieces_);
        columns_.assign(pieces_.size() + 1, 0);
        spaces_.assign(pieces_.size() + 1, 0);
        for (std::size_t k = 0; k < pieces_.size(); ++k) {
            columns_[k + 1] = columns_[k] + pieces_[k].columns;
            spaces_[k + 1] = spaces_[k] + (pieces_[k].spaceBefore ? 1 : 0);
        }
    }
    const std::vector<Piece>& pieces() const noexcept { return pieces_; }
    // Width of pieces [a, b) on one line (a < b).
    std::size_t width(std::size_t a, std::size_t b) const noexcept {
        return columns_[b] - columns_[a] + spaces_[b] - spaces_[a + 1];
    }

  private:
    std::vector<Piece> pieces_;
    std::vector<std::size_t> columns_, spaces_;
};

std::string lineText(const std::vector<Piece>& pieces, std::size_t a, std::size_t b) {
    std::string text;
    for (std::size_t k = a; k < b; ++k) {
        if (k > a && pieces[k].spaceBefore) text.push_back(' ');
        text.append(pieces[k].text);
    }
    return text;
}

// How pieces [a, b) break into at most `lines` lines of `columns`: the first piece of
// each line after the first (none when one line holds them), and the widest line with the
// indent; nullopt when they cannot. As few lines as hold them are preferred, then breaks
// after punctuation over ones inside a clause, then balanced lines.
struct Breaks {
    std::vector<std::size_t> at;
    std::size_t widest = 0;
    std::size_t clauses = 0;  // breaks after punctuation
};
std::optional<Breaks> lineBreaks(const Layout& layout, std::size_t a, std::size_t b,
                                 std::size_t indent, std::size_t columns, std::size_t lines) {
    // A word wider than a line still gets a line of its own.
    const auto fits = [&](std::size_t from, std::size_t to, std::size_t room) {
        return to == from + 1 || layout.width(from, to) + room <= columns;
    };
    if (fits(a, b, indent)) return Breaks{{}, indent + layout.width(a, b), 0};
    if (lines <= 1) return std::nullopt;
    std::optional<Breaks> best;
    for (std::size_t k = a + 1; k < b; ++k) {
        if (!fits(a, k, indent)) break;
        auto rest = lineBreaks(layout, k, b, 0, columns, lines - 1);
        if (!rest) continue;
        Breaks here;
        here.at.push_back(k);
        here.at.insert(here.at.end(), rest->at.begin(), rest->at.end());
        here.widest = std::max(indent + layout.width(a, k), rest->widest);
        here.clauses = rest->clauses + (layout.pieces()[k - 1].endsClause ? 1 : 0);
        // As few lines as hold them; then breaks after punctuation; then balance.
        const auto rank = [](const Breaks& x) {
            return std::make_tuple(x.at.size(), ~x.clauses, x.widest);
        };
        if (!best || rank(here) < rank(*best)) {
            best = std::move(here);
        }
    }
    return best;
}

// The end of the longest run of pieces from a that the cue's lines hold; a word wider
// than them goes alone.
std::size_t longestCue(const Layout& layout, std::size_t a, std::size_t indent,
                       const SubtitleSettings& settings) {
    std::size_t b = a + 1;
    while (b < layout.pieces().size() &&
           lineBreaks(layout, a, b + 1, indent, settings.lineColumns, settings.lines)) {
        ++b;
    }
    return b;
}

// Lengthens each cue to what its settings ask (its minimum, the time its characters take
// to read) where the next cue leaves room, and shortens it to its maximum.
void applyDurations(std::vector<Cue>& cues, const SubtitleSettings& settings) {
    for (std::size_t i = 0; i < cues.size(); ++i) {
        Cue& cue = cues[i];
        double wanted = std::max(settings.minDuration, 0.0);
        if (settings.readingSpeed > 0) {
            // Characters as read: code points other than white space.
            std::size_t characters = 0;
            for (const std::string& line : cue.lines) {
                for (std::size_t k = 0; k < line.size();) {
                    if (!unicode::isWhiteSpace(unicode::decodeNext(line, k))) ++characters;
                }
            }
            wanted = std::max(wanted, double(characters) / settings.readingSpeed);
        }
        double end = std::max(cue.end, cue.start + wanted);
        if (i + 1 < cues.size()) end = std::min(end, std::max(cue.end, cues[i + 1].start));
        if (settings.maxDuration > 0) end = std::min(end, cue.start + settings.maxDuration);
        cue.end = std::max(cue.start, end);
    }
}

// The end of the cue that starts at piece a. A row that needs several cues shares its
// words evenly among as few as hold them, so that no cue is a short remnant; a cue that
// ends before the row does ends after punctuation when one lies in its second half.
std::size_t cueEnd(const Layout& layout, std::size_t a, std::size_t indent,
                   const SubtitleSettings& settings) {
    const std::size_t count = layout.pieces().size();
    const std::size_t longest = longestCue(layout, a, indent, settings);
    if (longest == count) return count;
    std::size_t cues = 1;
    for (std::size_t from = longest; from < count; ++cues)
        from = longestCue(layout, from, indent, settings);
    const std::size_t share = layout.width(a, count) / cues;
    std::size_t b = a + 1;
    while (b < longest && layout.width(a, b) < share) ++b;
    const std::size_t full = layout.width(a, b);
    for (std::size_t k = b; k > a + 1; --k) {
        if (layout.pieces()[k - 1].endsClause && 2 * layout.width(a, k) >= full) return k;
    }
    return b;
}

}  // namespace

std::size_t displayColumns(std::string_view text) {
    std::size_t columns = 0;
    std::size_t i = 0;
    while (i < text.size()) columns += columnsOf(unicode::decodeNext(text, i));
    return columns;
}

std::vector<Cue> buildCues(const Job& job, const std::vector<TranscriptLine>& rows, bool labelled,
                           const SubtitleSettings& asked) {
    SubtitleSettings settings = asked;
    settings.lines = std::clamp<std::size_t>(settings.lines, 1, kMaxCueLines);
    settings.lineColumns = std::max<std::size_t>(settings.lineColumns, 2);
    const bool spacing = std::string_view(job.language).starts_with("en");
    std::vector<Cue> cues;
    cues.reserve(rows.size());
    Layout layout;
    for (const TranscriptLine& row : rows) {
        layout.reset(job, row, spacing);
        const std::vector<Piece>& pieces = layout.pieces();
        if (pieces.empty()) {
            // Rows always have words; keep the row's text if they cannot be found.
            cues.push_back({row.start, row.end, row.speaker, {row.text}});
            continue;
        }
        std::size_t firstLineColumns = 0;
        if (labelled && job.wantsSpeakers && settings.speakerNames) {
            std::string label;
            text::appendSpeakerLabel(label, job, row.speaker);
            firstLineColumns = displayColumns(label) + displayColumns("： ");
        }
        std::size_t a = 0;
        while (a < pieces.size()) {
            const std::size_t b = cueEnd(layout, a, firstLineColumns, settings);
            Cue cue;
            cue.start = a == 0 ? row.start : pieces[a].start;
            cue.end = b == pieces.size() ? row.end : pieces[b - 1].end;
            cue.speaker = row.speaker;
            const auto breaks =
                lineBreaks(layout, a, b, firstLineColumns, settings.lineColumns, settings.lines);
            std::size_t from = a;
            for (const std::size_t to : breaks ? breaks->at : std::vector<std::size_t>{}) {
                cue.lines.push_back(lineText(pieces, from, to));
                from = to;
            }
            cue.lines.push_back(lineText(pieces, from, b));
            cues.push_back(std::move(cue));
            a = b;
        }
    }
    applyDurations(cues, settings);
    return cues;
}

}  // namespace kotovane
