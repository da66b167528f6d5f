// A stand-in for whisper.cpp's "whisper-cli" in tests. It takes the flags Kotovane uses
// (-m MODEL -l LANG -t N -ojf -np, then -f WAV and -of BASE pairs), refuses others, and
// for each WAV writes BASE.json in the program's own shape: tab-indented, strings with
// only quotes and backslashes escaped, "timestamps" and "offsets" (ms) for each segment
// and token, tokens with "id", "p" and "t_dtw", special tokens around the text (ids
// as in a multilingual model), a character split over tokens joined into one entry as
// the program does (which may take the segment's closing timestamp into it).
//
// Every stretch of sound in the WAV (10 ms blocks louder than an RMS of 1000, gaps
// under 0.2 s bridged, at least 0.1 s long) becomes one segment spread over the
// stretch. A file without sound gets the phrase the real program invents on silence.
//
// The model file says what to do: its first four bytes must be a ggml or gguf magic
// ("error: failed to initialize whisper context", status 3, otherwise), and the word
// after them picks the behaviour (read as the vocabulary size of a model's header,
// its bytes make one of a multilingual model):
//   ja        "音声です一。" ("一" to "十" for the stretches of the file in turn), with "声"
//             split over two tokens
//   ja-split  each stretch as two segments, "声" split between them (its first byte
//             and the first segment's closing timestamp written as one entry)
//   en        " Hello world."
//   loop      "ja", then the first segment four more times
//   exit      prints an error and exits with status 5
//   unloadable  fails as the real program does on a cut or damaged model (status 3)
//   nojson    exits with status 0 and writes nothing
//   malformed writes text that is no JSON
//   truncated writes half of the JSON
//   hang      never ends (until it is signalled)
//   huge      valid JSON padded past 8 MB with white space
//   zero-link its JSON is a link to /dev/zero
//   fifo      its JSON is a FIFO that nobody writes
//   orphan    as "ja", but leaves a process behind that holds standard output open for
//             ten minutes (its id in the file FAKE_WHISPER_ORPHAN names, when set)
//   noisy     writes 8 MB to standard error, its last line an error, and exits with 5
//   fail-second  as "ja", but exits with status 5 on the work files of a run's second
//             window ("chunk-1.", as the windows recognised in parallel are named)
// When FAKE_WHISPER_ARGS names a file, the process id and the arguments are appended to
// it, one line a run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Stretch {
    std::int64_t from = 0;  // ms
    std::int64_t to = 0;
};

std::vector<Stretch> stretchesOf(const std::string& wavPath) {
    std::ifstream in(wavPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<Stretch> out;
    if (bytes.size() <= 44) return out;
    const std::size_t samples = (bytes.size() - 44) / 2;
    constexpr std::size_t block = 160;  // 10 ms
    std::vector<bool> loud;
    for (std::size_t first = 0; first + block <= samples; first += block) {
        double energy = 0;
        for (std::size_t i = first; i < first + block; ++i) {
            const auto lo = static_cast<unsigned char>(bytes[44 + 2 * i]);
            const auto hi = static_cast<unsigned char>(bytes[44 + 2 * i + 1]);
            const auto value = static_cast<std::int16_t>(lo | (hi << 8));
            energy += double(value) * value;
        }
        loud.push_back(std::sqrt(energy / block) > 1000);
    }
    std::size_t i = 0;
    while (i < loud.size()) {
        if (!loud[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        std::size_t quiet = 0;
        for (std::size_t k = i; k < loud.size(); ++k) {
            if (loud[k]) {
                end = k + 1;
                quiet = 0;
            } else if (++quiet >= 20) {
                break;
            }
        }
        if (end - i >= 10) out.push_back({std::int64_t(i) * 10, std::int64_t(end) * 10});
        i = end;
    }
    return out;
}

std::string clock(std::int64_t ms, char separator) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), separator,
                  static_cast<long long>(ms % 1000));
    return text;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

struct Token {
    std::string text;
    std::int64_t from = 0;
    std::int64_t to = 0;
};

struct Segment {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<Token> tokens;  // without the special ones
};

// The tokens of text pieces spread evenly over [from, to).
std::vector<Token> spread(const std::vector<std::string>& pieces, std::int64_t from,
                          std::int64_t to) {
    std::vector<Token> tokens;
    const std::int64_t step = (to - from) / std::int64_t(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::int64_t start = from + step * std::int64_t(k);
        tokens.push_back({pieces[k], start, k + 1 == pieces.size() ? to : start + step});
    }
    return tokens;
}

std::vector<Segment> segmentsFor(const std::string& mode, const std::vector<Stretch>& stretches,
                                 std::int64_t fileMs) {
    std::vector<Segment> segments;
    if (stretches.empty()) {
        segments.push_back({0, fileMs, spread({"ご視聴", "ありがとうございました"}, 0, fileMs)});
        return segments;
    }
    static const char* const numbers[] = {"一", "二", "三", "四", "五",
                                          "六", "七", "八", "九", "十"};
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        const Stretch& s = stretches[k];
        const std::string number = numbers[k % 10];
        if (mode == "en") {
            segments.push_back({s.from, s.to, spread({" Hello", " world", "."}, s.from, s.to)});
        } else if (mode == "ja-split") {
            const std::int64_t middle = (s.from + s.to) / 2;
            segments.push_back({s.from, middle, spread({"音", "\xE5"}, s.from, middle)});
            segments.push_back(
                {middle, s.to, spread({"\xA3\xB0", "です", number, "。"}, middle, s.to)});
        } else {
            segments.push_back(
                {s.from, s.to,
                 spread({"音", "\xE5", "\xA3\xB0", "です", number, "。"}, s.from, s.to)});
        }
    }
    if (mode == "loop") {
        const Segment first = segments.front();
        std::vector<Segment> looped{first};
        for (int k = 1; k <= 4; ++k) {
            Segment copy = first;
            const std::int64_t shift = k * 10;
            copy.from += shift;
            copy.to += shift;
            for (Token& t : copy.tokens) {
                t.from += shift;
                t.to += shift;
            }
            looped.push_back(copy);
        }
        looped.insert(looped.end(), segments.begin() + 1, segments.end());
        segments = looped;
    }
    return segments;
}

