#include "cli/Arguments.h"

#include <gtest/gtest.h>

#include "cli/ProgressLine.h"

namespace kotovane::cli {
namespace {

struct UsageCase {
    const char* name;
    std::vector<std::string> words;
};

class RejectedArguments : public testing::TestWithParam<UsageCase> {};

TEST_P(RejectedArguments, AreUsageErrors) {
    EXPECT_THROW(parseArguments(GetParam().words), UsageError);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedArguments,
    testing::Values(UsageCase{"unknownCommand", {"frobnicate"}},
                    UsageCase{"transcribeWithoutFiles", {"transcribe"}},
                    UsageCase{"badLanguage", {"transcribe", "--language", "fr-FR", "a.mp3"}},
                    UsageCase{"speakersZero", {"transcribe", "--speakers", "0", "a.mp3"}},
                    UsageCase{"speakersTooMany", {"transcribe", "--speakers=21", "a.mp3"}},
                    UsageCase{"unknownOption", {"list", "--verbose"}},
                    UsageCase{"jsonOutsideList", {"transcribe", "--json", "a.mp3"}},
                    UsageCase{"exportWithoutFormat", {"export", "ID"}},
                    UsageCase{"exportBadFormat", {"export", "ID", "--format", "docx"}},
                    UsageCase{"jobsDirWithoutValue", {"list", "--jobs-dir"}},
                    UsageCase{"renameSpeakerNotANumber", {"rename-speaker", "ID", "one", "Ann"}},
                    UsageCase{"renameSpeakerMissingName", {"rename-speaker", "ID", "1"}},
                    UsageCase{"resumeTwoIDs", {"resume", "A", "B"}},
                    UsageCase{"listWithArgument", {"list", "extra"}},
                    UsageCase{"unknownEngine", {"transcribe", "--engine", "vosk", "a.mp3"}},
                    UsageCase{
                        "modelForTheBuiltInEngine",
                        {"transcribe", "--engine", "pocketsphinx", "--model", "base", "a.mp3"}},
                    UsageCase{"engineOutsideTranscribe", {"resume", "ID", "--engine", "whisper"}},
                    UsageCase{"enginesWithArgument", {"engines", "whisper"}},
                    UsageCase{"modelsWithTooMuch", {"models", "download", "base", "small"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Arguments, TranscribeTakesOptionsAnywhereAndSeveralFiles) {
    auto a = parseArguments(
        {"transcribe", "a.mp3", "--language", "en-US", "--jobs-dir=/tmp/j", "b c.m4a"});
    EXPECT_EQ(a.command, Command::transcribe);
    EXPECT_EQ(a.positional, (std::vector<std::string>{"a.mp3", "b c.m4a"}));
    EXPECT_EQ(a.language, "en-US");
    EXPECT_EQ(a.jobsDirectory, std::filesystem::path("/tmp/j"));
    EXPECT_FALSE(a.speakers.has_value());
}

TEST(Arguments, EngineAndModelsCommands) {
    auto a = parseArguments({"transcribe", "--engine", "whisper", "--model=small", "a.mp3"});
    EXPECT_EQ(a.engine, Engine::whisper);
    EXPECT_EQ(a.model, "small");
    EXPECT_TRUE(parseArguments({"engines", "--json"}).json);
    auto m = parseArguments({"models", "import", "/tmp/ggml-base.bin"});
    EXPECT_EQ(m.command, Command::models);
    EXPECT_EQ(m.positional, (std::vector<std::string>{"import", "/tmp/ggml-base.bin"}));
    EXPECT_FALSE(m.ownModel);
    EXPECT_TRUE(parseArguments({"models", "import", "--own", "/tmp/mine.bin"}).ownModel);
    EXPECT_THROW(parseArguments({"transcribe", "--own", "a.mp3"}), UsageError);
    EXPECT_EQ(parseArguments({"models"}).command, Command::models);
}

TEST(Arguments, SpeakersValueIsOptional) {
    // A following file name is not taken as the count.
    EXPECT_EQ(parseArguments({"transcribe", "--speakers", "a.mp3"}).speakers, 0);
    EXPECT_EQ(parseArguments({"transcribe", "--speakers", "auto", "a.mp3"}).speakers, 0);
    auto counted = parseArguments({"transcribe", "--speakers", "3", "a.mp3"});
    EXPECT_EQ(counted.speakers, 3);
    EXPECT_EQ(counted.positional, std::vector<std::string>{"a.mp3"});
}

TEST(Arguments, DoubleDashEndsOptions) {
    auto a = parseArguments({"transcribe", "--", "--odd name.wav"});
    EXPECT_EQ(a.positional, std::vector<std::string>{"--odd name.wav"});
}

TEST(Arguments, HelpIsAcceptedBeforeOrAfterTheCommand) {
    EXPECT_TRUE(parseArguments({"--help"}).help);
    auto before = parseArguments({"--help", "export"});
    EXPECT_TRUE(before.help);
    EXPECT_EQ(before.command, Command::exportTranscript);
    // Help wins over missing arguments.
    auto after = parseArguments({"export", "--help"});
    EXPECT_TRUE(after.help);
    EXPECT_EQ(after.command, Command::exportTranscript);
}

TEST(ProgressLineText, ShowsPercentStatusElapsedAndEstimate) {
    Job job;
    job.length = 1200;
    job.checkpoint = 600;
    // Half saved, and 150 s more recognised in the windows in flight.
    std::string line = progressLine(job, 750, "00:10:00 〜 00:15:00 を文字起こし中", 65, 60.0);
    EXPECT_NE(line.find("[###############---------] 62% 00:10:00 〜 00:15:00 を文字起こし中"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("経過 00:01:05"), std::string::npos) << line;
    EXPECT_NE(line.find("残り約 00:01:00"), std::string::npos) << line;
    // Without a known rate there is no estimate.
    EXPECT_EQ(progressLine(job, 600, "x", 1, std::nullopt).find("残り"), std::string::npos);
}

// The terminal's phase text: the phase in words with the matching's share in whole
// percent, cut rather than rounded (99.9 % is not yet done).
TEST(ProgressLineText, PhaseTexts) {
    const struct {
        SpeakerPhase phase;
        const char* text;
    } cases[] = {
        {SpeakerPhase::preparing(), "話者分け用の音声を準備中"},
        {SpeakerPhase::matching(), "録音全体で話者を照合中"},
        {SpeakerPhase::matching(0), "録音全体で話者を照合中 0%"},
        {SpeakerPhase::matching(42.7), "録音全体で話者を照合中 42%"},
        {SpeakerPhase::matching(99.9), "録音全体で話者を照合中 99%"},
        {SpeakerPhase::finishing(), "話者の割り当てを確定中"},
    };
    for (const auto& c : cases) EXPECT_EQ(phaseText(c.phase), c.text);
}

}  // namespace
}  // namespace kotovane::cli
