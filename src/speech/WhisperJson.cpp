/*
 * Turns whisper.cpp's JSON output into timed tokens and tells text tokens from special ones.
 * parseWhisperJson has Reader build a tree of Values, then moves the strings out of it into
 * WhisperSegments. whisperTokenSegments converts those, marking a token as special by its id when
 * the model's first special id is known and by its spelling otherwise. whisperFirstSpecialToken
 * supplies that id from the head of the model file.
 */
#include "speech/WhisperJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/UniqueFd.h"

namespace kotovane {

namespace {

// A JSON value as far as this reader needs one.
struct Member;

// One node of the parsed tree; kind tells which field is filled. The value of a boolean is not
// kept, and a null is simply a default Value.
struct Value {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    double number = 0;
    std::string string;
    std::vector<Value> items;
    std::vector<Member> members;  // a vector of a type completed below, as the standard allows

    const Value* member(std::string_view name) const;
    Value* member(std::string_view name) {
        // The const_cast is permitted because this overload runs only on a Value that is itself
        // not const.
        return const_cast<Value*>(static_cast<const Value&>(*this).member(name));
    }
};

struct Member {
    std::string key;
    Value value;
};

// A linear search in file order: with duplicate keys the first one wins. Anything but an object
// has no members and gives nullptr.
const Value* Value::member(std::string_view name) const {
    for (const Member& m : members) {
        if (m.key == name) return &m.value;
    }
    return nullptr;
}

// parse, array and object call each other, so this bounds the stack that nested input can use. The
// root has depth 0; a value at depth 33 is refused.
constexpr int kMaximumDepth = 32;

// Splits the code point into six-bit groups from the low end: U+3042 takes the three-byte branch
// and becomes E3 81 82. Callers pass at most 0x10FFFF.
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
    // Holds only a view, so the text must outlive the Reader. at_ is the next unread byte and
    // never passes the end of the text.
    explicit Reader(std::string_view text) : text_(text) {}

    bool document(Value& value) {
        if (!parse(value, 0)) return false;
        skipSpace();
        // Only white space may follow the root value, so two documents in a row are an error.
        if (at_ != text_.size()) return fail("余分なデータがあります");
        return true;
    }
    const std::string& why() const { return why_; }

  private:
    bool fail(std::string what) {
        // Keeps the first message, with the position at that moment, and returns false so that
        // callers can write "return fail(...)".
        if (why_.empty()) why_ = std::move(what) + "（" + std::to_string(at_) + " バイト目）";
        return false;
    }
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool literal(std::string_view word) {
        // On a mismatch at_ stays put, so parse can try one word after another. Near the end
        // substr gives a shorter piece, which does not match.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // Expects a fresh Value, since "null" leaves it untouched. The first character picks the
    // branch; whatever fits none goes to number, which reports it.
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
        // readOffsets and readId turn non-finite numbers down later, so accepting them here keeps
        // one such field from failing the whole document.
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
        // Neither word matched, so the minus sign is given back for strtod to read.
        at_ = start;
        std::size_t end = at_;
        // Collects more than a valid number could be, such as "1-2"; the check on stop below
        // refuses it, because strtod ends at the second sign.
        while (end < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[end]) != std::string_view::npos)
            ++end;
        if (end == at_) return fail("値がありません");
        // strtod needs a terminated string, which a view into the text does not provide.
        const std::string digits(text_.substr(at_, end - at_));
        char* stop = nullptr;
        value.number = std::strtod(digits.c_str(), &stop);
        if (stop != digits.c_str() + digits.size()) return fail("数値ではありません");
        at_ = end;
        return true;
    }