struct IdToken {
    Token token;
    std::int64_t id = 0;
};

// How many bytes the character at the end of text still lacks (0 when it is whole or
// no character starts there).
std::size_t missingBytes(const std::string& text) {
    std::size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return 0;
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    const std::size_t have = text.size() - lead + 1;
    return have >= length ? 0 : length - have;
}

// The tokens as the program writes them: a token whose text ends in an unfinished
// character takes the texts of the tokens after it until the character is whole,
// keeping its own id and start and taking the last one's end.
std::vector<IdToken> mergedAsWritten(const std::vector<IdToken>& tokens) {
    std::vector<IdToken> out;
    for (std::size_t k = 0; k < tokens.size();) {
        IdToken merged = tokens[k++];
        while (k < tokens.size() && missingBytes(merged.token.text) > 0) {
            merged.token.text += tokens[k].token.text;
            merged.token.to = tokens[k++].token.to;
        }
        out.push_back(merged);
    }
    return out;
}

std::string jsonOf(const std::vector<Segment>& segments, const std::string& model,
                   const std::string& language) {
    std::ostringstream out;
    const auto times = [&](const char* indent, std::int64_t from, std::int64_t to) {
        out << indent << "\"timestamps\": {\n"
            << indent << "\t\"from\": \"" << clock(from, ',') << "\",\n"
            << indent << "\t\"to\": \"" << clock(to, ',') << "\"\n"
            << indent << "},\n"
            << indent << "\"offsets\": {\n"
            << indent << "\t\"from\": " << from << ",\n"
            << indent << "\t\"to\": " << to << "\n"
            << indent << "},\n";
    };
    out << "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1 | FMA = 1\",\n"
        << "\t\"model\": {\n\t\t\"type\": \"base\",\n\t\t\"multilingual\": true,\n"
        << "\t\t\"vocab\": 51865,\n\t\t\"ftype\": 1\n\t},\n"
        << "\t\"params\": {\n\t\t\"model\": \"" << escaped(model) << "\",\n\t\t\"language\": \""
        << language << "\",\n\t\t\"translate\": false\n\t},\n"
        << "\t\"result\": {\n\t\t\"language\": \"" << language << "\"\n\t},\n"
        << "\t\"transcription\": [\n";
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        std::string text;
        for (const Token& t : segment.tokens) text += t.text;
        out << "\t\t{\n";
        times("\t\t\t", segment.from, segment.to);
        out << "\t\t\t\"text\": \"" << escaped(text) << "\",\n\t\t\t\"tokens\": [\n";
        // Text tokens have ids below the first special one (50257 in a multilingual
        // model); the timestamp tokens count from 50364 ("[_BEG_]", time 0) in 20 ms.
        const std::int64_t closing = (segment.to - segment.from) / 20;
        std::vector<IdToken> all{{{"[_BEG_]", segment.from, segment.from}, 50364}};
        for (std::size_t k = 0; k < segment.tokens.size(); ++k)
            all.push_back({segment.tokens[k], 1000 + std::int64_t(k)});
        all.push_back(
            {{"[_TT_" + std::to_string(closing) + "]", segment.to, segment.to}, 50364 + closing});
        const std::vector<IdToken> written = mergedAsWritten(all);
        for (std::size_t k = 0; k < written.size(); ++k) {
            const IdToken& w = written[k];
            out << "\t\t\t\t{\n\t\t\t\t\t\"text\": \"" << escaped(w.token.text) << "\",\n";
            times("\t\t\t\t\t", w.token.from, w.token.to);
            out << "\t\t\t\t\t\"id\": " << w.id << ",\n\t\t\t\t\t\"p\": 0.912345,\n"
                << "\t\t\t\t\t\"t_dtw\": -1\n\t\t\t\t}" << (k + 1 == written.size() ? "\n" : ",\n");
        }
        out << "\t\t\t]\n\t\t}" << (s + 1 == segments.size() ? "\n" : ",\n");
    }
    out << "\t]\n}\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string model, language = "en", threads;
    std::vector<std::string> inputs, outputs;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-m" && hasValue) {
            model = argv[++i];
        } else if (arg == "-l" && hasValue) {
            language = argv[++i];
        } else if (arg == "-t" && hasValue) {
            threads = argv[++i];
        } else if (arg == "-f" && hasValue) {
            inputs.push_back(argv[++i]);
        } else if (arg == "-of" && hasValue) {
            outputs.push_back(argv[++i]);
        } else if (arg == "-ojf") {
            full = true;
        } else if (arg == "-np") {
        } else {
            std::fprintf(stderr, "error: unknown argument: %s\n", arg.c_str());
            return 1;
        }
    }
    if (const char* log = std::getenv("FAKE_WHISPER_ARGS")) {
        std::ofstream out(log, std::ios::app);
        out << ::getpid();
        for (int i = 1; i < argc; ++i) out << " " << argv[i];
        out << "\n";
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "error: no input files specified\n");
        return 2;
    }
    std::ifstream in(model, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 4 ||
        (bytes.compare(0, 4, "lmgg") != 0 && bytes.compare(0, 4, "GGUF") != 0)) {
        std::fprintf(stderr, "error: failed to initialize whisper context\n");
        return 3;
    }
    std::string mode = bytes.substr(4);
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();
    while (!mode.empty() && (mode.front() == '\n' || mode.front() == ' ')) mode.erase(0, 1);
    if (mode == "unloadable") {
        std::fprintf(stderr, "error: failed to initialize whisper context\n");
        return 3;
    }
    if (mode == "exit") {
        std::fprintf(stderr, "whisper_full_with_state: failed to encode\n");
        return 5;
    }
    if (mode == "fail-second") {
        for (const std::string& input : inputs) {
            if (input.find("chunk-1.") != std::string::npos) {
                std::fprintf(stderr, "whisper_full_with_state: failed to encode\n");
                return 5;
            }
        }
        mode = "ja";
    }
    if (mode == "hang") {
        for (;;) ::pause();
    }
    if (mode == "noisy") {
        const std::string line(1023, 'x');
        for (int i = 0; i < 8192; ++i) std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "whisper_full_with_state: failed to encode\n");
        return 5;
    }
    if (mode == "orphan") {
        std::fflush(stdout);
        const pid_t orphan = ::fork();
        if (orphan == 0) {
            ::sleep(600);
            std::_Exit(0);
        }
        if (const char* file = std::getenv("FAKE_WHISPER_ORPHAN")) std::ofstream(file) << orphan;
        mode = "ja";
    }
    if (mode == "nojson") return 0;
    if (!full) {
        std::fprintf(stderr, "error: expected -ojf\n");
        return 1;
    }
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        std::ifstream wav(inputs[f], std::ios::binary | std::ios::ate);
        const std::int64_t fileMs =
            wav ? std::max<std::int64_t>(0, (std::int64_t(wav.tellg()) - 44) / 32) : 0;
        const std::vector<Segment> segments = segmentsFor(mode, stretchesOf(inputs[f]), fileMs);
        // What the real program prints as it goes: a blank line, then one line a segment.
        std::printf("\n");
        for (const Segment& s : segments) {
            std::string text;
            for (const Token& t : s.tokens) text += t.text;
            std::printf("[%s --> %s]  %s\n", clock(s.from, '.').c_str(), clock(s.to, '.').c_str(),
                        text.c_str());
        }
        std::fflush(stdout);
        std::string json = jsonOf(segments, model, language);
        if (mode == "malformed") json = "{\n\t\"transcription\": [ {\"offsets\": nope } ]\n}\n";
        if (mode == "truncated") json.resize(json.size() / 2);
        if (mode == "huge") json.insert(json.size() - 2, std::string(9u << 20, ' '));
        const std::string base = f < outputs.size() ? outputs[f] : inputs[f];
        if (mode == "zero-link" || mode == "fifo") {
            const std::string path = base + ".json";
            if (mode == "fifo" ? ::mkfifo(path.c_str(), 0600)
                               : ::symlink("/dev/zero", path.c_str()))
                return 9;
            continue;
        }
        std::ofstream out(base + ".json", std::ios::binary);
        out << json;
    }
    return 0;
}
