// The bundled whisper.cpp engine's failures, each one message naming what failed and
// what to do: a model that cannot be downloaded, one that whisper.cpp cannot load; and
// where whisper.cpp's voice-activity detector, as the helper uses it, finds speech
// that was put at known places.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "speech/BundledWhisper.h"
#include "speech/SpeechEngines.h"
#include "speech/WhisperFixture.h"
#include "support/WhisperTestModel.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

// Gives a test its own temporary folder, with the models under "Models", so nothing depends on
// models installed on the machine.
class BundledWhisperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp needs the six X at the end and replaces them in place, so afterwards the string
        // holds the folder's real name.
        std::string pattern = (fs::temp_directory_path() / "bundled-whisper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // A failed assertion in SetUp keeps the test body from running, which is why settings()
        // and planOf() can dereference the program path unchecked.
        ASSERT_TRUE(bundledWhisperProgram()) << "kotovane-whisper is not built";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The address is passed separately from the entry, whose own url may be just a file name.
    BundledWhisperSettings settings(const ModelEntry& entry, std::string url) {
        return {*bundledWhisperProgram(),
                entry,
                std::move(url),
                ModelFolder(dir_ / "Models"),
                1,
                1,
                {}};
    }

    fs::path dir_;
};

TEST_F(BundledWhisperTest, OfflineTheMessageNamesTheAddressAndHowToImportAModel) {
    ModelEntry entry;
    entry.name = "base";
    entry.file = "ggml-base.bin";
    entry.url = entry.file;
    entry.size = 1000;
    // Nothing listens on port 1 of the loopback: the connection is refused at once.
    const std::string url = "http://127.0.0.1:1/ggml-base.bin";
    BundledWhisperRecognizer recognizer(settings(entry, url));
    try {
        recognizer.prepareModel("ja-JP", {}, {});
        FAIL() << "no failure";
    } catch (const PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("モデル base をダウンロードできません: " + url), std::string::npos)
            << message;
        EXPECT_NE(message.find("kotovane models import"), std::string::npos) << message;
        EXPECT_NE(message.find("「モデルを追加…」"), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(dir_ / "Models" / "ggml-base.bin"));
}

TEST_F(BundledWhisperTest, AModelWhisperCannotLoadIsNamedWithItsPath) {
    // The ggml magic, then nothing whisper.cpp can read.
    const ModelEntry entry = testing::writeFakeModel(dir_ / "Models", "garbage");
    const fs::path wav = dir_ / "a.wav";
    testing::writeBursts(wav, 5, {{1, 3}});
    BundledWhisperRecognizer recognizer(settings(entry, "https://models.invalid/"));
    recognizer.prepareModel("ja-JP", {}, {});
    try {
        recognizer.recognize(wav, "ja-JP", 0, [](const RecognitionResult&) {}, {});
        FAIL() << "no failure";
    } catch (const PlatformError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "whisper.cpp がモデルを読み込めません: " + (dir_ / "Models" / entry.file).string() +
                "（壊れているか、whisper.cpp のモデルではありません）");
    }
}

// Models damaged after their import (or put in the folder by hand): whisper.cpp's loader
// would read a billion words until the machine's memory ran out, or throw out of the
// process. The program loads them under a memory limit of the model's size and reports
// each as the model it could not load.
TEST_F(BundledWhisperTest, ADamagedModelEndsTheLoadWithItsMessageNotTheMachinesMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process on an allocation past the "
                    "limit instead of failing it";
#endif
    if (!test::canWriteWhisperModel()) GTEST_SKIP() << "no whisper vocabulary";
    const fs::path good = dir_ / "good.bin";
    ASSERT_TRUE(test::writeWhisperModel(good));
    const fs::path wav = dir_ / "a.wav";
    testing::writeBursts(wav, 5, {{1, 3}});
    struct Case {
        const char* name;
        bool detector;  // the voice-activity model is the damaged one
        std::uint64_t at;
        std::int32_t value;
        std::string said;
    };
    const Case cases[] = {
        {"a billion words", false, test::kVocabularyCountAt, 1 << 30, "がモデルを読み込めません"},
        {"a word of two gigabytes", false, test::kVocabularyCountAt + 4, 0x7fffffff,
         "がモデルを読み込めません"},
        {"a detector's name of two gigabytes", true, 4, 0x7fffffff,
         "が音声区間の検出モデルを読み込めません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelEntry entry;
        entry.name = "base";
        entry.file = "ggml-base.bin";
        entry.url = entry.file;
        const fs::path model = dir_ / "Models" / entry.file;
        const fs::path detector = dir_ / "vad.bin";
        fs::create_directories(model.parent_path());
        fs::copy_file(good, model, fs::copy_options::overwrite_existing);
        fs::copy_file(KOTOVANE_WHISPER_TEST_VAD, detector, fs::copy_options::overwrite_existing);
        test::patchField(c.detector ? detector : model, c.at, c.value);
        entry.size = fs::file_size(model);
        BundledWhisperSettings chosen = settings(entry, "https://models.invalid/");
        chosen.vadModel = detector;
        BundledWhisperRecognizer recognizer(chosen);
        try {
            recognizer.recognize(wav, "ja-JP", 0, [](const RecognitionResult&) {}, {});
            ADD_FAILURE() << "no failure";
        } catch (const PlatformError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.said + ": " + (c.detector ? detector : model).string()),
                      std::string::npos)
                << message;
        }
    }
}

