// Recognition of real audio: speech synthesised with espeak-ng and the LibriVox clips
// of pocketsphinx-testdata.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "core/Errors.h"
#include "speech/DecoderHost.h"
#include "speech/Decoding.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/Segments.h"
#include "speech/SpeechEngine.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

const fs::path kLibriVox = "/usr/share/pocketsphinx/test/data/librivox";

void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The word without its leading space, its case and a sentence's full stop.
std::string lowerWord(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    if (!text.empty() && text.back() == '.') text.pop_back();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::size_t countPresent(const std::vector<Word>& words, const std::vector<std::string>& wanted) {
    std::set<std::string> heard;
    for (const Word& word : words) heard.insert(lowerWord(word.text));
    return std::count_if(wanted.begin(), wanted.end(),
                         [&](const std::string& w) { return heard.count(w) > 0; });
}

std::string joined(const std::vector<Word>& words) {
    std::string text;
    for (const Word& word : words) text += word.text + "|";
    return text;
}

// Work files made once for the whole suite, in a temporary folder.
class RecognitionTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("kotovane-speech-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Two sentences, each inside a second of digital silence. (The decoder hears this
        // voice best; sox -D keeps the conversion free of random dither.)
        const std::string sox = "sox -D ";
        const std::string gap = (dir_ / "gap.wav").string();
        run(sox + "-n -r 16000 -c 1 -b 16 '" + gap + "' trim 0 1");
        std::string parts = sox + "'" + gap + "'";
        int index = 0;
        for (const char* sentence :
             {"We will go to the market in the morning.", "The president of the United States."}) {
            const std::string raw = (dir_ / ("tts" + std::to_string(index) + ".wav")).string();
            const std::string part = (dir_ / ("part" + std::to_string(index++) + ".wav")).string();
            run("espeak-ng -v en-us+f3 -s 165 -w '" + raw + "' '" + sentence + "'");
            run(sox + "'" + raw + "' -r 16000 -c 1 -b 16 '" + part + "'");
            parts += " '" + part + "' '" + gap + "'";
        }
        run(parts + " '" + speech().string() + "'");
        // A clip inside digital silence, as the extractor pads work files.
        run(sox + "'" + gap + "' '" + librivox("0880").string() + "' '" + gap + "' '" +
            padded().string() + "'");
        // Exact digital silence, 3 s.
        run("sox -D -n -r 16000 -c 1 -b 16 '" + silence().string() + "' trim 0 3");
        // About 30 s of speech for cancellation: the LibriVox clips one after another.
        std::string concat = "sox -D";
        for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
            concat += " '" + librivox(id).string() + "'";
        }
        run(concat + " '" + (dir_ / "five.wav").string() + "'");
        run("sox -D '" + (dir_ / "five.wav").string() + "' '" + (dir_ / "ten.wav").string() +
            "' repeat 1");
        run("sox -D '" + (dir_ / "five.wav").string() + "' '" + (dir_ / "twenty.wav").string() +
            "' repeat 3");
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static fs::path speech() { return dir_ / "speech.wav"; }
    static fs::path silence() { return dir_ / "silence.wav"; }
    static fs::path padded() { return dir_ / "padded.wav"; }
    static fs::path longSpeech() { return dir_ / "ten.wav"; }  // two segments
    // The five clips four times over (99 s): three or four segments.
    static fs::path longerSpeech() { return dir_ / "twenty.wav"; }
    static fs::path librivox(const char* id) {
        return kLibriVox / ("sense_and_sensibility_01_austen_64kb-" + std::string(id) + ".wav");
    }
    static double duration(const fs::path& wav) { return (fs::file_size(wav) - 44) / 32000.0; }

    static inline fs::path dir_;
    SpeechEngine engine_;
};

