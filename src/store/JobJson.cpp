/*
 * Writes a job as compact JSON and reads it back through simdjson's DOM. Encoding appends the
 * members in a fixed order and leaves absent optionals out. Each decoder goes through decodeWith,
 * which parses with the calling thread's parser, passes the root to a reader function and returns
 * a value only if that function accepts it. The readers take members in any order, skip names they
 * do not know and refuse a known one of the wrong type. Elements and string views point into the
 * parser's memory, so everything kept is copied out before the parser is used again or dropped.
 */
#include "store/JobJson.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/Errors.h"
#include "core/Utf8.h"
#include "store/FileUrl.h"
#include "store/JsonWriter.h"

namespace kotovane {

// Callers of decodeJobPadded size their buffers by our constant, so the build must stop if
// simdjson's own padding ever differs from it.
static_assert(kJsonPadding == simdjson::SIMDJSON_PADDING);

// ---------------------------------------------------------------------------------------
// Writer

namespace {

// An estimate, not an upper bound: escaping can lengthen text beyond what is counted, and only
// lastError is given double room for it. A word of 5 bytes counts as 69, the 64 being for its keys
// and numbers.
std::size_t expectedSize(const Job& job) {
    std::size_t size = 512 + job.source.size() + job.language.size() +
                       (job.engine ? job.engine->text().size() : 0) +
                       job.model.value_or("").size() + job.lastError.value_or("").size() * 2;
    for (const Word& word : job.words) size += 64 + word.text.size();
    if (job.turns) size += job.turns->size() * 48;
    for (const auto& [number, name] : job.names) size += 24 + name.size();
    return size;
}

// readJob compares against these same strings, so changing one makes outcomes in existing files
// unknown.
std::string outcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::completed:
            return "completed";
        case RunOutcome::cancelled:
            return "cancelled";
        case RunOutcome::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

}  // namespace

// The literals carry the punctuation: the first member brings the opening brace and each later one
// its leading comma. An optional member can thus be left out without disturbing its neighbours, as
// long as "id" is written first and unconditionally.
std::string encodeJob(const Job& job) {
    JsonWriter w(expectedSize(job), "作業履歴を保存できません: ");
    w.key("{\"id\":");
    w.string(job.id.string());
    w.key(",\"source\":");
    w.string(job.source);
    if (job.sourceSize) {
        w.key(",\"sourceSize\":");
        w.integer(*job.sourceSize);
    }
    if (job.sourceModified) {
        w.key(",\"sourceModified\":");
        w.number(*job.sourceModified, "sourceModified");
    }
    w.key(",\"length\":");
    w.number(job.length, "length");
    w.key(",\"language\":");
    w.string(job.language);
    w.key(job.wantsSpeakers ? ",\"wantsSpeakers\":true" : ",\"wantsSpeakers\":false");
    w.key(",\"created\":");
    w.number(job.created, "created");
    if (job.speakerCount) {
        w.key(",\"speakerCount\":");
        w.integer(*job.speakerCount);
    }
    if (job.engine) {
        w.key(",\"engine\":");
        w.string(job.engine->text());
    }
    if (job.model) {
        w.key(",\"model\":");
        w.string(*job.model);
    }
    if (job.lastOutcome) {
        w.key(",\"lastOutcome\":");
        w.string(outcomeName(*job.lastOutcome));
    }
    if (job.lastError) {
        w.key(",\"lastError\":");
        w.string(*job.lastError);
    }
    w.key(",\"checkpoint\":");
    w.number(job.checkpoint, "checkpoint");
    // Written even when there are no words, because readJob refuses a job without this member; the
    // same holds for "names".
    w.key(",\"words\":[");
    bool first = true;
    for (const Word& word : job.words) {
        // Only the first element goes without the comma.
        w.key(first ? "{\"start\":" : ",{\"start\":");
        first = false;
        w.number(word.start, "words.start");
        w.key(",\"end\":");
        w.number(word.end, "words.end");
        w.key(",\"text\":");
        w.string(word.text);
        if (word.speaker) {
            w.key(",\"speaker\":");
            w.integer(*word.speaker);
        }
        if (word.row) {
            w.key(",\"row\":");
            w.integer(*word.row);
        }
        w.raw('}');
    }
    w.raw(']');
    // An empty list and an absent one differ: "turns":[] counts as turns present for
    // Job::isFinished, while a missing member leaves a job that wants speakers unfinished.
    if (job.turns) {
        w.key(",\"turns\":[");
        first = true;
        for (const SpeakerTurn& turn : *job.turns) {
            w.key(first ? "{\"start\":" : ",{\"start\":");
            first = false;
            w.number(turn.start, "turns.start");
            w.key(",\"end\":");
            w.number(turn.end, "turns.end");
            w.key(",\"speaker\":");
            w.integer(turn.speaker);
            w.raw('}');
        }
        w.raw(']');
    }
    // JSON keys must be strings, so the quotes are put round each number by hand and
    // parseSpeakerNumber takes the number back. Names 1 and 2 give {"1":"A","2":"B"}, ascending as
    // the map keeps them.
    w.key(",\"names\":{");
    first = true;
    for (const auto& [number, name] : job.names) {
        w.raw(first ? "\"" : ",\"");
        first = false;
        w.integer(number);
        w.raw("\":");
        w.string(name);
    }
    // Closes the names and then the job itself.
    w.raw("}}");
    return w.take();
}

// ---------------------------------------------------------------------------------------
// Reader

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Any JSON number.
bool readFloat(element value, double& out) {
    // simdjson types a number by how it is written, so a length of 12 arrives as an integer and
    // 12.5 as a double. Without the integer cases, whole seconds would be refused.
    switch (value.type()) {
        case element_type::DOUBLE:
        case element_type::INT64:
        case element_type::UINT64:
            return value.get_double().get(out) == simdjson::SUCCESS;
        default:
            return false;
    }
}

// A JSON integer that fits in 64 signed bits: "1.0" and "1e2" are not integers.
bool readInteger(element value, std::int64_t& out) {
    // Numbers above INT64_MAX have the type UINT64 and are refused here too.
    return value.type() == element_type::INT64 && value.get_int64().get(out) == simdjson::SUCCESS;
}

bool readString(element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    // Copies, since the view ends with the parser's document.
    out.assign(text);
    return true;
}

bool isNull(element value) {
    return value.type() == element_type::NULL_VALUE;
}

// A decimal integer with an optional sign, nothing else, within 64 bits.
bool parseSpeakerNumber(std::string_view text, std::int64_t& out) {
    // The sign is taken off by hand and the digits are read unsigned, so that the full negative
    // range can be checked afterwards. "1", "+1" and "01" all give 1.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Refuses a sign standing alone, a second sign and leading spaces.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The end must be the text's end, or "12a" would pass as 12; digits beyond 64 bits come back
    // as an error.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > limit + 1) return false;
        // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be converted first
        // and negated after; it is given directly.
        out = magnitude == limit + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > limit) return false;
        out = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

// Needs start, end and text, in any order. On false the word may be half filled, and the callers
// give up the whole result with it.
bool readWord(element value, Word& word) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    bool start = false, end = false, text = false;
    for (auto field : object) {
        if (field.key == "start") {
            if (!readFloat(field.value, word.start)) return false;
            start = true;
        } else if (field.key == "end") {
            if (!readFloat(field.value, word.end)) return false;
            end = true;
        } else if (field.key == "text") {
            if (!readString(field.value, word.text)) return false;
            text = true;
        } else if (field.key == "speaker") {
            // The optional is made first and read into in place. A null is no integer, so here it
            // refuses the word, unlike the null members of the job itself.
            if (!readInteger(field.value, word.speaker.emplace())) return false;
        } else if (field.key == "row") {
            if (!readInteger(field.value, word.row.emplace())) return false;
        }
    }
    return start && end && text;
}

