/*
 * Checks the text that exportText makes of a Job in the four ExportKinds. The builders at the top
 * turn words, speaker turns and names into a Job; the tests hand it to exportText and compare the
 * result with literal strings, read it back through simdjson, or write it to a temporary folder
 * for ffmpeg and ffprobe to read. Rows are not given directly: they arise from the words and
 * turns, so the expected strings also fix how words are grouped into rows and how speakers are
 * numbered. The last exporter tests need ffmpeg and ffprobe on the PATH and a writable /tmp.
 */
#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptExporter.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kotovane {
namespace {

using TranscriptExporter::exportText;

// Leaving out the turns gives nullopt, a job whose speakers have not been worked out. The language
// is Japanese, so the words of a row are joined without spaces; tests that need spaces between
// words set en-US afterwards.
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
    // The word lies wholly inside the turn from 1.0 to 4.0. The turn's own speaker id is 42, yet
    // the exports show 1: displayed numbers are not the ids of the turns.
    return jobWith({{1.2, 3.45, "こんにちは"}}, true, std::vector<SpeakerTurn>{{1.0, 4.0, 42}});
}

// Three rows: speaker 1 (named), speaker 2 (unnamed), then no speaker.
Job conversationJob() {
    // Ids 8 and 3 become display speakers 1 and 2, so numbering goes by first appearance and not
    // by the size of the id. The second and third words, 0.1 s apart, share one row from 2.0 to
    // 4.0. The last word starts at 3725.5 s, long after the last turn ends at 4.5, and so has no
    // speaker; its time, 1 h 2 min 5.5 s, also brings hours into the output.
    Job job = jobWith({{0.5, 1.25, "おはよう。"},
                       {2.0, 3.0, "はい、"},
                       {3.1, 4.0, "どうも。"},
                       {3725.5, 3726.0, "最後"}},
                      true, std::vector<SpeakerTurn>{{0, 1.5, 8}, {1.9, 4.5, 3}});
    // Names are keyed by display number, not by the id in the turn: key 1 names the speaker whose
    // turn carries id 8.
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
    // Entry 2 takes its start from the first of its two words and its end from the second. The
    // empty line stands between entries and not after the last one.
    EXPECT_EQ(exportText(conversationJob(), ExportKind::srt),
              "1\n00:00:00,500 --> 00:00:01,250\n佐藤： おはよう。\n"
              "\n"
              "2\n00:00:02,000 --> 00:00:04,000\n話者2： はい、どうも。\n"
              "\n"
              "3\n01:02:05,500 --> 01:02:06,000\n話者未判定： 最後\n");
}

TEST(TranscriptExporter, TxtEntriesAreOneLineEach) {
    // A text row carries its start alone, cut to whole seconds: 0.5 s reads 00:00:00 and 3725.5 s
    // reads 01:02:05.
    EXPECT_EQ(exportText(conversationJob(), ExportKind::txt),
              "[00:00:00] 佐藤： おはよう。\n"
              "[00:00:02] 話者2： はい、どうも。\n"
              "[01:02:05] 話者未判定： 最後\n");
}

TEST(TranscriptExporter, JobWithoutSpeakersHasNoPrefixEvenWithTurns) {
    Job job = conversationJob();
    // The turns and names stay in the job, so this shows that the flag alone decides whether rows
    // get a prefix. The rows themselves stay the same three.
    job.wantsSpeakers = false;
    EXPECT_EQ(exportText(job, ExportKind::txt),
              "[00:00:00] おはよう。\n[00:00:02] はい、どうも。\n[01:02:05] 最後\n");
}

TEST(TranscriptExporter, UnfinishedDiarizationPrefixesEveryRowAsMissing) {
    // Speakers are wanted but turns is nullopt, so both rows get the label for an undecided
    // speaker. The words are as close together as the two that share a row in conversationJob;
    // here the first ends with a full stop, and two rows come out.
    const Job job = jobWith({{0, 1, "一。"}, {1.1, 2, "二"}}, true);
    EXPECT_EQ(exportText(job, ExportKind::txt),
              "[00:00:00] 話者未判定： 一。\n[00:00:01] 話者未判定： 二\n");
}

