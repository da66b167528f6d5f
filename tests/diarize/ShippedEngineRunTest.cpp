// A job with speakers through the real runner, which finds the shipped diarize.sh the
// way the application does and runs the engine through it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/AudioExtractor.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "speakers/DiarizationLocator.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

// Takes a two-voice recording through the whole job path and checks the speakers a reader of the
// transcript would see. The test builds the audio with command-line tools, looks up the script
// with any override removed from the environment, saves a job that asks for speakers and hands it
// to the runner. This receiver keeps the phases reported during the run, and the finished job is
// turned into transcript lines whose speaker numbers are collected.
class Reports final : public RunReceiver {
  public:
    void applyJob(const Job&, const RunStatus&) override {}
    void updateSpeakerPhase(const SpeakerPhase& phase) override { phases.push_back(phase); }
    std::vector<SpeakerPhase> phases;
};

TEST(ShippedEngineRun, ATwoVoiceJobGetsTwoDisplaySpeakers) {
    std::string pattern = (fs::temp_directory_path() / "kotovane-shipped-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the path may be taken from
    // the string only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directories(dir / "jobs");
    fs::create_directories(dir / "tmp");

    // Two clearly different voices taking turns, with short pauses between them: an
    // espeak-ng voice and the real "cards" speaker of Debian's speech-recognition test
    // data.
    const char* lines[] = {
        "Good morning, did you manage to read the report I sent yesterday?",
        "Great. What did you think about the section on the budget?",
        "That is fair. We can revise the estimates before Friday.",
    };
    std::string parts;
    for (int i = 0; i < 6; ++i) {
        const fs::path part = dir / ("part" + std::to_string(i) + ".wav");
        // Odd parts are clips and even parts are spoken sentences, both chosen by i / 2: part 4
        // speaks lines[2] and part 5 plays clip 003. The sentences go between plain single quotes,
        // so they must not contain one.
        const std::string source = i % 2
                                       ? "sox -q /usr/share/pocketsphinx/test/data/cards/00" +
                                             std::to_string(i / 2 + 1) + ".wav"
                                       : std::string("espeak-ng -v en-us -p 40 -s 165 --stdout '") +
                                             lines[i / 2] + "' | sox -q -t wav -";
        // Every part gets the same rate, channel count and sample size, which sox needs to join
        // them.
        const std::string say = source + " -r 16000 -c 1 -b 16 '" + part.string() + "' pad 0 0.4";
        ASSERT_EQ(std::system(say.c_str()), 0) << say;
        parts += " '" + part.string() + "'";
    }
    const fs::path source = dir / "conversation.m4a";
    // The encoding starts only if the join succeeded, so one status covers both steps. With
    // -nostdin ffmpeg leaves the test's own input alone.
    const std::string join = "sox" + parts + " '" + (dir / "all.wav").string() +
                             "' && ffmpeg -nostdin -loglevel error -y -i '" +
                             (dir / "all.wav").string() + "' '" + source.string() + "'";
    ASSERT_EQ(std::system(join.c_str()), 0);

    // The application's own lookup, without a user override.
    ::unsetenv(DiarizationLocator::environmentVariable);
    const auto script = DiarizationLocator::locateScript();
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->filename(), "diarize.sh");

    Job job = newJobFor(source, readSourceAttributes(source),
                        AudioExtractor::probeMedia(source).duration, "en-US");
    // Set before saving, so that the stored job and the one passed to the runner agree.
    job.wantsSpeakers = true;
    JobStore::saveJob(job, dir / "jobs");

    RunnerOptions options;
    // A directory of its own makes the emptiness check at the end meaningful, as nothing else
    // writes there.
    options.temporaryDirectory = dir / "tmp";
    const TranscriptionRunner runner(std::make_shared<SpeechEngine>(), options);
    // The test keeps its own reference, so the phases can still be read after the run.
    auto reports = std::make_shared<Reports>();
    const Job finished = runner.run(job, dir / "jobs", reports, {});

    ASSERT_TRUE(finished.turns.has_value());
    EXPECT_TRUE(finished.isFinished());
    ASSERT_FALSE(reports->phases.empty());
    EXPECT_EQ(reports->phases.back(), SpeakerPhase::finishing());

    std::set<std::int64_t> speakers;
    for (const TranscriptLine& line : TranscriptBuilder::buildLines(finished)) {
        if (line.speaker) speakers.insert(*line.speaker);
    }
    // Display numbers start at 1. Lines without a speaker are skipped, so the set fails if the
    // voices were merged into one or if a third number turned up.
    EXPECT_EQ(speakers, (std::set<std::int64_t>{1, 2}));
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kotovane