void expectInsideAndSorted(const std::vector<Word>& words, double offset, double limit) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_GE(words[i].start, offset) << words[i].text;
        EXPECT_LE(words[i].end, limit) << words[i].text;
        EXPECT_LT(words[i].start, words[i].end) << words[i].text;
        if (i > 0) {
            EXPECT_LE(words[i - 1].start, words[i].start);
        }
    }
}

TEST_F(RecognitionTest, SynthesisedSpeechBecomesTimedWords) {
    const double offset = 298.5;
    const double limit = offset + duration(speech());
    const std::vector<Word> words = engine_.transcribeChunk(speech(), "en-US", offset, limit, {});
    EXPECT_GE(countPresent(words, {"market", "morning", "united", "states"}), 3u) << joined(words);
    expectInsideAndSorted(words, offset, limit);
    ASSERT_FALSE(words.empty());
    EXPECT_GE(words.front().start, offset + 0.9) << "the leading second is silence";
    for (const Word& word : words) {
        EXPECT_EQ(word.text.find_first_of("<>[]()+"), std::string::npos) << word.text;
    }
}

TEST_F(RecognitionTest, OffsetAndLimitAreApplied) {
    const fs::path clip = librivox("0930");
    const std::vector<Word> whole = engine_.transcribeChunk(clip, "en-US", 0, duration(clip), {});
    ASSERT_GE(whole.size(), 4u);
    const double offset = 601.5;
    const double cut = whole[whole.size() / 2].start + 0.05;  // inside a word
    const std::vector<Word> shifted =
        engine_.transcribeChunk(clip, "en-US", offset, offset + cut, {});
    expectInsideAndSorted(shifted, offset, offset + cut);
    ASSERT_EQ(shifted.size(), whole.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < shifted.size(); ++i) {
        EXPECT_DOUBLE_EQ(shifted[i].start, whole[i].start + offset);
        EXPECT_DOUBLE_EQ(shifted[i].end, whole[i].end + offset);
    }
    EXPECT_DOUBLE_EQ(shifted.back().end, offset + cut);
}

TEST_F(RecognitionTest, LibriVoxClipsGiveMostOfTheirWords) {
    struct Clip {
        fs::path file;
        std::vector<std::string> words;
    };
    for (const Clip& clip :
         {Clip{librivox("0930"), {"might", "even", "have", "been", "made", "amiable"}},
          // Digital silence around the speech must not cost its words.
          Clip{padded(), {"was", "not", "young", "man", "disposed"}}}) {
        const double length = duration(clip.file);
        const std::vector<Word> words = engine_.transcribeChunk(clip.file, "en-US", 0, length, {});
        EXPECT_GE(countPresent(words, clip.words) * 3, clip.words.size() * 2)
            << clip.file << ": " << joined(words);
        expectInsideAndSorted(words, 0, length);
    }
}

TEST_F(RecognitionTest, SilenceGivesNoWords) {
    EXPECT_TRUE(engine_.transcribeChunk(silence(), "en-US", 10, 13, {}).empty());
}

TEST_F(RecognitionTest, ConcurrentCallsAgree) {
    const double length = duration(librivox("0880"));
    std::vector<Word> first;
    std::vector<Word> second;
    {
        std::jthread a(
            [&] { first = engine_.transcribeChunk(librivox("0880"), "en-US", 0, length, {}); });
        std::jthread b(
            [&] { second = engine_.transcribeChunk(librivox("0880"), "en-US", 0, length, {}); });
    }
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// The clips' reference words (pocketsphinx-testdata's transcription), in this order.
std::vector<std::string> referenceWords(const std::vector<const char*>& ids) {
    std::map<std::string, std::vector<std::string>> byClip;
    std::ifstream in(kLibriVox / "transcription");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> said;
        for (std::string word; words >> word;) {
            if (word.front() == '(') {
                byClip[word.substr(word.size() - 5, 4)] = said;
            } else if (word != "<s>" && word != "</s>") {
                said.push_back(word);
            }
        }
    }
    std::vector<std::string> all;
    for (const char* id : ids) all.insert(all.end(), byClip[id].begin(), byClip[id].end());
    return all;
}