TEST(TranscriptExporter, JobWithoutRowsGivesASingleLineFeed) {
    for (const ExportKind kind : {ExportKind::srt, ExportKind::txt}) {
        EXPECT_EQ(exportText(jobWith({}), kind), "\n");
        // A word of nothing but an ASCII and an ideographic space makes no row, so asking for
        // speakers adds no lone prefix either.
        EXPECT_EQ(exportText(jobWith({{0, 1, " \u3000"}}, true), kind), "\n");
    }
    // WebVTT without cues still needs its signature line and the empty line that ends the header.
    EXPECT_EQ(exportText(jobWith({}), ExportKind::vtt), "WEBVTT\n\n");
}

TEST(TranscriptExporter, VttCuesCarryVoiceTagsAndEscapes) {
    Job job = conversationJob();
    // A name goes inside the voice tag, where a bare > would end the tag early; the expected text
    // has <, > and & as character references.
    job.names[2] = "<司会> & 進行";
    // This word has no speaker and starts 1 s after the third row's word ends, so it joins that
    // row: the cue's end moves from 3726 to 3728 s, 01:02:08.000. Its arrow must be escaped too,
    // because WebVTT forbids --> in cue text.
    job.words.push_back({3727, 3728, "a<b> & c --> d"});
    EXPECT_EQ(exportText(job, ExportKind::vtt),
              "WEBVTT\n"
              "\n"
              "1\n00:00:00.500 --> 00:00:01.250\n<v 佐藤>おはよう。\n"
              "\n"
              "2\n00:00:02.000 --> 00:00:04.000\n<v &lt;司会&gt; &amp; 進行>はい、どうも。\n"
              "\n"
              "3\n01:02:05.500 --> 01:02:08.000\n<v 話者未判定>最後a&lt;b&gt; &amp; c --&gt; d\n");
    // Without speakers the voice tag goes as a whole and the cue text starts right after the
    // timing line.
    job.wantsSpeakers = false;
    EXPECT_TRUE(exportText(job, ExportKind::vtt)
                    .starts_with("WEBVTT\n\n1\n00:00:00.500 --> 00:00:01.250\nおはよう。\n"));
}

// The JSON export read back by a JSON parser: rows, their speakers and their words.
TEST(TranscriptExporter, JsonHoldsRowsWithSpeakersAndWords) {
    Job job = conversationJob();
    job.source = "file:///home/a/%E4%BC%9A%E8%AD%B0.m4a";
    job.length = 3730;
    // The quotes must be escaped for the JSON to parse at all. The leading space is expected to be
    // gone both from the row's text and from the word's own entry.
    job.words[1].text = " \"はい\"、";
    const std::string text = exportText(job, ExportKind::json);
    EXPECT_EQ(text.back(), '\n');
    // The elements and string views read below point into memory the parser owns. The next parse
    // call overwrites it, so nothing taken from the first document may be used after that.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS) << text;
    EXPECT_EQ(std::string_view(root["source"]), job.source);
    EXPECT_EQ(std::string_view(root["language"]), "ja-JP");
    EXPECT_EQ(double(root["length"]), 3730.0);
    simdjson::dom::array rows = root["rows"];
    ASSERT_EQ(rows.size(), 3u);
    // What one JSON row must hold. An empty speaker stands for a JSON null, not for a member left
    // out.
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
        // Stays in range because the number of rows was asserted to be three above.
        const Expected& e = expected[k++];
        // Exact comparison of doubles works here: the expected times, such as 1.25 and 3725.5,
        // have exact binary forms.
        EXPECT_EQ(double(row["start"]), e.start);
        EXPECT_EQ(double(row["end"]), e.end);
        if (e.speaker) {
            EXPECT_EQ(std::int64_t(row["speaker"]), *e.speaker);
        } else {
            // While speakers are wanted, a row without one keeps the member with the value null,
            // so a reader can tell undecided from not asked for.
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
        // Here the member must be missing, which simdjson reports as NO_SUCH_FIELD; a null value
        // would give no error and fail this check.
        EXPECT_EQ(row["speaker"].error(), simdjson::NO_SUCH_FIELD);
    }
}

