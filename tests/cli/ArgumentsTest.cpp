/*
 * Checks how a list of command-line words becomes either parsed arguments or a UsageError, then
 * the help text and the progress texts shown in a terminal. The words go straight to
 * parseArguments without the program's name, and the recordings they mention are never created
 * here, so the parsing is tested on the text alone. Help comes from helpText over optionsOf, the
 * progress line and phase texts from plain values. The tests share no state and can run in any
 * order.
 */
#include "cli/Arguments.h"

#include <gtest/gtest.h>

#include "cli/ProgressLine.h"

namespace kotovane::cli {
namespace {

// One refused command line. The name becomes the last part of the test's name, so it must be
// unique in the table and hold only letters, digits or underscores, as GoogleTest requires.
struct UsageCase {
    const char* name;
    std::vector<std::string> words;
};

class RejectedArguments : public testing::TestWithParam<UsageCase> {};

// Only the exception's type is checked, so a row passes for any usage error. Give a new row a
// single fault, or it may pass for the wrong reason.
TEST_P(RejectedArguments, AreUsageErrors) {
    EXPECT_THROW(parseArguments(GetParam().words), UsageError);
}

// The speaker rows sit just outside the limits, 0 and 21, and between them use both ways to give a
// value, as the next word and after "=". The lambda at the end takes each test's name from its
// row.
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
    // The command word and the option's value "en-US" are left out, the files keep their order,
    // and a space inside a word doesn't split it.
    EXPECT_EQ(a.positional, (std::vector<std::string>{"a.mp3", "b c.m4a"}));
    EXPECT_EQ(a.language, "en-US");
    EXPECT_EQ(a.jobsDirectory, std::filesystem::path("/tmp/j"));
    // No --speakers at all is an empty optional, which differs from the 0 stored when the option
    // comes without a count.
    EXPECT_FALSE(a.speakers.has_value());
}

TEST(Arguments, EngineAndModelsCommands) {
    auto a = parseArguments({"transcribe", "--engine", "whisper", "--model=small", "a.mp3"});
    EXPECT_EQ(a.engine, (EngineChoice{Engine::whisper, "small"}));
    // A model alone is whisper's; no option, no choice (the language's default).
    EXPECT_EQ(parseArguments({"transcribe", "--model", "tiny", "a.mp3"}).engine,
              (EngineChoice{Engine::whisper, "tiny"}));
    // The engine is given without a model, so the model stays empty; naming one with this engine
    // is refused in the table above.
    EXPECT_EQ(parseArguments({"transcribe", "--engine", "pocketsphinx", "a.mp3"}).engine,
              (EngineChoice{Engine::pocketSphinx, std::nullopt}));
    EXPECT_FALSE(parseArguments({"transcribe", "a.mp3"}).engine);
    EXPECT_TRUE(parseArguments({"engines", "--json"}).json);
    // The action word of models is not a command of its own: it arrives as the first positional,
    // ahead of the path.
    auto m = parseArguments({"models", "import", "/tmp/ggml-base.bin"});
    EXPECT_EQ(m.command, Command::models);
    EXPECT_EQ(m.positional, (std::vector<std::string>{"import", "/tmp/ggml-base.bin"}));
    EXPECT_FALSE(m.ownModel);
    EXPECT_TRUE(parseArguments({"models", "import", "--own", "/tmp/mine.bin"}).ownModel);
    EXPECT_THROW(parseArguments({"transcribe", "--own", "a.mp3"}), UsageError);
    // The action may be left out, while one word too many, as in "models download base small", is
    // an error.
    EXPECT_EQ(parseArguments({"models"}).command, Command::models);
}

TEST(Arguments, SpeakersValueIsOptional) {
    // A following file name is not taken as the count.
    EXPECT_EQ(parseArguments({"transcribe", "--speakers", "a.mp3"}).speakers, 0);
    // "auto" and a missing count both give 0. A typed 0 is refused, so a stored 0 always means
    // that no number was given.
    EXPECT_EQ(parseArguments({"transcribe", "--speakers", "auto", "a.mp3"}).speakers, 0);
    auto counted = parseArguments({"transcribe", "--speakers", "3", "a.mp3"});
    EXPECT_EQ(counted.speakers, 3);
    EXPECT_EQ(counted.positional, std::vector<std::string>{"a.mp3"});
}

// The names shared across commands, with the older spellings scripts may still use.
TEST(Arguments, WindowsFormatAndOutputUnderTheirNamesAndTheOlderOnes) {
    // Both spellings must fill the same field, with the value as the next word and after "=".
    for (const char* name : {"--windows", "--workers"}) {
        EXPECT_EQ(parseArguments({"transcribe", name, "3", "a.mp3"}).windows, 3u) << name;
        EXPECT_EQ(parseArguments({"resume", "ID", std::string(name) + "=2"}).windows, 2u) << name;
    }
    for (const char* name : {"-o", "--output"}) {
        const auto a = parseArguments({"export", "ID", "--format", "vtt", name, "out.vtt"});
        EXPECT_EQ(a.output, std::filesystem::path("out.vtt")) << name;
        EXPECT_EQ(a.format, ExportKind::vtt);
    }
    // The option as typed names the error.
    try {
        parseArguments({"transcribe", "--workers", "0", "a.mp3"});
        ADD_FAILURE() << "--workers 0 accepted";
    } catch (const UsageError& error) {
        EXPECT_STREQ(error.what(), "--workers は 1 以上の数です: 0");
    }
    // Another command's option is refused as such, a word no command knows as unknown.
    const struct {
        std::vector<std::string> words;
        const char* message;
    } refused[] = {
        {{"list", "--recursive"}, "--recursive はこのコマンドでは使えません"},
        {{"export", "ID", "--format", "srt", "--out", "x"}, "--out はこのコマンドでは使えません"},
        {{"list", "--verbose=1"}, "不明なオプションです: --verbose=1"},
        {{"list", "--json=yes"}, "--json は値を取りません"},
    };
    // An unknown option is quoted as typed, value included ("--verbose=1"), while a known one is
    // named without its value ("--json").
    for (const auto& c : refused) {
        try {
            parseArguments(c.words);
            ADD_FAILURE() << c.message;
        } catch (const UsageError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The help is made from the tables: every option shown once, no older spelling or
// internal option shown, and every value's column lined up.
TEST(Arguments, HelpShowsEachCommandsOptions) {
    const std::string transcribe = helpText(optionsOf(Command::transcribe));
    EXPECT_NE(transcribe.find("[--windows N]"), std::string::npos) << transcribe;
    // The line breaks at both ends and the five spaces pin the whole line, so a change of the
    // column's width fails here too.
    EXPECT_NE(
        transcribe.find("\n  --windows N     同時に文字起こしする区間の数（既定: CPU コアの数）\n"),
        std::string::npos)
        << transcribe;
    EXPECT_EQ(transcribe.find("--workers"), std::string::npos);
    const std::string batch = helpText(optionsOf(Command::batch));
    // The space after "--out" matters: without it the search would also match "--output".
    for (const char* hidden : {"--workers", "--export", "--out ", "--manifest", "--task"})
        EXPECT_EQ(batch.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(helpText(optionsOf(Command::exportTranscript))
                  .find("使い方: kotovane export --format srt|vtt|txt|json [--output FILE]"),
              std::string::npos);
    const std::string program = helpText(optionsOf(Command::none));
    // The line break, indent and closing space make each listing match as a whole entry, not as
    // the start of a longer one. A command added to the table is checked without a change here.
    for (const CommandOptions& command : commands())
        EXPECT_NE(program.find("\n  " + std::string(command.listing) + " "), std::string::npos)
            << command.word;
}

TEST(Arguments, DoubleDashEndsOptions) {
    // The "--" itself is dropped, and the word after it is a file despite its dashes.
    auto a = parseArguments({"transcribe", "--", "--odd name.wav"});
    EXPECT_EQ(a.positional, std::vector<std::string>{"--odd name.wav"});
}

TEST(Arguments, HelpIsAcceptedBeforeOrAfterTheCommand) {
    EXPECT_TRUE(parseArguments({"--help"}).help);
    // Parsing goes on after --help, so the command is still known and its own help can be chosen.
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
    // The share comes from the 750 s passed in, not the checkpoint's 600: 750 / 1200 is 62.5 %,
    // cut to 62, and fills 15 of the bar's 24 cells.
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
    // A matching phase without a share shows no number, while a share of 0 shows "0%", so the two
    // must stay distinct.
    for (const auto& c : cases) EXPECT_EQ(phaseText(c.phase), c.text);
}

}  // namespace
}  // namespace kotovane::cli