    bool hex4(char32_t& cp) {
        // Checked once for all four digits, so the loop can index without looking for the end.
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

    // Both callers make sure at_ is on the opening quote. Bytes are copied without checking them
    // as UTF-8, so a token that ends in the middle of a character survives. Bytes of multi-byte
    // characters are 0x80 or above and cannot be mistaken for a quote or a backslash.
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
                    // Characters above U+FFFF are escaped as two halves: D83D and DE00 give
                    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        char32_t low = 0;
                        if (!hex4(low)) return false;
                        cp = (low >= 0xDC00 && low <= 0xDFFF)
                                 ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)
                                 : 0xFFFD;
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        // A lone half is no character and has no UTF-8 form, so the replacement
                        // character stands in.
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
        // The empty array is handled before the loop, because the loop demands a value after each
        // comma; "[1,]" is therefore an error.
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            value.items.emplace_back();
            // The reference to the last item stays valid during the call: nested values go into
            // that item's own vectors, not into this one.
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
            // A key is required on each round, so a comma before the closing brace is an error, as
            // is a key without quotes.
            skipSpace();
            if (at_ >= text_.size() || text_[at_] != '"') return fail("メンバー名がありません");
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (at_ >= text_.size() || text_[at_++] != ':') return fail("「:」がありません");
            // Added before its value is parsed, so the value is built in place. On a failure the
            // partly filled tree is left behind, and parseWhisperJson discards it.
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
    // Both outputs are written only once everything has been checked; after a false return the
    // caller's values are unchanged.
    from = static_cast<std::int64_t>(std::llround(f->number));
    to = static_cast<std::int64_t>(std::llround(t->number));
    return true;
}

// The id of a token, when it is written as a whole number.
std::optional<std::int64_t> readId(const Value& token) {
    const Value* id = token.member("id");
    // Up to 1e15 a double holds whole numbers exactly and the cast fits 64 bits. An id such as
    // 12.5 counts as not given.
    if (!id || id->kind != Value::Kind::number || !std::isfinite(id->number) ||
        id->number != std::floor(id->number) || std::fabs(id->number) > 1e15)
        return std::nullopt;
    return static_cast<std::int64_t>(id->number);
}

bool isNameCharacter(char c, bool dot) {
    // The dot is allowed only for the vocabulary's form, whose time marks look like "<|0.00|>".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (dot && c == '.');
}

// The length of the special text that text ends with: whisper.cpp's own names
// ("[_BEG_]", "[_TT_150]", "[_LANG_ja]", "[_extra_token_51865]") or a vocabulary's
// ("<|endoftext|>", "<|0.00|>"); 0 when it ends with none.
std::size_t specialSuffix(std::string_view text) {
    // Measures one special text at the end. For "はい[_TT_150]" rfind finds "[_", the name between
    // the marks is "TT_150" and the result is 9 bytes. The search runs from the end, so an earlier
    // special text is not included.
    const auto named = [&](std::string_view open, std::string_view close, bool dot) {
        if (!text.ends_with(close)) return std::size_t{0};
        const std::size_t at = text.rfind(open);
        // Opening and closing marks must not overlap: in "<|>" both are found but share the bar,
        // and the name's length would wrap below zero.
        if (at == std::string_view::npos || at + open.size() + close.size() > text.size())
            return std::size_t{0};
        const std::string_view name =
            text.substr(at + open.size(), text.size() - close.size() - at - open.size());
        // An empty name or one with other characters, such as a space, is ordinary text.
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [&](char c) { return isNameCharacter(c, dot); }))
            return std::size_t{0};
        return text.size() - at;
    };
    if (const std::size_t length = named("[_", "]", false)) return length;
    return named("<|", "|>", true);
}