// One word's times and how they must read: srtTimes is the whole timing line, txtTime just the
// start between the brackets.
struct TimeCase {
    const char* name;
    double start;
    double end;
    const char* srtTimes;
    const char* txtTime;
};

class ExportTimes : public testing::TestWithParam<TimeCase> {};

// A single word x without speakers leaves the times as the one thing that varies between cases.
// SRT rounds to the nearest millisecond while TXT drops the fraction of a second, so the two may
// disagree on the second.
TEST_P(ExportTimes, RoundSrtAndTruncateTxt) {
    const TimeCase& c = GetParam();
    const Job job = jobWith({{c.start, c.end, "x"}});
    EXPECT_EQ(exportText(job, ExportKind::srt), std::string("1\n") + c.srtTimes + "\nx\n");
    EXPECT_EQ(exportText(job, ExportKind::txt), std::string("[") + c.txtTime + "] x\n");
}

// 1.9995 s is 1999.5 ms: SRT rounds it to 2.000 while TXT still says second 1. 2.5 and 4.5 ms must
// give 3 and 5; rounding halves to even would give 2 and 4. A start below zero is raised to zero,
// since neither format can show negative times. 360000 s is 100 hours, which widens the hour field
// instead of wrapping it.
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
        // Not even the one inside the recognised word itself, which becomes a space.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        // CR LF counts as one break: it leaves one space, not two.
        EXPECT_NE(text.find("改行 を含む"), std::string::npos) << text;
        EXPECT_EQ(text.back(), '\n');
        // Together with the check before it, this asks for exactly one line feed at the end, with
        // no empty line after the last entry.
        EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    }
}

// A real subtitle reader accepts the SRT file.
TEST(TranscriptExporter, FfmpegConvertsTheSrtToWebVtt) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kotovane-srt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // The destructor also runs when a failed ASSERT returns from the test early. It uses the
    // overload with an error code, because an exception leaving a destructor would end the whole
    // test program.
    struct RemoveDir {
        std::filesystem::path path;
        ~RemoveDir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{dir};

    {
        // The block closes the stream, and so flushes it, before ffmpeg opens the file.
        std::ofstream out(dir / "out.srt", std::ios::binary);
        out << exportText(conversationJob(), ExportKind::srt);
    }
    // -nostdin keeps ffmpeg from reading the terminal of the test run, and -loglevel error keeps
    // its output to what matters.
    const std::string command =
        "cd '" + dir.string() + "' && ffmpeg -nostdin -y -loglevel error -i out.srt out.vtt";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: the first macro rules out death by a
    // signal, and the second takes the code out.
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
    // English, so that the words are joined with spaces and make a cue long enough to be broken
    // into two lines.
    job.language = "en-US";
    // Each word lasts 0.3 s and the next begins 0.1 s after it ends, gaps small enough for all ten
    // to form one row.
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
    // The first line has 23 characters and CR LF adds two, so the second line must begin 25 bytes
    // after the first, in the same cue.
    EXPECT_EQ(srt.str().find("the smooth planks and glued\n"), first + 25) << srt.str();
}

