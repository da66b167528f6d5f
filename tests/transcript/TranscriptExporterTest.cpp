#include "transcript/TranscriptExporter.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kotovane {
namespace {

using TranscriptExporter::exportText;

Job jobWith(std::vector<Word> words, bool wantsSpeakers = false,
            std::optional<std::vector<SpeakerTurn>> turns = std::nullopt) {
    Job job;
    job.language = "ja-JP";
    job.words = std::move(words);
    job.wantsSpeakers = wantsSpeakers;
    job.turns = std::move(turns);
    return job;
}

// One row from 1.2 to 3.45 s of display speaker 1.
Job greetingJob() {
    return jobWith({{1.2, 3.45, "こんにちは"}}, true, std::vector<SpeakerTurn>{{1.0, 4.0, 42}});
}

// Three rows: speaker 1 (named), speaker 2 (unnamed), then no speaker.
Job conversationJob() {
    Job job = jobWith({{0.5, 1.25, "おはよう。"},
                       {2.0, 3.0, "はい、"},
                       {3.1, 4.0, "どうも。"},
                       {3725.5, 3726.0, "最後"}},
                      true, std::vector<SpeakerTurn>{{0, 1.5, 8}, {1.9, 4.5, 3}});
    job.names = {{1, "佐藤"}};
    return job;
}

TEST(TranscriptExporter, SrtOfOneRowWithSpeaker) {
    EXPECT_EQ(exportText(greetingJob(), ExportKind::srt),
              "1\n00:00:01,200 --> 00:00:03,450\n話者1： こんにちは\n");
}

TEST(TranscriptExporter, TxtOfOneRowWithSpeaker) {
    EXPECT_EQ(exportText(greetingJob(), ExportKind::txt), "[00:00:01] 話者1： こんにちは\n");
}

TEST(TranscriptExporter, SrtEntriesAreSeparatedByAnEmptyLine) {
    EXPECT_EQ(exportText(conversationJob(), ExportKind::srt),
              "1\n00:00:00,500 --> 00:00:01,250\n佐藤： おはよう。\n"
              "\n"
              "2\n00:00:02,000 --> 00:00:04,000\n話者2： はい、どうも。\n"
              "\n"
              "3\n01:02:05,500 --> 01:02:06,000\n話者未判定： 最後\n");
}

TEST(TranscriptExporter, TxtEntriesAreOneLineEach) {
    EXPECT_EQ(exportText(conversationJob(), ExportKind::txt),
              "[00:00:00] 佐藤： おはよう。\n"
              "[00:00:02] 話者2： はい、どうも。\n"
              "[01:02:05] 話者未判定： 最後\n");
}

TEST(TranscriptExporter, JobWithoutSpeakersHasNoPrefixEvenWithTurns) {
    Job job = conversationJob();
    job.wantsSpeakers = false;
    EXPECT_EQ(exportText(job, ExportKind::txt),
              "[00:00:00] おはよう。\n[00:00:02] はい、どうも。\n[01:02:05] 最後\n");
}

TEST(TranscriptExporter, UnfinishedDiarizationPrefixesEveryRowAsMissing) {
    const Job job = jobWith({{0, 1, "一。"}, {1.1, 2, "二"}}, true);
    EXPECT_EQ(exportText(job, ExportKind::txt),
              "[00:00:00] 話者未判定： 一。\n[00:00:01] 話者未判定： 二\n");
}

TEST(TranscriptExporter, JobWithoutRowsGivesASingleLineFeed) {
    for (const ExportKind kind : {ExportKind::srt, ExportKind::txt}) {
        EXPECT_EQ(exportText(jobWith({}), kind), "\n");
        EXPECT_EQ(exportText(jobWith({{0, 1, " \u3000"}}, true), kind), "\n");
    }
    EXPECT_EQ(exportText(jobWith({}), ExportKind::vtt), "WEBVTT\n\n");
}

TEST(TranscriptExporter, VttCuesCarryVoiceTagsAndEscapes) {
    Job job = conversationJob();
    job.names[2] = "<司会> & 進行";
    job.words.push_back({3727, 3728, "a<b> & c --> d"});
    EXPECT_EQ(exportText(job, ExportKind::vtt),
              "WEBVTT\n"
              "\n"
              "1\n00:00:00.500 --> 00:00:01.250\n<v 佐藤>おはよう。\n"
              "\n"
              "2\n00:00:02.000 --> 00:00:04.000\n<v &lt;司会&gt; &amp; 進行>はい、どうも。\n"
              "\n"
              "3\n01:02:05.500 --> 01:02:08.000\n<v 話者未判定>最後a&lt;b&gt; &amp; c --&gt; d\n");
    job.wantsSpeakers = false;
    EXPECT_TRUE(exportText(job, ExportKind::vtt)
                    .starts_with("WEBVTT\n\n1\n00:00:00.500 --> 00:00:01.250\nおはよう。\n"));
}

// The JSON export read back by a JSON parser: rows, their speakers and their words.
TEST(TranscriptExporter, JsonHoldsRowsWithSpeakersAndWords) {
    Job job = conversationJob();
    job.source = "file:///home/a/%E4%BC%9A%E8%AD%B0.m4a";
    job.length = 3730;
    job.words[1].text = " \"はい\"、";
    const std::string text = exportText(job, ExportKind::json);
    EXPECT_EQ(text.back(), '\n');
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS) << text;
    EXPECT_EQ(std::string_view(root["source"]), job.source);
    EXPECT_EQ(std::string_view(root["language"]), "ja-JP");
    EXPECT_EQ(double(root["length"]), 3730.0);
    simdjson::dom::array rows = root["rows"];
    ASSERT_EQ(rows.size(), 3u);
    struct Expected {
        double start, end;
        std::optional<std::int64_t> speaker;
        const char* label;
        const char* text;
        std::vector<std::string> words;
    };
    const std::vector<Expected> expected = {
        {0.5, 1.25, 1, "佐藤", "おはよう。", {"おはよう。"}},
        {2.0, 4.0, 2, "話者2", "\"はい\"、どうも。", {"\"はい\"、", "どうも。"}},
        {3725.5, 3726.0, std::nullopt, "話者未判定", "最後", {"最後"}},
    };
    std::size_t k = 0;
    for (simdjson::dom::element row : rows) {
        const Expected& e = expected[k++];
        EXPECT_EQ(double(row["start"]), e.start);
        EXPECT_EQ(double(row["end"]), e.end);
        if (e.speaker) {
            EXPECT_EQ(std::int64_t(row["speaker"]), *e.speaker);
        } else {
            EXPECT_TRUE(row["speaker"].is_null());
        }
        EXPECT_EQ(std::string_view(row["label"]), e.label);
        EXPECT_EQ(std::string_view(row["text"]), e.text);
        std::vector<std::string> words;
        for (simdjson::dom::element word : simdjson::dom::array(row["words"])) {
            words.emplace_back(std::string_view(word["text"]));
            EXPECT_LE(double(word["start"]), double(word["end"]));
        }
        EXPECT_EQ(words, e.words);
    }
    // Without speakers the rows have no speaker members.
    job.wantsSpeakers = false;
    ASSERT_EQ(parser.parse(exportText(job, ExportKind::json)).get(root), simdjson::SUCCESS);
    for (simdjson::dom::element row : simdjson::dom::array(root["rows"])) {
        EXPECT_EQ(row["speaker"].error(), simdjson::NO_SUCH_FIELD);
    }
}