// text without the special texts at its end.
std::string withoutSpecialEnd(std::string text) {
    while (const std::size_t length = specialSuffix(text)) text.resize(text.size() - length);
    // Each round removes at least one byte, so the loop ends: "です[_TT_50]<|endoftext|>" loses 13
    // bytes, then 8. A text made only of special texts comes back empty.
    return text;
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
    // An empty array is accepted and gives an empty list; a missing one is an error.
    if (!transcription || transcription->kind != Value::Kind::array) {
        why = "transcription の配列がありません";
        return std::nullopt;
    }
    std::vector<WhisperSegment> segments;
    segments.reserve(transcription->items.size());
    for (Value& item : transcription->items) {
        WhisperSegment segment;
        // Times are compulsory for a segment, and one without them fails the whole parse: tokens
        // fall back on them later.
        if (item.kind != Value::Kind::object || !readOffsets(item, segment.from, segment.to)) {
            why = "offsets のない区間があります";
            return std::nullopt;
        }
        if (Value* tokens = item.member("tokens"); tokens && tokens->kind == Value::Kind::array) {
            segment.tokens.reserve(tokens->items.size());
            for (Value& t : tokens->items) {
                // A token without text is passed over and the rest are kept.
                Value* text = t.member("text");
                if (t.kind != Value::Kind::object || !text || text->kind != Value::Kind::string)
                    continue;
                // Moving the text out does not disturb readId or readOffsets, which read other
                // members of the same token.
                WhisperToken token{std::move(text->string), readId(t), std::nullopt, std::nullopt};
                std::int64_t from = 0, to = 0;
                // A token's two times are set together or not at all; without them it is still
                // kept.
                if (readOffsets(t, from, to)) {
                    token.from = from;
                    token.to = to;
                }
                segment.tokens.push_back(std::move(token));
            }
            // Each segment's part of the tree is let go once it is read.
            *tokens = Value{};
        } else if (Value* text = item.member("text"); text && text->kind == Value::Kind::string) {
            // Without -ojf only the segment's text is there: one token over the segment.
            segment.tokens.push_back(
                {std::move(text->string), std::nullopt, segment.from, segment.to});
        }
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::optional<std::int64_t> whisperFirstSpecialToken(const std::filesystem::path& model) {
    const UniqueFd fd(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
    std::array<unsigned char, 8> header{};
    // pread must deliver all eight bytes; a file that cannot be opened or is shorter gives
    // nullopt, and special tokens are then told by their spelling.
    if (!fd || ::pread(fd.get(), header.data(), header.size(), 0) != ssize_t(header.size()))
        return std::nullopt;
    // The magic 0x67676d6c and then the vocabulary size, both little-endian 32-bit.
    const auto word = [&](std::size_t at) {
        // Built byte by byte, so the result is the same on any machine: 6c 6d 67 67 reads as
        // 0x67676d6c.
        return std::uint32_t(header[at]) | std::uint32_t(header[at + 1]) << 8 |
               std::uint32_t(header[at + 2]) << 16 | std::uint32_t(header[at + 3]) << 24;
    };
    if (word(0) != 0x67676d6cu) return std::nullopt;
    const auto vocabulary = static_cast<std::int32_t>(word(4));
    // The vocabulary size selects the boundary: 51865 or more gives 50257, 51864 or less gives
    // 50256.
    return vocabulary >= 51865 ? 50257 : 50256;
}

// Segments and tokens keep their order and number; special tokens are marked, not removed.
std::vector<TokenSegment> whisperTokenSegments(const std::vector<WhisperSegment>& segments,
                                               std::optional<std::int64_t> firstSpecial) {
    std::vector<TokenSegment> out;
    out.reserve(segments.size());
    for (const WhisperSegment& segment : segments) {
        TokenSegment converted{segment.from, segment.to, {}};
        converted.tokens.reserve(segment.tokens.size());
        for (const WhisperToken& token : segment.tokens) {
            TimedToken timed;
            // With both ids known the spelling is ignored: 50300 against 50257 is special whatever
            // its text. Otherwise the whole text must be one special text. The test for empty text
            // is needed because its suffix length of 0 would equal its size.
            timed.special =
                token.id && firstSpecial
                    ? *token.id >= *firstSpecial
                    : !token.text.empty() && specialSuffix(token.text) == token.text.size();
            // An ordinary token can have a special text attached to its end; only that end is cut
            // off.
            timed.bytes = timed.special ? token.text : withoutSpecialEnd(token.text);
            // Each missing time is taken from the segment, so a token without times spans all of
            // it.
            timed.from = token.from.value_or(segment.from);
            timed.to = token.to.value_or(segment.to);
            converted.tokens.push_back(std::move(timed));
        }
        out.push_back(std::move(converted));
    }
    return out;
}

}  // namespace kotovane
