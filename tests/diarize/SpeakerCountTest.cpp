// The engine's own decisions on synthetic material whose truth is known: how many
// speakers it finds in frame features drawn per speaker, and that its turns cover the
// speech and nothing else.
#include <gtest/gtest.h>

#include "diarize/Diarizer.h"
#include "diarize/SpeakerSpace.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using kotovane::diarize::diarizeFeatures;
using kotovane::diarize::diarizeFile;
using kotovane::diarize::Features;
using kotovane::diarize::kCepstra;
using kotovane::diarize::kFrameSeconds;
using kotovane::diarize::kSpeechBands;
using kotovane::diarize::SpeakerSpace;
using kotovane::diarize::Turn;

struct Voice {
    float offset;    // shift of the cepstral mean in units of the frame spread
    int dimensions;  // how many cepstra carry the shift
    double weight;   // share of the turns
    // Log pitch of the voiced frames (every other frame) and its spread; 0: unvoiced.
    float pitch = 0.0f, pitchSpread = 0.0f;
};

// Turns of 2-6 s separated by 0.3-1.2 s of quiet, each from one voice picked by weight;
// every voice's frames are drawn around its own mean with a spread of one (and, for a
// voice with a pitch, every other frame voiced around its own pitch). Returns the
// features and the voice of each frame (-1 in pauses).
std::pair<Features, std::vector<int>> conversation(const std::vector<Voice>& voices, double minutes,
                                                   unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<double> turnSeconds(2.0, 6.0), pauseSeconds(0.3, 1.2);
    std::vector<double> weights;
    for (const auto& v : voices) weights.push_back(v.weight);
    std::discrete_distribution<int> pickVoice(weights.begin(), weights.end());
    // Fixed random directions, so that voices differ in a few cepstra each.
    std::vector<Eigen::VectorXf> means;
    for (std::size_t v = 0; v < voices.size(); ++v) {
        Eigen::VectorXf m = Eigen::VectorXf::Zero(kCepstra);
        for (int d = 0; d < voices[v].dimensions; ++d)
            m[int((v * 3 + std::size_t(d)) % kCepstra)] = voices[v].offset * (d % 2 ? -1.0f : 1.0f);
        means.push_back(m);
    }
    const auto total = std::int64_t(minutes * 60 / kFrameSeconds);
    std::vector<int> who(std::size_t(total), -1);
    for (std::int64_t t = 20; t < total;) {
        const int v = pickVoice(rng);
        const auto len = std::int64_t(turnSeconds(rng) / kFrameSeconds);
        for (std::int64_t i = t; i < std::min(total, t + len); ++i) who[std::size_t(i)] = v;
        t += len + std::int64_t(pauseSeconds(rng) / kFrameSeconds);
    }
    Features f;
    f.cepstra.resize(kCepstra, total);
    f.energyDb.resize(std::size_t(total));
    f.logPitch.assign(std::size_t(total), 0.0f);
    f.bandDb.resize(kSpeechBands, total);
    f.seconds = double(total) * kFrameSeconds;
    for (std::int64_t t = 0; t < total; ++t) {
        const int v = who[std::size_t(t)];
        for (int d = 0; d < kCepstra; ++d)
            f.cepstra(d, t) = (v >= 0 ? means[std::size_t(v)][d] : 0.0f) + noise(rng);
        f.energyDb[std::size_t(t)] = v >= 0 ? -20.0f + noise(rng) : -60.0f + noise(rng);
        for (int b = 0; b < kSpeechBands; ++b)
            f.bandDb(b, t) = f.energyDb[std::size_t(t)] - 9.0f + noise(rng);
        if (v >= 0 && voices[std::size_t(v)].pitch > 0 && t % 2 == 0)
            f.logPitch[std::size_t(t)] =
                voices[std::size_t(v)].pitch + voices[std::size_t(v)].pitchSpread * noise(rng);
    }
    return {std::move(f), who};
}

int speakersIn(const std::vector<Turn>& turns) {
    std::map<int, double> time;
    for (const auto& t : turns) time[t.speaker] += t.end - t.start;
    return int(time.size());
}