struct TimeCase {
    const char* name;
    double start;
    double end;
    const char* srtTimes;
    const char* txtTime;
};

class ExportTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(ExportTimes, RoundSrtAndTruncateTxt) {
    const TimeCase& c = GetParam();
    const Job job = jobWith({{c.start, c.end, "x"}});
    EXPECT_EQ(exportText(job, ExportKind::srt), std::string("1\n") + c.srtTimes + "\nx\n");
    EXPECT_EQ(exportText(job, ExportKind::txt), std::string("[") + c.txtTime + "] x\n");
}

INSTANTIATE_TEST_SUITE_P(
    TranscriptExporter, ExportTimes,
    testing::Values(TimeCase{"RoundsUpToTheNextSecond", 1.9995, 2.5,
                             "00:00:02,000 --> 00:00:02,500", "00:00:01"},
                    TimeCase{"HalfMillisecondsRoundAwayFromZero", 0.0025, 0.0045,
                             "00:00:00,003 --> 00:00:00,005", "00:00:00"},
                    TimeCase{"BelowHalfRoundsDown", 0.0014, 59.9994,
                             "00:00:00,001 --> 00:00:59,999", "00:00:00"},
                    TimeCase{"NegativeStartIsZero", -0.2, 0.5, "00:00:00,000 --> 00:00:00,500",
                             "00:00:00"},
                    TimeCase{"HundredHoursHaveThreeDigits", 360000.25, 360001,
                             "100:00:00,250 --> 100:00:01,000", "100:00:00"}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(TranscriptExporter, UsesLineFeedsOnly) {
    Job job = conversationJob();
    job.words.push_back({3727, 3728, "改行\r\nを含む"});
    for (const ExportKind kind : {ExportKind::srt, ExportKind::txt, ExportKind::vtt}) {
        const std::string text = exportText(job, kind);
        // The only CR is the one inside the recognised word itself.
        EXPECT_EQ(text.find('\r'), text.find("改行") + std::string("改行").size());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    }
}

// A real subtitle reader accepts the SRT file.
TEST(TranscriptExporter, FfmpegConvertsTheSrtToWebVtt) {
    char pattern[] = "/tmp/kotovane-srt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    struct RemoveDir {
        std::filesystem::path path;
        ~RemoveDir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{dir};

    {
        std::ofstream out(dir / "out.srt", std::ios::binary);
        out << exportText(conversationJob(), ExportKind::srt);
    }
    const std::string command =
        "cd '" + dir.string() + "' && ffmpeg -nostdin -y -loglevel error -i out.srt out.vtt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    std::ifstream in(dir / "out.vtt", std::ios::binary);
    std::stringstream vtt;
    vtt << in.rdbuf();
    EXPECT_NE(vtt.str().find("WEBVTT"), std::string::npos);
    // WebVTT leaves out zero hours.
    EXPECT_NE(vtt.str().find("00:02.000 --> 00:04.000"), std::string::npos);
    EXPECT_NE(vtt.str().find("01:02:05.500 --> 01:02:06.000"), std::string::npos);
    EXPECT_NE(vtt.str().find("話者2： はい、どうも。"), std::string::npos);

    // And it reads our WebVTT, cues of two lines included.
    Job job = conversationJob();
    job.language = "en-US";
    double t = 3740;
    for (const char* word :
         {"the", "birch", "canoe", "slid", "on", "the", "smooth", "planks", "and", "glued"}) {
        job.words.push_back({t, t + 0.3, word});
        t += 0.4;
    }
    {
        std::ofstream out(dir / "ours.vtt", std::ios::binary);
        out << exportText(job, ExportKind::vtt);
    }
    const std::string back =
        "cd '" + dir.string() + "' && ffmpeg -nostdin -y -loglevel error -i ours.vtt back.srt";
    const int backStatus = std::system(back.c_str());
    ASSERT_TRUE(WIFEXITED(backStatus) && WEXITSTATUS(backStatus) == 0) << back;
    std::ifstream srtIn(dir / "back.srt", std::ios::binary);
    std::stringstream srt;
    srt << srtIn.rdbuf();
    EXPECT_NE(srt.str().find("00:00:02,000 --> 00:00:04,000"), std::string::npos) << srt.str();
    EXPECT_NE(srt.str().find("はい、どうも。"), std::string::npos) << srt.str();
    // Two lines of one cue (ffmpeg ends the inner line with CR LF).
    const auto first = srt.str().find("the birch canoe slid on\r\n");
    ASSERT_NE(first, std::string::npos) << srt.str();
    EXPECT_EQ(srt.str().find("the smooth planks and glued\n"), first + 25) << srt.str();
}

TEST(ExportKindTest, NamesAreTheFileExtensionsAndOnlyThoseParse) {
    const std::pair<ExportKind, std::string_view> named[] = {
        {ExportKind::srt, "srt"},
        {ExportKind::txt, "txt"},
        {ExportKind::vtt, "vtt"},
        {ExportKind::json, "json"},
    };
    for (const auto& [kind, name] : named) {
        EXPECT_EQ(exportKindName(kind), name);
        EXPECT_EQ(parseExportKind(name), kind) << name;
    }
    for (std::string_view other : {"", "SRT", "docx", " srt", "srt.", "webvtt"}) {
        EXPECT_FALSE(parseExportKind(other)) << other;
    }
}

}  // namespace
}  // namespace kotovane