// Word errors (substitutions, deletions, insertions) of heard against reference.
std::size_t wordErrors(const std::vector<std::string>& reference,
                       const std::vector<std::string>& heard) {
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t next = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] != heard[j - 1])});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[heard.size()];
}

// Every segment of the file is decoded on its own, and the results do not depend on how
// many are decoded at once, nor on the order the decoders take the segments in: the
// same results, times included, on one decoder and on several. They are also right:
// the LibriVox clips' own transcription, four times over, within a word error rate
// below pocketsphinx_continuous's on the same clips (36.6 %).
TEST_F(RecognitionTest, SegmentsDecodedAtOnceGiveWhatOneAtATimeGives) {
    auto collect = [](unsigned decoders) {
        PocketSphinxRecognizer recognizer(defaultPocketSphinxModelDir(), {}, decoders);
        std::vector<RecognitionResult> results;
        recognizer.recognize(longerSpeech(), "en-US", 0,
                             [&](const RecognitionResult& result) { results.push_back(result); },
                             {});
        return results;
    };
    const std::vector<RecognitionResult> alone = collect(1);
    ASSERT_GT(alone.size(), 6u);
    for (std::size_t i = 1; i < alone.size(); ++i) {
        EXPECT_LE(alone[i - 1].range.start, alone[i].range.start);
    }
    EXPECT_GT(alone.back().range.end, duration(longerSpeech()) - 15) << "the last segment is there";

    std::vector<std::string> heard;
    for (const RecognitionResult& result : alone) {
        for (const RecognizedRun& run : result.runs) heard.push_back(lowerWord(run.text));
    }
    std::vector<const char*> clips;
    for (int round = 0; round < 4; ++round) {
        for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) clips.push_back(id);
    }
    const std::vector<std::string> reference = referenceWords(clips);
    ASSERT_EQ(reference.size(), 4 * 71u);
    EXPECT_LE(double(wordErrors(reference, heard)), 0.34 * double(reference.size()))
        << testing::PrintToString(heard);

    for (const unsigned decoders : {2u, 4u}) {
        const std::vector<RecognitionResult> together = collect(decoders);
        ASSERT_EQ(alone.size(), together.size()) << decoders << " decoders";
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(alone[i].text(), together[i].text()) << decoders << " decoders";
            EXPECT_EQ(alone[i].range.start, together[i].range.start);
            EXPECT_EQ(alone[i].range.end, together[i].range.end);
            ASSERT_EQ(alone[i].runs.size(), together[i].runs.size());
            for (std::size_t k = 0; k < alone[i].runs.size(); ++k) {
                EXPECT_EQ(alone[i].runs[k].range->start, together[i].runs[k].range->start);
                EXPECT_EQ(alone[i].runs[k].range->end, together[i].runs[k].range->end);
            }
        }
    }
}

// The first 10 ms frame of a 16-bit mono WAV file louder than a tenth of its loudest
// frame, in seconds: where its speech starts, read off the samples.
double speechOnset(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    in.seekg(44);
    std::vector<std::int16_t> samples((fs::file_size(wav) - 44) / 2);
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * 2));
    std::vector<double> energies;
    for (std::size_t at = 0; at + 160 <= samples.size(); at += 160) {
        double energy = 0;
        for (std::size_t i = at; i < at + 160; ++i) energy += double(samples[i]) * samples[i];
        energies.push_back(energy);
    }
    const double loudest = *std::max_element(energies.begin(), energies.end());
    const auto first = std::find_if(energies.begin(), energies.end(),
                                    [&](double energy) { return energy > 0.01 * loudest; });
    return double(first - energies.begin()) / 100.0;
}