bool readTurn(element value, SpeakerTurn& turn) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    bool start = false, end = false, speaker = false;
    for (auto field : object) {
        if (field.key == "start") {
            if (!readFloat(field.value, turn.start)) return false;
            start = true;
        } else if (field.key == "end") {
            if (!readFloat(field.value, turn.end)) return false;
            end = true;
        } else if (field.key == "speaker") {
            if (!readInteger(field.value, turn.speaker)) return false;
            speaker = true;
        }
    }
    return start && end && speaker;
}

// Also the root reader of decodeTurns, where the document is the bare array.
bool readTurns(element value, std::vector<SpeakerTurn>& turns) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    // A member that occurs twice is read twice; clearing lets the later list replace the earlier
    // one instead of adding to it.
    turns.clear();
    turns.reserve(array.size());
    for (element item : array) {
        if (!readTurn(item, turns.emplace_back())) return false;
    }
    return true;
}

bool readWords(element value, std::vector<Word>& words) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    words.clear();
    words.reserve(array.size());
    for (element item : array) {
        if (!readWord(item, words.emplace_back())) return false;
    }
    return true;
}

bool readNames(element value, std::map<std::int64_t, std::string>& names) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    names.clear();
    for (auto field : object) {
        std::int64_t number;
        std::string name;
        if (!parseSpeakerNumber(field.key, number) || !readString(field.value, name)) return false;
        // Different keys can give one number ("1" and "+1"); the later one in the file wins.
        names.insert_or_assign(number, std::move(name));
    }
    return true;
}

