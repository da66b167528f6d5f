#include "speech/WhisperJson.h"

#include <cmath>
#include <map>
#include <memory>
#include <variant>

#include "core/Utf8.h"
#include "speech/WhisperTokens.h"

namespace kotovane {

namespace {

// A JSON value as far as this reader needs one.
struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    double number = 0;
    std::string string;
    std::vector<Value> items;
    std::vector<Member> members;  // a vector of a type completed below, as the standard allows

    const Value* member(std::string_view name) const;
    Value* member(std::string_view name) {
        return const_cast<Value*>(static_cast<const Value&>(*this).member(name));
    }
};

struct Member {
    std::string key;
    Value value;
};

const Value* Value::member(std::string_view name) const {
    for (const Member& m : members) {
        if (m.key == name) return &m.value;
    }
    return nullptr;
}

constexpr int kMaximumDepth = 32;

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A reader that takes string bytes as they come (the program writes raw bytes).
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool document(Value& value) {
        if (!parse(value, 0)) return false;
        skipSpace();
        if (at_ != text_.size()) return fail("余分なデータがあります");
        return true;
    }
    const std::string& why() const { return why_; }

  private:
    bool fail(std::string what) {
        if (why_.empty()) why_ = std::move(what) + "（" + std::to_string(at_) + " バイト目）";
        return false;
    }
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    bool parse(Value& value, int depth) {
        if (depth > kMaximumDepth) return fail("入れ子が深すぎます");
        skipSpace();
        if (at_ >= text_.size()) return fail("途中で終わっています");
        const char c = text_[at_];
        if (c == '{') return object(value, depth);
        if (c == '[') return array(value, depth);
        if (c == '"') {
            value.kind = Value::Kind::string;
            return string(value.string);
        }
        if (literal("true") || literal("false")) {
            value.kind = Value::Kind::boolean;
            return true;
        }
        if (literal("null")) return true;
        return number(value);
    }

    bool number(Value& value) {
        value.kind = Value::Kind::number;
        // "nan", "-nan", "inf", "-inf": what a C++ stream writes for such floats.
        const bool negative = at_ < text_.size() && text_[at_] == '-';
        const std::size_t start = at_;
        if (negative) ++at_;
        if (literal("nan")) {
            value.number = std::nan("");
            return true;
        }
        if (literal("inf")) {
            value.number = negative ? -INFINITY : INFINITY;
            return true;
        }
        at_ = start;
        std::size_t end = at_;
        while (end < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[end]) != std::string_view::npos)
            ++end;
        if (end == at_) return fail("値がありません");
        const std::string digits(text_.substr(at_, end - at_));
        char* stop = nullptr;
        value.number = std::strtod(digits.c_str(), &stop);
        if (stop != digits.c_str() + digits.size()) return fail("数値ではありません");
        at_ = end;
        return true;
    }

    bool hex4(char32_t& cp) {
        if (at_ + 4 > text_.size()) return fail("途中で終わっています");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') {
                cp |= char32_t(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                cp |= char32_t(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                cp |= char32_t(h - 'A' + 10);
            } else {
                return fail("\\u の後が16進数ではありません");
            }
        }
        return true;
    }

    bool string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ >= text_.size()) return fail("文字列が途中で終わっています");
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) return fail("文字列が途中で終わっています");
            const char e = text_[at_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        char32_t low = 0;
                        if (!hex4(low)) return false;
                        cp = (low >= 0xDC00 && low <= 0xDFFF)
                                 ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)
                                 : 0xFFFD;
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        cp = 0xFFFD;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    return fail("不明なエスケープです");
            }
        }
    }

    bool array(Value& value, int depth) {
        value.kind = Value::Kind::array;
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            value.items.emplace_back();
            if (!parse(value.items.back(), depth + 1)) return false;
            skipSpace();
            if (at_ >= text_.size()) return fail("配列が途中で終わっています");
            const char c = text_[at_++];
            if (c == ']') return true;
            if (c != ',') return fail("配列の区切りがありません");
        }
    }

    bool object(Value& value, int depth) {
        value.kind = Value::Kind::object;
        ++at_;
        skipSpace();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') return fail("メンバー名がありません");
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (at_ >= text_.size() || text_[at_++] != ':') return fail("「:」がありません");
            value.members.push_back(Member{std::move(key), Value{}});
            if (!parse(value.members.back().value, depth + 1)) return false;
            skipSpace();
            if (at_ >= text_.size()) return fail("オブジェクトが途中で終わっています");
            const char c = text_[at_++];
            if (c == '}') return true;
            if (c != ',') return fail("オブジェクトの区切りがありません");
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string why_;
};