// A segment after the first is decoded after a warm-up over the audio before it: its
// words must carry the times of their own audio, not of the warm-up's.
TEST_F(RecognitionTest, WordsAfterASegmentCutStartWhereTheirSpeechStarts) {
    // 0870 at 0 s, 0930 at 25 s, 45 s in all: more than one segment, and the cut falls
    // in the silence 20 s in.
    const fs::path first = librivox("0870");
    const fs::path second = librivox("0930");
    const fs::path file = dir_ / "cut.wav";
    const double secondAt = 25.0;
    const double length = 45.0;
    run("sox -D '" + first.string() + "' '" + second.string() + "' '" + file.string() + "' pad 0 " +
        std::to_string(length - secondAt - duration(second)) + " pad " +
        std::to_string(secondAt - duration(first)) + "@" + std::to_string(duration(first)));
    ASSERT_NEAR(duration(file), length, 0.01);
    {
        WavReader reader(file);
        ASSERT_EQ(planSegments(reader).size(), 2u);
    }
    const double speechStarts = secondAt + speechOnset(second);

    const std::vector<Word> words = engine_.transcribeChunk(file, "en-US", 0, length, {});
    expectInsideAndSorted(words, 0, length);
    std::vector<Word> later;
    for (const Word& word : words) {
        if (word.start >= 20.0) later.push_back(word);
    }
    ASSERT_GE(countPresent(later, {"might", "even", "have", "been", "made", "amiable"}), 4u)
        << joined(words);
    EXPECT_NEAR(later.front().start, speechStarts, 0.3) << joined(later);
    EXPECT_LE(later.back().end, secondAt + duration(second) + 0.3) << joined(later);
    for (const Word& word : words) {
        EXPECT_TRUE(word.end <= duration(first) + 0.3 || word.start >= speechStarts - 0.3)
            << word.text << " at " << word.start << " lies in the silence";
    }
}

// The processes of the given program name (as /proc shows it, at most 15 characters)
// whose parent is parent.
std::vector<pid_t> processesOf(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == name) {
            found.push_back(std::stoi(pid));
        }
    }
    return found;
}