// Every member of the job object; a required member found sets its bit.
enum Required : unsigned {
    kId = 1u << 0,
    kSource = 1u << 1,
    kLength = 1u << 2,
    kLanguage = 1u << 3,
    kWantsSpeakers = 1u << 4,
    kCreated = 1u << 5,
    kCheckpoint = 1u << 6,
    kWords = 1u << 7,
    kNames = 1u << 8,
    // Nine bits, 511 in all. A further required member needs both its own bit and a larger shift
    // here, and files written without it will then be refused.
    kAllRequired = (1u << 9) - 1,
};

// Fills the job as members come and stops at the first bad one, so on false it is partly filled
// and must be dropped. For the job's optional members null means the same as leaving them out.
bool readJob(element root, Job& job) {
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return false;
    unsigned found = 0;
    for (auto field : object) {
        std::string_view key = field.key;
        element value = field.value;
        if (key == "words") {
            if (!readWords(value, job.words)) return false;
            found |= kWords;
        } else if (key == "id") {
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS) return false;
            std::optional<Uuid> id = Uuid::parse(text);
            if (!id) return false;
            job.id = *id;
            found |= kId;
        } else if (key == "source") {
            // A string is not enough: text that is no absolute URL refuses the job.
            if (!readString(value, job.source) || !isValidURL(job.source)) return false;
            found |= kSource;
        } else if (key == "sourceSize") {
            if (isNull(value)) {
                job.sourceSize.reset();
            } else if (std::int64_t size; readInteger(value, size)) {
                job.sourceSize = size;
            } else {
                return false;
            }
        } else if (key == "sourceModified") {
            if (isNull(value)) {
                job.sourceModified.reset();
            } else if (double date; readFloat(value, date)) {
                job.sourceModified = date;
            } else {
                return false;
            }
        } else if (key == "length") {
            if (!readFloat(value, job.length)) return false;
            found |= kLength;
        } else if (key == "language") {
            if (!readString(value, job.language)) return false;
            found |= kLanguage;
        } else if (key == "wantsSpeakers") {
            if (value.get_bool().get(job.wantsSpeakers) != simdjson::SUCCESS) return false;
            found |= kWantsSpeakers;
        } else if (key == "created") {
            if (!readFloat(value, job.created)) return false;
            found |= kCreated;
        } else if (key == "speakerCount") {
            if (isNull(value)) {
                job.speakerCount.reset();
            } else if (std::int64_t count; readInteger(value, count)) {
                job.speakerCount = count;
            } else {
                return false;
            }
        } else if (key == "engine") {
            // Any name, kept: a job of another build's engine is refused when it runs.
            std::string name;
            if (isNull(value)) {
                job.engine.reset();
            } else if (readString(value, name)) {
                job.engine = EngineName::fromFile(std::move(name));
            } else {
                return false;
            }
        } else if (key == "model") {
            if (isNull(value)) {
                job.model.reset();
            } else if (!readString(value, job.model.emplace())) {
                return false;
            }
        } else if (key == "lastOutcome") {
            // A word this reader does not know (a newer writer's) is no outcome it can show.
            std::string name;
            // After a null the name stays empty, which matches no outcome below, so the member
            // ends up absent.
            if (!isNull(value) && !readString(value, name)) return false;
            job.lastOutcome.reset();
            for (const RunOutcome outcome :
                 {RunOutcome::completed, RunOutcome::cancelled, RunOutcome::failed}) {
                if (name == outcomeName(outcome)) job.lastOutcome = outcome;
            }
        } else if (key == "lastError") {
            if (isNull(value)) {
                job.lastError.reset();
            } else if (!readString(value, job.lastError.emplace())) {
                return false;
            }
        } else if (key == "checkpoint") {
            if (!readFloat(value, job.checkpoint)) return false;
            found |= kCheckpoint;
        } else if (key == "turns") {
            if (isNull(value)) {
                job.turns.reset();
            } else if (!readTurns(value, job.turns.emplace())) {
                return false;
            }
        } else if (key == "names") {
            if (!readNames(value, job.names)) return false;
            found |= kNames;
        }
    }
    // Equality demands every required bit; optional members set none.
    return found == kAllRequired;
}