// The "offsets" of a segment or token, in milliseconds.
bool readOffsets(const Value& holder, std::int64_t& from, std::int64_t& to) {
    const Value* offsets = holder.member("offsets");
    if (!offsets || offsets->kind != Value::Kind::object) return false;
    const Value* f = offsets->member("from");
    const Value* t = offsets->member("to");
    if (!f || !t || f->kind != Value::Kind::number || t->kind != Value::Kind::number ||
        !std::isfinite(f->number) || !std::isfinite(t->number))
        return false;
    from = static_cast<std::int64_t>(std::llround(f->number));
    to = static_cast<std::int64_t>(std::llround(t->number));
    return true;
}

bool isSpecial(std::string_view text) {
    return (text.starts_with("[_") && text.ends_with("]")) ||
           (text.starts_with("<|") && text.ends_with("|>"));
}

// The bytes at the end of text that begin a well-formed character still missing its
// last bytes; 0 when the text ends on a character boundary (or on invalid bytes).
std::size_t incompleteTail(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const Utf8Lead shape = utf8Lead(byte);
        if (shape.length <= back) return 0;
        if (back >= 2) {
            const auto second = static_cast<unsigned char>(text[size - back + 1]);
            if (second < shape.low || second > shape.high) return 0;
        }
        return back;
    }
    return 0;
}

// text with every byte that is not part of a well-formed character as U+FFFD.
std::string wellFormed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        const Utf8Lead shape = utf8Lead(lead);
        bool ok = shape.length > 0 && i + shape.length <= text.size();
        for (std::size_t k = 1; ok && k < shape.length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = k == 1 ? (next >= shape.low && next <= shape.high) : (next & 0xC0) == 0x80;
        }
        if (ok) {
            out.append(text.substr(i, shape.length));
            i += shape.length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

char32_t firstCodePoint(std::string_view text, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const Utf8Lead shape = utf8Lead(lead);
    length = shape.length == 0 ? 1 : shape.length;
    if (shape.length == 0 || length > text.size()) return lead;
    char32_t cp = lead & (0xFF >> (shape.length + 1));
    for (std::size_t k = 1; k < shape.length; ++k) cp = (cp << 6) | (text[k] & 0x3F);
    return cp;
}

bool isPunctuation(char32_t c) {
    return (c < 0x80 && std::string_view("!\"#%&'()*,-./:;?@[]_{}~").find(static_cast<char>(c)) !=
                            std::string_view::npos) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           (c >= 0xFF5B && c <= 0xFF65) || c == 0x2026 || c == 0x30FB;
}

bool onlyPunctuation(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (!isPunctuation(firstCodePoint(text.substr(i), length))) return false;
        i += length;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// One token after the special ones are gone and split characters are whole again.
struct Piece {
    std::string text;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
};

std::vector<std::vector<Piece>> wholeCharacters(const std::vector<WhisperSegment>& segments) {
    std::vector<std::vector<Piece>> out(segments.size());
    std::string carried;  // the start of a character still waiting for its last bytes
    std::optional<std::int64_t> carriedFrom;
    Piece* last = nullptr;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        for (const WhisperToken& token : segments[s].tokens) {
            if (isSpecial(token.text)) continue;
            std::string bytes = carried + token.text;
            const std::optional<std::int64_t> from =
                carried.empty() || !carriedFrom ? token.from : carriedFrom;
            const std::size_t tail = incompleteTail(bytes);
            std::string rest = bytes.substr(bytes.size() - tail);
            bytes.resize(bytes.size() - tail);
            if (bytes.empty()) {
                carried = std::move(rest);
                carriedFrom = from;
                continue;
            }
            carried = std::move(rest);
            carriedFrom = carried.empty() ? std::nullopt : token.from;
            out[s].push_back({wellFormed(bytes), from, token.to});
            last = &out[s].back();
        }
    }
    // A character that never completed is kept as a replacement character.
    if (!carried.empty() && last) last->text += wellFormed(carried);
    return out;
}

RecognitionResult resultOf(const WhisperSegment& segment, const std::vector<Piece>& pieces,
                           bool spaced, double offset) {
    RecognitionResult result;
    result.range = {offset + double(segment.from) / 1000.0, offset + double(segment.to) / 1000.0};
    const auto range = [&](const Piece& piece) -> std::optional<RecognizedRange> {
        if (!piece.from || !piece.to) return std::nullopt;
        return RecognizedRange{offset + double(*piece.from) / 1000.0,
                               offset + double(*piece.to) / 1000.0};
    };
    for (const Piece& piece : pieces) {
        if (trimmed(piece.text).empty()) continue;
        const bool startsWord =
            result.runs.empty() ||
            (spaced ? piece.text.front() == ' ' : !onlyPunctuation(trimmed(piece.text)));
        if (!startsWord) {
            RecognizedRun& run = result.runs.back();
            run.text += spaced ? piece.text : std::string(trimmed(piece.text));
            if (const auto r = range(piece)) {
                run.range = run.range ? RecognizedRange{run.range->start, r->end} : *r;
            }
            continue;
        }
        // Words are stored without the space before them: the transcript puts spaces
        // between the words of languages that use them.
        std::string text(trimmed(piece.text));
        result.runs.push_back({std::move(text), range(piece)});
    }
    return result;
}

}  // namespace