// A window's words do not depend on the windows recognised beside it or before it in
// the same process: a detector, a whisper state or a prompt carried from one window to
// another would change them. A model with random weights has near-ties everywhere, so
// any such carry-over shows as other words. Each segment runs on one thread here: the
// threads a segment gets change ggml's sums in their last bits (see
// bench/runner/README.md), which is not what is tested.
TEST_F(BundledWhisperTest, AWindowsWordsDoNotDependOnTheWindowsBesideIt) {
    if (!test::canWriteWhisperModel()) GTEST_SKIP() << "no whisper vocabulary";
    ASSERT_FALSE(testing::librivoxClips().empty()) << "pocketsphinx-testdata is missing";
    ModelEntry entry;
    entry.name = "base";
    entry.file = "ggml-base.bin";
    entry.url = entry.file;
    fs::create_directories(dir_ / "Models");
    ASSERT_TRUE(test::writeWhisperModel(dir_ / "Models" / entry.file));
    entry.size = fs::file_size(dir_ / "Models" / entry.file);
    const auto recognizerOf = [&](unsigned windows) {
        BundledWhisperSettings chosen = settings(entry, "https://models.invalid/");
        chosen.windows = windows;
        chosen.cores = 1;
        chosen.vadModel = KOTOVANE_WHISPER_TEST_VAD;
        return std::make_unique<BundledWhisperRecognizer>(chosen);
    };
    // The words with their times, one a line.
    const auto words = [](BundledWhisperRecognizer& recognizer, const fs::path& wav,
                          WorkTurn turn) {
        std::string out;
        recognizer.recognize(
            wav, "ja-JP", turn,
            [&](const RecognitionResult& result) {
                for (const RecognizedRun& run : result.runs)
                    out +=
                        run.text + (run.range ? " " + std::to_string(run.range->start) : "") + "\n";
            },
            {});
        return out;
    };
    const fs::path wav = dir_ / "speech.wav";
    testing::writeSpeechBursts(wav, 40, {{1, 8}, {9, 15}, {17, 24}, {26, 33}, {34, 39}});
    const std::string alone = words(*recognizerOf(1), wav, 0);
    ASSERT_FALSE(alone.empty());

    // Four windows at once in one process, the window among them at each place in turn.
    std::vector<fs::path> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(dir_ / ("other" + std::to_string(i) + ".wav"));
        testing::writeSpeechBursts(others.back(), 30 + 5 * i, {{0.5, 6}, {7, 14.0 + i}, {16, 29}});
    }
    const std::unique_ptr<BundledWhisperRecognizer> shared = recognizerOf(4);
    for (std::size_t place = 0; place < 3; ++place) {
        SCOPED_TRACE("place " + std::to_string(place));
        std::vector<std::string> found(4);
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < 4; ++i)
                threads.emplace_back([&, i] {
                    const fs::path& input = i == place ? wav : others[i > place ? i - 1 : i];
                    found[i] = words(*shared, input, WorkTurn(i));
                });
        }
        EXPECT_EQ(found[place], alone);
    }
}

// The windows in flight against what was measured of a large-v3-shaped model (3.1 GB)
// on 15 cores: the process tree's peak was 4.16 GB with one window and 6.11 GB with four,
// 0.65 GB for each more. Whatever the memory available, the windows chosen fit in it
// (one always runs), more memory never gives fewer, and the cores still bound them.
TEST(WhisperWindows, NeverMoreThanTheMemoryAvailableHolds) {
    constexpr double kGB = 1e9;
    const std::uint64_t large = 3'094'623'691;
    const auto measured = [](unsigned windows) { return (4.16 + 0.65 * (windows - 1)) * kGB; };
    unsigned before = 1;
    for (double available = 2.0; available <= 24.0; available += 0.25) {
        SCOPED_TRACE(available);
        const unsigned windows = whisperWindowsFor(15, large, std::uint64_t(available * kGB));
        EXPECT_GE(windows, 1u);
        EXPECT_LE(windows, 4u);
        if (windows > 1) {
            EXPECT_LE(measured(windows), available * kGB);
        }
        EXPECT_GE(windows, before);
        before = windows;
    }
    EXPECT_EQ(before, 4u);  // with room enough, one per 4 cores
    EXPECT_EQ(whisperWindowsFor(15, large, std::nullopt), 4u);
    EXPECT_EQ(whisperWindowsFor(4, large, std::uint64_t(24 * kGB)), 1u);
    // "base" (148 MB) in 2 GB: the cores decide.
    EXPECT_EQ(whisperWindowsFor(15, 147'951'465, std::uint64_t(2 * kGB)), 4u);
}