TEST_F(RecognitionTest, StopFromAnotherThreadEndsTheCallWithCancellation) {
    // Stopped while the decoder process loads the model, and after the first segment.
    for (const bool afterFirstResult : {false, true}) {
        PocketSphinxRecognizer recognizer(defaultPocketSphinxModelDir(), {}, 1);
        std::mutex mutex;
        std::condition_variable firstResult;
        int results = 0;  // guarded by mutex
        bool cancelled = false;
        std::jthread worker([&](std::stop_token stop) {
            try {
                recognizer.recognize(
                    longSpeech(), "en-US", 0,
                    [&](const RecognitionResult&) {
                        std::lock_guard lock(mutex);
                        ++results;
                        firstResult.notify_all();
                    },
                    stop);
            } catch (const CancellationError&) {
                cancelled = true;
            }
        });
        if (afterFirstResult) {
            std::unique_lock lock(mutex);
            firstResult.wait(lock, [&] { return results > 0; });
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        worker.request_stop();
        worker.join();
        EXPECT_TRUE(cancelled) << afterFirstResult;
    }
    // The recognisers are gone, and with them their decoder processes.
    EXPECT_TRUE(processesOf(::getpid(), "kotovane-recogn").empty());
}

TEST_F(RecognitionTest, ADecoderProcessThatDiesFailsTheCallAndTheNextCallStartsAnother) {
    // One decoder at a time: while the first segment is decoded, the other waits in the
    // decoder process.
    PocketSphinxRecognizer recognizer(defaultPocketSphinxModelDir(), {}, 1);
    std::optional<std::string> failure;
    bool succeeded = false;
    std::jthread call([&] {
        try {
            recognizer.recognize(longSpeech(), "en-US", 0, [](const RecognitionResult&) {}, {});
            succeeded = true;
        } catch (const PlatformError& error) {
            failure = error.what();
        }
    });
    // Once it decodes, end the decoder process and its decoders (one process group).
    bool killed = false;
    for (int i = 0; i < 3000 && !killed; ++i) {
        for (pid_t host : processesOf(::getpid(), "kotovane-recogn")) {
            if (!processesOf(host, "kotovane-recogn").empty()) killed = ::kill(-host, SIGKILL) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    call.join();
    ASSERT_TRUE(killed);
    EXPECT_FALSE(succeeded);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(longSpeech().string()), std::string::npos) << *failure;

    std::vector<RecognitionResult> results;
    recognizer.recognize(librivox("0880"), "en-US", 0,
                         [&](const RecognitionResult& result) { results.push_back(result); }, {});
    EXPECT_FALSE(results.empty());
}

// The windows' requests reach the decoder process in the order their extraction ended,
// often all of them at once while it loads its model: the earliest window must still be
// decoded first, whatever came in before it.
TEST_F(RecognitionTest, TheEarliestWindowWaitingIsDecodedFirstWhateverArrivedFirst) {
    const std::optional<fs::path> program = decoderProgram();
    ASSERT_TRUE(program);
    const fs::path modelDir = defaultPocketSphinxModelDir();
    std::vector<std::string> argv{"kotovane-recognize", "1", modelDir.string()};
    for (std::string& argument : pocketSphinxArguments(modelDir, {})) argv.push_back(argument);
    DecoderHost host(*program, argv);

    // Sent before the model has loaded (one slot): two segments of a later window, then
    // the earliest window's, each answered on a pipe of its own.
    struct Sent {
        WorkTurn turn;
        UniqueFd answer;
    };
    std::vector<Sent> sent;
    const std::uint64_t samples = (fs::file_size(longSpeech()) - 44) / 2;
    for (const auto& [turn, range] : std::vector<std::pair<WorkTurn, SampleRange>>{
             {7, {0, samples / 2}}, {7, {samples / 2, samples / 2}}, {3, {0, 16000 * 3}}}) {
        std::array<int, 2> pipe{};
        ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
        const UniqueFd writeEnd(pipe[1]);
        ASSERT_TRUE(host.submit({range, longSpeech(), range.count, turn}, writeEnd.get()));
        sent.push_back({turn, UniqueFd(pipe[0])});
    }
    host.awaitReady({});

    // The order in which the answers end (each ends when its writer, the decoding child,
    // has gone).
    std::vector<WorkTurn> ended;
    std::vector<bool> open(sent.size(), true);
    std::array<char, 4096> buffer{};
    while (ended.size() < sent.size()) {
        std::vector<pollfd> watched;
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (!open[i]) continue;
            watched.push_back({sent[i].answer.get(), POLLIN, 0});
            owners.push_back(i);
        }
        ASSERT_GT(::poll(watched.data(), watched.size(), 60000), 0);
        for (std::size_t k = 0; k < watched.size(); ++k) {
            if (!watched[k].revents) continue;
            if (::read(watched[k].fd, buffer.data(), buffer.size()) <= 0) {
                open[owners[k]] = false;
                ended.push_back(sent[owners[k]].turn);
            }
        }
    }
    EXPECT_EQ(ended, (std::vector<WorkTurn>{3, 7, 7}));
}

TEST_F(RecognitionTest, UnreadableFilesFailNamingThePath) {
    const fs::path garbage = dir_ / "garbage.wav";
    std::ofstream(garbage) << "this is not a wave file at all, just some text";
    const fs::path stereo = dir_ / "stereo.wav";
    run("sox -n -r 44100 -c 2 -b 16 '" + stereo.string() + "' trim 0 0.2");
    const fs::path headerOnly = dir_ / "short.wav";
    std::ofstream(headerOnly) << "RIFF";
    for (const fs::path& bad : {garbage, stereo, headerOnly, dir_ / "missing.wav", dir_}) {
        try {
            engine_.transcribeChunk(bad, "en-US", 0, 1, {});
            ADD_FAILURE() << bad << " was accepted";
        } catch (const PlatformError& error) {
            EXPECT_NE(std::string(error.what()).find(bad.string()), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace kotovane