std::optional<std::vector<WhisperSegment>> parseWhisperJson(std::string_view bytes,
                                                            std::string& why) {
    Value root;
    Reader reader(bytes);
    if (!reader.document(root)) {
        why = reader.why();
        return std::nullopt;
    }
    // The tree is taken apart as the segments are built: its strings move, none is copied.
    Value* transcription =
        root.kind == Value::Kind::object ? root.member("transcription") : nullptr;
    if (!transcription || transcription->kind != Value::Kind::array) {
        why = "transcription の配列がありません";
        return std::nullopt;
    }
    std::vector<WhisperSegment> segments;
    segments.reserve(transcription->items.size());
    for (Value& item : transcription->items) {
        WhisperSegment segment;
        if (item.kind != Value::Kind::object || !readOffsets(item, segment.from, segment.to)) {
            why = "offsets のない区間があります";
            return std::nullopt;
        }
        if (Value* text = item.member("text"); text && text->kind == Value::Kind::string)
            segment.text = std::move(text->string);
        if (Value* tokens = item.member("tokens"); tokens && tokens->kind == Value::Kind::array) {
            segment.tokens.reserve(tokens->items.size());
            for (Value& t : tokens->items) {
                Value* text = t.member("text");
                if (t.kind != Value::Kind::object || !text || text->kind != Value::Kind::string)
                    continue;
                WhisperToken token{std::move(text->string), std::nullopt, std::nullopt};
                std::int64_t from = 0, to = 0;
                if (readOffsets(t, from, to)) {
                    token.from = from;
                    token.to = to;
                }
                segment.tokens.push_back(std::move(token));
            }
            // Each segment's part of the tree is let go once it is read.
            *tokens = Value{};
        } else {
            // Without -ojf only the segment's text is there: one token over the segment.
            segment.tokens.push_back({segment.text, segment.from, segment.to});
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<RecognitionResult> whisperResults(const std::vector<WhisperSegment>& segments,
                                              bool spaced, double offset) {
    const std::vector<std::vector<Piece>> pieces = wholeCharacters(segments);
    std::vector<RecognitionResult> results;
    std::vector<std::string> texts;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        RecognitionResult result = resultOf(segments[s], pieces[s], spaced, offset);
        texts.emplace_back(trimmed(result.text()));
        results.push_back(std::move(result));
    }
    return withoutDecodingLoops(std::move(results), texts);
}

}  // namespace kotovane