// One parser per thread, reused so that its buffers are allocated once. A parser that
// has grown for an unusually large file is dropped afterwards rather than kept, and so
// is one whose parse failed: after a failed allocation its buffers no longer match its
// capacity, and the next document would be parsed into memory it does not have.
constexpr std::size_t kKeptParserCapacity = 8u << 20;

// Returns the owning pointer itself, not the parser, so that decodeWith can drop it; the next call
// on the thread then makes a new one.
std::unique_ptr<simdjson::dom::parser>& threadParser() {
    thread_local std::unique_ptr<simdjson::dom::parser> parser;
    if (!parser) parser = std::make_unique<simdjson::dom::parser>();
    return parser;
}

// Why bytes that simdjson refused are no job file.
std::string parseFailureReason(simdjson::error_code error) {
    switch (error) {
        case simdjson::MEMALLOC:
            return "読み込むためのメモリが足りません";
        case simdjson::UTF8_ERROR:
            return "UTF-8 として正しくない文字があります";
        case simdjson::DEPTH_ERROR:
            return "入れ子が深すぎます";
        case simdjson::NUMBER_ERROR:
        case simdjson::NUMBER_OUT_OF_RANGE:
            return "読み取れない数値があります";
        case simdjson::CAPACITY:
            return "大きすぎます";
        default:
            return "JSON として読み取れません";
    }
}

// The one path from bytes to a value. Refused input gives nullopt, with the reason set if the
// caller passed a place for it; read is called only on a document that parsed.
template <class Result, class Read>
std::optional<Result> decodeWith(const char* data, std::size_t size, bool padded, Read read,
                                 std::string* reason = nullptr) {
    std::optional<Result> result;
    simdjson::error_code error = simdjson::SUCCESS;
    try {
        simdjson::dom::parser& parser = *threadParser();
        element root;
        // The last argument tells simdjson whether it may have to copy the input to get its
        // padding. Passing false promises that the readable bytes reach beyond size.
        error = parser.parse(data, size, !padded).get(root);
        if (error == simdjson::SUCCESS) {
            // Filled apart from the result, so a reader that fails halfway leaves the caller
            // nullopt rather than a partial value.
            Result value{};
            if (read(root, value)) {
                result = std::move(value);
            } else if (reason) {
                *reason = "作業履歴の項目が足りないか、値が正しくありません";
            }
        } else if (reason) {
            *reason = parseFailureReason(error);
        }
    } catch (const std::bad_alloc&) {
        // Memory can also run out while the readers copy, after a parse that succeeded. Setting
        // the error makes the check below drop the parser in that case too.
        result.reset();
        error = simdjson::MEMALLOC;
        if (reason) *reason = parseFailureReason(error);
    }
    // Has to come after read, whose elements live in the parser's memory. A document that parsed
    // but was no valid job leaves error at SUCCESS, so its parser is kept unless its capacity is
    // over 8 MiB.
    if (error != simdjson::SUCCESS || threadParser()->capacity() > kKeptParserCapacity)
        threadParser().reset();
    return result;
}

}  // namespace

// Takes a view of any memory: simdjson is left to provide the padding itself.
std::optional<Job> decodeJob(std::string_view bytes) {
    return decodeWith<Job>(bytes.data(), bytes.size(), false, readJob);
}

// The caller must have kJsonPadding readable bytes after size, as no padded copy is requested
// here.
std::optional<Job> decodeJobPadded(const char* data, std::size_t size, std::string* reason) {
    return decodeWith<Job>(data, size, true, readJob, reason);
}

std::optional<std::vector<SpeakerTurn>> decodeTurns(std::string_view bytes) {
    return decodeWith<std::vector<SpeakerTurn>>(bytes.data(), bytes.size(), false, readTurns);
}

}  // namespace kotovane