TEST(SpeakerCount, FollowsTheVoicesInTheFrames) {
    struct Case {
        const char* name;
        std::vector<Voice> voices;
        double minutes;
        int speakers;
    };
    const Case cases[] = {
        {"one voice", {{0.0f, 0, 1.0}}, 3, 1},
        {"one voice, long", {{0.0f, 0, 1.0}}, 12, 1},
        {"two well separated", {{1.5f, 4, 1.0}, {-1.5f, 4, 1.0}}, 4, 2},
        {"two close", {{0.4f, 3, 1.0}, {-0.4f, 3, 1.0}}, 4, 2},
        {"two, one at a tenth of the time", {{1.0f, 4, 0.9}, {-1.0f, 4, 0.1}}, 8, 2},
        // A reader whose pitch sits a little higher in some passages than in others:
        // the two pitches lie further apart than two voices' usually do, but within the
        // spread of either, so they are one speaker.
        {"one voice at two pitches",
         {{0.0f, 0, 1.0, 4.55f, 0.2f}, {0.0f, 0, 1.0, 4.8f, 0.2f}},
         4,
         1},
        // Two voices that differ clearly in pitch as well.
        {"two voices, a fifth apart in pitch",
         {{0.6f, 3, 1.0, 4.6f, 0.05f}, {-0.6f, 3, 1.0, 5.0f, 0.05f}},
         4,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [features, who] = conversation(c.voices, c.minutes, 7);
        const auto turns = diarizeFeatures(std::move(features), 0, nullptr);
        EXPECT_EQ(speakersIn(turns), c.speakers);
    }
}

// Known to fail: with voices this close the merge threshold leaves two speakers and the
// count is not sought above it.
TEST(SpeakerCount, DISABLED_ManyCloseVoices) {
    const std::vector<Voice> four = {
        {1.0f, 3, 1.0}, {1.0f, 3, 1.0}, {1.0f, 3, 1.0}, {1.0f, 3, 1.0}};
    const std::vector<Voice> five = {
        {1.0f, 3, 0.35}, {1.0f, 3, 0.25}, {1.0f, 3, 0.2}, {1.0f, 3, 0.12}, {1.0f, 3, 0.08}};
    for (const auto& [voices, minutes] : {std::pair{four, 8.0}, std::pair{five, 12.0}}) {
        auto [features, who] = conversation(voices, minutes, 7);
        EXPECT_EQ(speakersIn(diarizeFeatures(std::move(features), 0, nullptr)), int(voices.size()));
    }
}

// The two real readers of Debian's speech-recognition test data (neither among the
// readers the speaker space learned from) with the shipped speaker space: the clips of
// the readers given (0: the LibriVox reader, 1: the cards speaker), five of each, in
// turn, each clip at its own level and microphone colour when vary is set, must give
// one speaker per reader and every clip to its reader's speaker.
void checkRealReaders(const std::vector<int>& readers, bool vary) {
    namespace fs = std::filesystem;
    const fs::path data = "/usr/share/pocketsphinx/test/data";
    const std::vector<std::string> librivox = {
        "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
        "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
        "librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
        "librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
        "librivox/sense_and_sensibility_01_austen_64kb-0930.wav"};
    const std::vector<std::string> cards = {"cards/001.wav", "cards/002.wav", "cards/003.wav",
                                            "cards/004.wav", "cards/005.wav"};
    for (const auto& c : cards)
        if (!fs::exists(data / c)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < 5; ++i)
        for (int reader : readers) order.push_back({reader, i});
    const SpeakerSpace space = SpeakerSpace::load(std::string(KOTOVANE_BUILD_DIR) +
                                                  "/share/kotovane/Diarization/speakers.space");
    const fs::path dir =
        fs::temp_directory_path() / ("kotovane-count-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Level (dB), bass and treble (dB) of each clip in turn.
    const double changes[][3] = {{0, 0, 0}, {-9, 5, -4}, {7, -6, 3}, {-4, -3, 6}, {9, 4, -6}};
    struct Clip {
        double start, end;
        int reader;
    };
    // Writes the clips (reader, index) one after another with pauses of 0.7 s and returns
    // their spans.
    auto make = [&](const fs::path& wav, const std::vector<std::pair<int, int>>& order, bool vary) {
        std::vector<Clip> clips;
        std::string cmd = "sox -q";
        double at = 0;
        int k = 0;
        for (auto [reader, i] : order) {
            const fs::path clip =
                data / (reader == 0 ? librivox[std::size_t(i)] : cards[std::size_t(i)]);
            const fs::path coloured = dir / ("clip" + std::to_string(k) + ".wav");
            const auto& c = changes[vary ? k % 5 : 0];
            const std::string colour = "sox -q '" + clip.string() + "' -r 16000 -c 1 -b 16 '" +
                                       coloured.string() + "' gain " + std::to_string(c[0]) +
                                       " bass " + std::to_string(c[1]) + " treble " +
                                       std::to_string(c[2]) + " pad 0 0.7";
            EXPECT_EQ(std::system(colour.c_str()), 0) << colour;
            const double seconds = double(fs::file_size(clip) - 44) / 32000.0;
            cmd += " '" + coloured.string() + "'";
            clips.push_back({at, at + seconds, reader});
            at += seconds + 0.7;
            ++k;
        }
        cmd += " '" + wav.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return clips;
    };
    {
        const fs::path wav = dir / "readers.wav";
        const std::vector<Clip> clips = make(wav, order, vary);
        const auto turns = diarizeFile(wav.string(), 0, nullptr, &space);
        EXPECT_EQ(speakersIn(turns), int(readers.size()));
        // The speaker holding most of each clip's time.
        std::map<int, std::map<int, int>> votes;  // reader -> speaker -> clips
        for (const auto& clip : clips) {
            std::map<int, double> time;
            for (const auto& t : turns)
                time[t.speaker] +=
                    std::max(0.0, std::min(t.end, clip.end) - std::max(t.start, clip.start));
            int best = -1;
            for (auto [speaker, seconds] : time)
                if (best < 0 || seconds > time[best]) best = speaker;
            ++votes[clip.reader][best];
        }
        for (const auto& [reader, speakers] : votes)
            EXPECT_EQ(speakers.size(), 1u)
                << "reader " << reader << "'s clips went to several speakers";
        if (votes.size() == 2) {
            EXPECT_NE(votes[0].begin()->first, votes[1].begin()->first);
        }
    }
    fs::remove_all(dir);
}

TEST(SpeakerCount, OneRealVoiceUnderLevelAndColourChangesIsOne) {
    checkRealReaders({1}, true);
}

// Known to fail: the speaker space takes the LibriVox reader's last two clips (0920,
// 0930) for a second voice, alone or beside the cards speaker, with or without level
// and colour changes; the likelihood ratio between the two groups of clips is below -30
// where the shipped stopping ratio is -5.5. The material it learned from has one utterance per
// reader, so how much a reader varies between passages of a chapter is not in it.
TEST(SpeakerCount, DISABLED_TheLibriVoxReaderIsOneVoice) {
    checkRealReaders({0}, true);
    checkRealReaders({0, 1}, false);
}

// The turns claim the speech and not the pauses between the turns of the voices, nor the
// quiet before and after: words in those pauses are given a speaker by the transcript's
// word rule, not by turns that reach over silence.
TEST(SpeakerTurns, CoverTheSpeechOnly) {
    for (const int voices : {1, 2}) {
        SCOPED_TRACE(voices);
        std::vector<Voice> v = {{1.5f, 4, 1.0}};
        if (voices == 2) v.push_back({-1.5f, 4, 1.0});
        auto [features, who] = conversation(v, 4, 11);
        const auto turns = diarizeFeatures(std::move(features), 0, nullptr);
        double speech = 0, claimedSpeech = 0, claimedQuiet = 0;
        for (const int w : who) speech += w >= 0 ? kFrameSeconds : 0.0;
        for (const auto& t : turns) {
            for (auto f = std::size_t(t.start / kFrameSeconds);
                 f < who.size() && double(f) * kFrameSeconds < t.end; ++f) {
                const double from = std::max(t.start, double(f) * kFrameSeconds);
                const double to = std::min(t.end, double(f + 1) * kFrameSeconds);
                (who[f] >= 0 ? claimedSpeech : claimedQuiet) += std::max(0.0, to - from);
            }
        }
        EXPECT_LT(claimedQuiet, 0.02 * speech);
        EXPECT_GT(claimedSpeech, 0.97 * speech);
    }
}

}  // namespace