TEST_F(BundledWhisperTest, TheVoiceActivityModelIsNoRecogniserToChoose) {
    SpeechEngines::Options options;
    options.modelsDirectory = dir_ / "Models";
    std::string why;
    // The JSON is put together from pieces so that each sha1 gets 40 characters, the length of a
    // SHA-1 in hex. The entries differ in kind: the second is marked voice-activity, the first has
    // no kind.
    options.catalog = ModelCatalog::parse(
        R"([{"name":"base","file":"ggml-base.bin","url":"ggml-base.bin","size":5,"sha1":")" +
            std::string(40, 'a') +
            R"("},{"name":"silero-v6.2.0","file":"ggml-silero-v6.2.0.bin","url":"v.bin","size":7,"kind":"voice-activity","sha1":")" +
            std::string(40, 'b') + R"("}])",
        why);
    ASSERT_TRUE(options.catalog) << why;
    const SpeechEngines engines(options);
    const std::vector<ModelStatus> models = engines.whisperStatus().models;
    // Two entries went in and only the recogniser is listed. The size is asserted before models[0]
    // is read.
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].entry.name, "base");
    try {
        // Being left out of the list is not enough: asking for the detector by name must be
        // refused as well, with a message that says what it is for.
        engines.engineFor(EngineChoice{Engine::whisper, "silero-v6.2.0"});
        FAIL() << "no failure";
    } catch (const TranscribeError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "whisper.cpp のモデル silero-v6.2.0 は音声区間の検出用で、文字起こしには使えません");
    }
}

struct SpeechLayout {
    const char* name;
    double seconds;
    std::vector<testing::Burst> clips;  // each holds one whole LibriVox clip
    bool noise;                         // pink noise under everything
};

class VoiceActivityTest : public BundledWhisperTest,
                          public ::testing::WithParamInterface<SpeechLayout> {};

// The segments `kotovane-whisper --plan` prints, as pieces in seconds.
std::vector<std::vector<testing::Burst>> planOf(const fs::path& wav, const fs::path& vad) {
    // The single quotes keep spaces in the paths from splitting them into several arguments.
    const std::string command = "'" + bundledWhisperProgram()->string() + "' --plan '" +
                                wav.string() + "' '" + vad.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    // c is an int so that EOF stays distinct from every byte value. A pipe that did not open skips
    // the loop.
    for (int c; pipe && (c = std::fgetc(pipe)) != EOF;) out += char(c);
    // pclose waits for the helper and gives its exit status. A pipe that did not open counts as
    // -1, so both failures are reported with the command.
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << command;
    std::vector<std::vector<testing::Burst>> segments;
    std::istringstream lines(out);
    // Each line is one segment and each word in it a piece, written as first sample, plus sign,
    // number of samples. At 16000 samples a second "48000+113600" becomes 3 to 10.1 seconds.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream pieces(line);
        segments.emplace_back();
        for (std::string piece; pieces >> piece;) {
            const double first = std::stod(piece.substr(0, piece.find('+')));
            const double count = std::stod(piece.substr(piece.find('+') + 1));
            segments.back().push_back({first / 16000, (first + count) / 16000});
        }
    }
    return segments;
}