// Recognised text and speaker names are outside input: whatever they hold, each cue
// stays one cue for a real subtitle reader, and a text row stays one line.
TEST(TranscriptExporter, LineBreaksAndControlCharactersForgeNoCues) {
    // The first word carries an empty line and a timing line, which pasted in unchanged would
    // start a second cue of ten hours. The second passes its length of 8, as a string built from
    // the literal alone would stop at the NUL. The last ends a second before it starts.
    Job job = jobWith({{1, 2, "one\n\n2\n00:00:00,000 --> 10:00:00,000\nforged"},
                       {3, 4, std::string("nul\0here", 8)},
                       {5, 6, "\r\n\x01\u2028"},  // nothing to show: no cue
                       {8, 7, "ends before it starts"}},
                      true, std::vector<SpeakerTurn>{{0, 2.5, 1}, {2.5, 9, 2}});
    job.language = "en-US";
    // The same attempt through the names, which are written before the text: a whole entry in one,
    // an opening voice tag with an empty line in the other.
    job.names = {{1, "Bob\n\n99\n00:00:00,000 --> 10:00:00,000"}, {2, "<v Eve\n\nAmp & Co"}};

    char pattern[] = "/tmp/kotovane-forged-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    struct RemoveDir {
        std::filesystem::path path;
        ~RemoveDir() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{dir};
    // The cues ffprobe reads from one of our files: "start,duration" a line. Three cues,
    // none of ten hours; the last, whose end was before its start, lasts no time.
    const auto cuesRead = [&](ExportKind kind, const char* name) {
        {
            std::ofstream out(dir / name, std::ios::binary);
            out << exportText(job, kind);
        }
        // ffprobe prints one packet per cue, with p=0 leaving out the section name at the start of
        // the line.
        const std::string command = "cd '" + dir.string() +
                                    "' && ffprobe -v error -show_entries packet=pts_time,"
                                    "duration_time -of csv=p=0 " +
                                    name + " > cues.csv";
        const int status = std::system(command.c_str());
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        std::ifstream in(dir / "cues.csv", std::ios::binary);
        std::string cues, line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            // A cue without duration reads as N/A; trailing fields are side data.
            std::stringstream fields(line);
            std::string start, duration;
            std::getline(fields, start, ',');
            std::getline(fields, duration, ',');
            // Putting the two fields together again, with N/A written as zero, lets both formats
            // be compared with one expected string.
            cues += start + "," + (duration == "N/A" ? "0.000000" : duration) + "\n";
        }
        return cues;
    };
    for (const auto& [kind, name] :
         {std::pair{ExportKind::srt, "ours.srt"}, std::pair{ExportKind::vtt, "ours.vtt"}}) {
        // The second cue lasts from 3 to 6 s: the word from 5 to 6 s shows nothing, yet its end
        // counts for the row.
        EXPECT_EQ(cuesRead(kind, name), "1.000000,1.000000\n3.000000,3.000000\n8.000000,0.000000\n")
            << name << ":\n"
            << exportText(job, kind);
    }
    const std::string vtt = exportText(job, ExportKind::vtt);
    // The two line feeds inside the name leave a single space, and the markup characters are
    // escaped, so the tag stays whole and on one line.
    EXPECT_NE(vtt.find("<v &lt;v Eve Amp &amp; Co>"), std::string::npos) << vtt;
    EXPECT_EQ(vtt.find('\0'), std::string::npos);
    EXPECT_EQ(vtt.find("\n\n", vtt.find("00:00:01")), vtt.find("\n\n2\n")) << vtt;

    // Text: one line per row that has words, nothing more.
    const std::string txt = exportText(job, ExportKind::txt);
    // Comparing with the builder's own rows, rather than a fixed number, keeps this true if the
    // grouping of words changes.
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'),
              static_cast<std::ptrdiff_t>(TranscriptBuilder::buildLines(job).size()))
        << txt;
    EXPECT_EQ(txt.find('\0'), std::string::npos);
    EXPECT_EQ(txt.find('\x01'), std::string::npos);
}

TEST(ExportKindTest, NamesAreTheFileExtensionsAndOnlyThoseParse) {
    const std::pair<ExportKind, std::string_view> named[] = {
        {ExportKind::srt, "srt"},
        {ExportKind::txt, "txt"},
        {ExportKind::vtt, "vtt"},
        {ExportKind::json, "json"},
    };
    // Both directions are checked, so a name written by one function is read back by the other as
    // the same kind.
    for (const auto& [kind, name] : named) {
        EXPECT_EQ(exportKindName(kind), name);
        EXPECT_EQ(parseExportKind(name), kind) << name;
    }
    // Parsing is exact: capitals, a leading space, a trailing dot and the format's longer name are
    // refused rather than corrected.
    for (std::string_view other : {"", "SRT", "docx", " srt", "srt.", "webvtt"}) {
        EXPECT_FALSE(parseExportKind(other)) << other;
    }
}

}  // namespace
}  // namespace kotovane