// Speech clips are laid out at known times, and the helper's plan is then compared with that
// layout.
TEST_P(VoiceActivityTest, FindsTheSpeechWhereItWasPutAndLeavesThePausesOut) {
    const SpeechLayout& layout = GetParam();
    ASSERT_FALSE(testing::librivoxClips().empty()) << "pocketsphinx-testdata is missing";
    const std::optional<fs::path> vad = voiceActivityModel(ModelFolder(dir_ / "Models"));
    ASSERT_TRUE(vad) << "the voice-activity model is not in the build tree";
    fs::path wav = dir_ / "speech.wav";
    testing::writeSpeechBursts(wav, layout.seconds, layout.clips);
    if (layout.noise) {
        const fs::path noisy = dir_ / "noisy.wav";
        // The first sox run makes quiet pink noise as long as the recording, the second mixes it
        // in. Without "-v 1" on both inputs sox would lower their volume when mixing, and the
        // speech would no longer be at its own level.
        const std::string command =
            "sox -D -n -r 16000 -c 1 -b 16 '" + (dir_ / "noise.wav").string() + "' synth " +
            std::to_string(layout.seconds) + " pinknoise vol 0.02 && sox -D -m -v 1 '" +
            wav.string() + "' -v 1 '" + (dir_ / "noise.wav").string() + "' '" + noisy.string() +
            "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        wav = noisy;
    }
    const std::vector<std::vector<testing::Burst>> segments = planOf(wav, *vad);
    ASSERT_FALSE(segments.empty());
    // Adds up how much of the span from "from" to "to" lies inside pieces. A piece from 3 to 10.1
    // covers 6.1 seconds of the span 3.5 to 9.6; a piece outside the span would give a negative
    // overlap and counts as 0.
    const auto covered = [&](double from, double to) {
        double sum = 0;
        for (const auto& segment : segments)
            for (const testing::Burst& p : segment)
                sum += std::max(0.0, std::min(to, p.end) - std::max(from, p.start));
        return sum;
    };
    // Only the pieces count towards the limit, not the pauses between them, so a segment may span
    // more than 30 seconds of the recording.
    for (const auto& segment : segments) {
        double length = 0;
        for (const testing::Burst& p : segment) length += p.end - p.start;
        EXPECT_LE(length, 30.0);
    }
    for (std::size_t i = 0; i < layout.clips.size(); ++i) {
        // Half a second is left out at both ends. The clip from 3 to 10.1 must be covered from 3.5
        // to 9.6, which is 6.1 seconds, give or take 0.05.
        const testing::Burst& clip = layout.clips[i];
        SCOPED_TRACE("clip at " + std::to_string(clip.start));
        // The clips start and end with a breath of their own.
        EXPECT_NEAR(covered(clip.start + 0.5, clip.end - 0.5), clip.end - clip.start - 1.0, 0.05);
        // The last clip has no successor, so its pause runs to the end of the recording.
        const double pauseEnd =
            i + 1 < layout.clips.size() ? layout.clips[i + 1].start : layout.seconds;
        // The detector may keep up to a second of pause on either side of speech, so only longer
        // pauses have a middle to check. Between 10.1 and 16 nothing may be kept from 11.1 to 15.
        if (pauseEnd - clip.end > 2.0) {
            EXPECT_EQ(covered(clip.end + 1.0, pauseEnd - 1.0), 0.0);
        }
    }
    // The lead-in has speech on one side only: with a first clip at 3, nothing may be kept from 0
    // to 2. Layouts starting at 1 skip this.
    if (layout.clips.front().start > 2.0) {
        EXPECT_EQ(covered(0, layout.clips.front().start - 1.0), 0.0);
    }
}

// The half-second pauses of the two long layouts are too short for the pause check. There it
// applies only to the gap from 51.17 to 56.17, where 52.17 to 55.17 must stay empty.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VoiceActivityTest,
    ::testing::Values(SpeechLayout{"InSilence", 36, {{3, 10.1}, {16, 18.99}, {27, 32.3}}, false},
                      SpeechLayout{"UnderNoise", 36, {{3, 10.1}, {16, 18.99}, {27, 32.3}}, true},
                      // 38 s of speech with short pauses: more than one encoder pass.
                      SpeechLayout{"LongerThanTheEncoder",
                                   40,
                                   {{1, 8.1},
                                    {8.6, 11.59},
                                    {12.1, 17.4},
                                    {17.9, 23.95},
                                    {24.45, 27.74},
                                    {28.24, 35.34},
                                    {35.84, 38.83}},
                                   false},
                      // 98 s of speech with short pauses and one long one: the detector
                      // works in parts at once, and speech near where they meet is kept.
                      SpeechLayout{"InPartsAtOnce",
                                   99,
                                   {{1.0, 8.1},
                                    {8.6, 11.59},
                                    {12.09, 17.39},
                                    {17.89, 23.94},
                                    {24.44, 27.73},
                                    {28.23, 35.33},
                                    {35.83, 38.82},
                                    {39.32, 44.62},
                                    {45.12, 51.17},
                                    {56.17, 59.46},
                                    {59.96, 67.06},
                                    {67.56, 70.55},
                                    {71.05, 76.35},
                                    {76.85, 82.9},
                                    {83.4, 86.69},
                                    {87.19, 94.29},
                                    {94.79, 97.78}},
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kotovane
