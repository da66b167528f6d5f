/*
 * Checks the JSON form of a Job in both directions, and the reading of bare arrays of speaker
 * turns. The first half builds Job values in memory, encodes them, compares the bytes and decodes
 * them again. The second half starts from hand-made JSON text, where one member at a time is
 * swapped or dropped, and asks whether it decodes. A refusal to read shows as an empty optional,
 * whereas a value that cannot be written makes encodeJob throw. The last test lowers the
 * address-space limit in child processes, to see that a parse that failed for want of memory does
 * not spoil the next one on the same thread.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "core/Errors.h"
#include "store/JobJson.h"

namespace kotovane {
namespace {

// The parse result is dereferenced unchecked, so the literal has to stay a well-formed UUID. Its
// letters are upper case because other tests search the encoded bytes for exactly this spelling.
Uuid testId() {
    return *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
}

// Sets no optional member, which the test of absent members relies on. The source holds slashes
// and a percent escape, so that slash escaping shows in the output, and 10.25 is exact in binary.
Job minimalJob() {
    Job job;
    job.id = testId();
    job.source = "file:///tmp/a%20b.mp3";
    job.length = 10.25;
    job.language = "ja-JP";
    job.created = 0;
    return job;
}

// Adds the optional members except engine, model and the last run's outcome. The golden string
// spells out this job, so a change to any value here has to be made there too.
Job fullJob() {
    Job job = minimalJob();
    job.sourceSize = 1234;
    job.sourceModified = 1.5;
    job.wantsSpeakers = true;
    job.speakerCount = 2;
    job.words = {{0.5, 1, "a/b"}};
    job.turns = std::vector<SpeakerTurn>{{0, 1, 1}};
    job.names = {{1, "山田"}};
    return job;
}

// A failed decode is recorded without stopping, since a fatal assertion cannot be used in a
// function that returns a value. The empty Job returned then makes the caller's comparison fail
// instead of dereferencing an empty optional.
Job roundTrip(const Job& job) {
    std::optional<Job> back = decodeJob(encodeJob(job));
    EXPECT_TRUE(back);
    return back.value_or(Job{});
}

TEST(JobJson, GoldenBytesOfASmallJob) {
    // Fixes member order and spelling together: slashes are escaped, Japanese text stays as raw
    // UTF-8, the double 1 is written without a fraction, and the integer key of names becomes the
    // string "1". The checkpoint of 0 comes from Job's own default, as fullJob does not set it.
    EXPECT_EQ(
        encodeJob(fullJob()),
        R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","source":"file:\/\/\/tmp\/a%20b.mp3",)"
        R"("sourceSize":1234,"sourceModified":1.5,"length":10.25,"language":"ja-JP",)"
        R"("wantsSpeakers":true,"created":0,"speakerCount":2,"checkpoint":0,)"
        R"("words":[{"start":0.5,"end":1,"text":"a\/b"}],)"
        R"("turns":[{"start":0,"end":1,"speaker":1}],"names":{"1":"山田"}})");
}

TEST(JobJson, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    Job job = minimalJob();
    std::string bytes = encodeJob(job);
    // These are plain substring searches over the whole text, so no value in minimalJob may
    // contain one of the words. Looking for "null" as well shows that absence is written by
    // omission and not as a null value.
    for (const char* key :
         {"sourceSize", "sourceModified", "speakerCount", "turns", "engine", "model", "null"}) {
        EXPECT_EQ(bytes.find(key), std::string::npos) << key;
    }
    // Empty containers are still written, because the reader refuses a job without words or names.
    EXPECT_NE(bytes.find(R"("words":[])"), std::string::npos);
    EXPECT_NE(bytes.find(R"("names":{})"), std::string::npos);
    EXPECT_EQ(roundTrip(job), job);
}

TEST(JobJson, EveryFieldRoundTrips) {
    Job job = fullJob();
    // The largest 64-bit integer has no exact double: passing through one would turn
    // 9223372036854775807 into 9223372036854775808. Equality after the round trip therefore needs
    // integers to be kept as integers all the way.
    job.sourceSize = std::numeric_limits<std::int64_t>::max();
    job.sourceModified = 788918400.123456789;
    job.length = 129599.99999999999;
    job.checkpoint = 0.1 + 0.2;
    job.speakerCount = -1;
    job.engine = Engine::whisper;
    job.model = "large-v3-turbo";
    job.turns = std::vector<SpeakerTurn>{{0, 1e-300, std::numeric_limits<std::int64_t>::min()},
                                         {1e300, 2.5e15, 3}};
    // The texts cover multi-byte characters, characters that JSON must escape, and an empty text.
    // The NUL is appended as a char because a string built from a plain literal would end at it.
    job.words = {
        {1, 2, "こんにちは、世界。"},
        {2, 3, "emoji 😀 and \"quotes\" \\ back"},
        {3, 4, std::string("controls \x01\x1f\b\f\n\r\t and NUL ") + '\0' + " end"},
        {4, 5, "a/b//c</script>"},
        {5, 6, ""},
        {-0.0, 123456789012345678901.0, "huge"},
    };
    job.names = {{-3, "マイナス"},
                 {0, "zero"},
                 {2, "佐藤 花子"},
                 {std::numeric_limits<std::int64_t>::max(), "/\\"}};
    Job back = roundTrip(job);
    EXPECT_EQ(back, job);
    // Equality treats -0.0 and 0.0 as the same, so the comparison of whole jobs cannot notice a
    // lost sign. Index 5 is the word that starts at -0.0.
    EXPECT_TRUE(std::signbit(back.words[5].start));
}

TEST(JobJson, CorrectionsOfWordsAreOptionalMembersThatRoundTrip) {
    Job job = minimalJob();
    Word corrected{0.5, 1, "直した"};
    corrected.speaker = 2;
    corrected.row = 7;
    job.words = {{0, 0.5, "元"}, corrected};
    const std::string bytes = encodeJob(job);
    // The first word's object closes right after its text, which shows that an unset speaker or
    // row leaves no trace, while the second word has both after its text in this order.
    EXPECT_NE(bytes.find(R"({"start":0,"end":0.5,"text":"元"},)"
                         R"({"start":0.5,"end":1,"text":"直した","speaker":2,"row":7})"),
              std::string::npos)
        << bytes;
    EXPECT_EQ(roundTrip(job), job);
    // Not integers: not a job file.
    std::string broken = bytes;
    // The searched text is exactly 7 characters long, and only the corrected word has a row. The
    // swap turns the integer 7 into the string "7" and leaves the JSON itself well formed.
    broken.replace(broken.find("\"row\":7"), 7, "\"row\":\"7\"");
    EXPECT_FALSE(decodeJob(broken));
}

// Gives the number of letters in the outcome's written word, so that the test below can cut out
// exactly that word: 9 for completed and cancelled, 6 for failed.
std::size_t outcomeLength(RunOutcome outcome) {
    return outcome == RunOutcome::completed ? 9 : outcome == RunOutcome::cancelled ? 9 : 6;
}

TEST(JobJson, TheLastRunsEndIsAnOptionalMemberThatRoundTrips) {
    struct Case {
        RunOutcome outcome;
        std::optional<std::string> error;
        const char* member;
    };
    // The expected text for the failed run spans two members, so it also fixes that lastError
    // directly follows lastOutcome.
    for (const Case& c :
         {Case{RunOutcome::completed, {}, R"("lastOutcome":"completed")"},
          Case{RunOutcome::cancelled, {}, R"("lastOutcome":"cancelled")"},
          Case{RunOutcome::failed, "ディスクがいっぱいです。",
               R"("lastOutcome":"failed","lastError":"ディスクがいっぱいです。")"}}) {
        Job job = minimalJob();
        job.lastOutcome = c.outcome;
        job.lastError = c.error;
        const std::string bytes = encodeJob(job);
        EXPECT_NE(bytes.find(c.member), std::string::npos) << bytes;
        EXPECT_EQ(roundTrip(job), job) << c.member;
        // A word of a newer writer reads as no outcome; the rest of the job stays.
        std::string newer = bytes;
        // The offset 15 skips "lastOutcome" with its quotes (13), the colon and the opening quote,
        // and so lands on the first letter of the word. For completed, 9 letters are replaced and
        // the closing quote stays in place.
        newer.replace(newer.find(c.member) + 15, outcomeLength(c.outcome), "paused");
        const auto decoded = decodeJob(newer);
        ASSERT_TRUE(decoded) << newer;
        EXPECT_FALSE(decoded->lastOutcome);
        EXPECT_EQ(decoded->checkpoint, job.checkpoint);
    }
}

// An engine this build does not have (another build's) reads as that name and is
// written back as it was; the engines it has read as themselves.
TEST(JobJson, AnEngineOfAnotherBuildIsKeptAsItsName) {
    for (const char* name : {"pocketsphinx", "whisper", "vosk-2", ""}) {
        Job job = minimalJob();
        job.engine = EngineName::fromFile(name);
        job.model = "base";
        const std::string bytes = encodeJob(job);
        EXPECT_NE(bytes.find(R"("engine":")" + std::string(name) + R"(","model":"base")"),
                  std::string::npos)
            << bytes;
        const Job back = roundTrip(job);
        ASSERT_TRUE(back.engine) << name;
        EXPECT_EQ(back.engine->text(), name);
        // Compared with parseEngine instead of a fixed list, so the test holds whichever of these
        // names the build knows.
        EXPECT_EQ(back.engine->engine(), parseEngine(name));
        // Encoding the decoded job again must give the same bytes, which proves that the name is
        // written back unchanged even where no engine matches it.
        EXPECT_EQ(encodeJob(back), bytes);
    }
    EXPECT_EQ(EngineName(Engine::whisper).engine(), Engine::whisper);
}

// Returns the number exactly as written for length. The key with its quotes and colon takes 9
// characters, and the value runs to the next comma, so this works only while another member
// follows length.
std::string lengthText(double value) {
    Job job = minimalJob();
    job.length = value;
    std::string bytes = encodeJob(job);
    std::size_t start = bytes.find("\"length\":") + 9;
    return bytes.substr(start, bytes.find(',', start) - start);
}

TEST(JobJson, NumbersAreWrittenShortAndReadBackIdentical) {
    // Whole numbers drop their fraction, but negative zero keeps ".0" along with its sign. 0.1 +
    // 0.2 needs 17 digits to read back as the same double, and very small or large values switch
    // to an exponent of at least two digits.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {3, "3"},
        {12.34, "12.34"},
        {0.05, "0.05"},
        {-0.001, "-0.001"},
        {129600.5, "129600.5"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {123456789012345678901.0, "1.2345678901234568e+20"},  // not a 21-digit integer
        {4503599627370497.0, "4.503599627370497e+15"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(lengthText(value), text) << text;

    // The fixed seed gives the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_int_distribution<std::int64_t> milliseconds(-2'000'000'000'000, 2'000'000'000'000);
    Job job = minimalJob();
    for (int i = 0; i < 20000; ++i) {
        double any = std::bit_cast<double>(bits(random));
        // Random bits can form an infinity or a NaN, which encodeJob refuses. One exponent in 2048
        // does so, which drops about 10 of the 20000 rounds, so later checks use the size of
        // job.words and not the loop count.
        if (!std::isfinite(any)) continue;
        // Dividing by 1 to 10000 gives decimals with up to four places, the kind found in real
        // timings: 1234567 with i % 5 == 3 becomes 1234.567. The start values cover the whole
        // range of finite doubles instead.
        double scale = std::pow(10.0, i % 5);
        job.words.push_back({any, static_cast<double>(milliseconds(random)) / scale, ""});
    }
    Job back = roundTrip(job);
    // Has to be fatal, because the loop below indexes back.words by the size of job.words.
    ASSERT_EQ(back.words.size(), job.words.size());
    for (std::size_t i = 0; i < job.words.size(); ++i) {
        // Compares bit patterns, since == would let a zero with the wrong sign pass. The assertion
        // is fatal so that a broken number format reports once and not thousands of times.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.words[i].start),
                  std::bit_cast<std::uint64_t>(job.words[i].start));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.words[i].end),
                  std::bit_cast<std::uint64_t>(job.words[i].end));
    }
}

TEST(JobJson, DatesAreSecondsSince2001) {
    Job job = minimalJob();
    job.created = 0;
    EXPECT_NE(encodeJob(job).find(R"("created":0,)"), std::string::npos);
    // The days from 1970 to 2001 are 31 * 365 + 8 leap days = 11323, and times 86400 that is
    // 978307200 seconds. Dates before the reference date are thus negative and must survive the
    // round trip.
    job.created = -kUnixOfReferenceDate;  // 1970-01-01 00:00:00 UTC
    EXPECT_NE(encodeJob(job).find(R"("created":-978307200,)"), std::string::npos);
    EXPECT_EQ(roundTrip(job).created, -978307200.0);
}

TEST(JobJson, LowerCaseIdReadsBackAndNamesTheFileInUpperCase) {
    std::string bytes = encodeJob(minimalJob());
    // A hyphenated UUID has 32 digits and 4 hyphens, hence the 36. Only the case of the letters
    // changes, so the id must compare equal and the file name must not depend on the spelling that
    // was read.
    bytes.replace(bytes.find("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), 36,
                  "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    auto job = decodeJob(bytes);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, testId());
    EXPECT_EQ(job->fileName(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json");
}

TEST(JobJson, NonFiniteFloatsRefuseToEncode) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    // JSON has no way to write these values. Each block puts a single one into a fresh job, at a
    // required member, an optional one, a word and a turn, so that each throw has one possible
    // cause.
    for (double value : values) {
        Job a = minimalJob();
        a.length = value;
        EXPECT_THROW(encodeJob(a), PlatformError);
        Job b = minimalJob();
        b.sourceModified = value;
        EXPECT_THROW(encodeJob(b), PlatformError);
        Job c = fullJob();
        c.words.push_back({1, value, "x"});
        EXPECT_THROW(encodeJob(c), PlatformError);
        Job d = fullJob();
        d.turns->push_back({value, 1, 1});
        EXPECT_THROW(encodeJob(d), PlatformError);
    }
}

TEST(JobJson, InvalidUtf8InTextIsWrittenAsReplacementCharacter) {
    Job job = minimalJob();
    // Each byte that fits no valid sequence becomes one replacement character. C3 lacks its
    // continuation byte and gives one; ED A0 80 would be a surrogate and gives three; F4 90 80 80
    // lies above U+10FFFF and gives four. That makes one before the remaining text "(" and seven
    // after it.
    job.words = {{0, 1, "ok\xC3(\xED\xA0\x80\xF4\x90\x80\x80 done"}};
    auto back = decodeJob(encodeJob(job));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->words[0].text, "ok\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD done");
}

// A job file built from members, so that each case changes one member only.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are raw JSON text, so a string carries its own quotes and a test can put in text that is
// not valid JSON. All nine required members are here, plus four optional ones.
Members validMembers() {
    return {
        {"id", R"("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")"},
        {"source", R"("file:\/\/\/tmp\/a.mp3")"},
        {"sourceSize", "10"},
        {"sourceModified", "1.5"},
        {"length", "60"},
        {"language", R"("en-US")"},
        {"wantsSpeakers", "true"},
        {"created", "2.5e8"},
        {"speakerCount", "3"},
        {"checkpoint", "30.5"},
        {"words", R"([{"start":0,"end":1.5,"text":"hi"}])"},
        {"turns", R"([{"start":0,"end":1.5,"speaker":0}])"},
        {"names", R"({"1":"Ann"})"},
    };
}

std::string jobText(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        // At the first member the text is just "{", so no comma is written before it.
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + value;
    }
    return text + "}";
}

// The valid members with one replaced (or removed, when value is empty).
std::string jobWith(const std::string& key, const std::string& value) {
    Members members = validMembers();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first != key) continue;
        if (value.empty()) {
            // Erasing invalidates the iterator, so the function has to return below before the
            // loop could advance it.
            members.erase(it);
        } else {
            it->second = value;
        }
        return jobText(members);
    }
    // A key that is not among the valid members is added at the end. For instance, engine with the
    // value 3 makes the text end in ,"engine":3}.
    members.emplace_back(key, value);
    return jobText(members);
}

// The baseline for the tests of malformed input: if the unchanged members did not decode, each
// refusal there would hold without showing anything about the changed member.
TEST(JobJson, TheValidMembersDecode) {
    auto job = decodeJob(jobText(validMembers()));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->source, "file:///tmp/a.mp3");
    EXPECT_EQ(job->sourceSize, 10);
    EXPECT_EQ(job->created, 2.5e8);
    EXPECT_EQ(job->speakerCount, 3);
    EXPECT_EQ(job->words, (std::vector<Word>{{0, 1.5, "hi"}}));
    EXPECT_EQ(job->turns, (std::vector<SpeakerTurn>{{0, 1.5, 0}}));
    EXPECT_EQ(job->names, (std::map<std::int64_t, std::string>{{1, "Ann"}}));
}

TEST(JobJson, NullOptionalsReadAsAbsent) {
    Members members = validMembers();
    // Only these four members accept null; for the required ones the next-but-one test expects
    // null to be refused.
    for (auto& [key, value] : members) {
        if (key == "sourceSize" || key == "sourceModified" || key == "speakerCount" ||
            key == "turns")
            value = "null";
    }
    auto job = decodeJob(jobText(members));
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->sourceSize);
    EXPECT_FALSE(job->sourceModified);
    EXPECT_FALSE(job->speakerCount);
    EXPECT_FALSE(job->turns);
}

TEST(JobJson, ReaderToleratesWhatOtherWritersMayProduce) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"unknown members", jobWith("extra", R"({"nested":[1,2,null]})")},
        {"unknown word member",
         jobWith("words", R"([{"start":0,"end":1,"text":"x","confidence":0.9}])")},
        {"unknown turn member", jobWith("turns", R"([{"start":0,"end":1,"speaker":2,"p":1}])")},
        {"floats as exponents", jobWith("length", "6.0e1")},
        {"negative float", jobWith("checkpoint", "-0.5")},
        {"plain solidus", jobWith("source", R"("file:///tmp/a.mp3")")},
        {"escaped unicode", jobWith("language", R"("\u006aa-JP \ud83d\ude00")")},
        {"signed names key", jobWith("names", R"({"-2":"a","+3":"b"})")},
        {"empty names and words", jobWith("names", "{}")},
        {"whitespace", " \n" + jobText(validMembers()) + "\r\n\t "},
        {"other URL scheme", jobWith("source", R"("https://example.com/a.mp3")")},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(decodeJob(c.text)) << c.name << ": " << c.text;
    }
}

TEST(JobJson, MalformedFilesDoNotDecode) {
    struct Case {
        const char* name;
        std::string text;
    };
    std::string valid = jobText(validMembers());
    std::vector<Case> cases = {
        {"empty", ""},
        {"not an object", "[]"},
        {"a string", R"("job")"},
        {"truncated", valid.substr(0, valid.size() - 1)},
        {"truncated in the middle", valid.substr(0, valid.size() / 2)},
        {"trailing garbage", valid + "x"},
        {"two documents", valid + valid},
        {"invalid UTF-8", jobWith("language", "\"ja\xFF\"")},
        {"engine not a string", jobWith("engine", "3")},
        {"model not a string", jobWith("model", "[\"base\"]")},
        {"overlong UTF-8", jobWith("language", "\"\xC0\xAF\"")},
        {"lone surrogate escape", jobWith("language", R"("\ud800")")},
        {"trailing comma", jobWith("names", R"({"1":"a",})")},
        {"bad id", jobWith("id", R"("not-a-uuid")")},
        {"id without hyphens", jobWith("id", R"("0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D")")},
        {"bad URL", jobWith("source", R"("not a url")")},
        {"relative URL", jobWith("source", R"("tmp\/a.mp3")")},
        {"names key with letters", jobWith("names", R"({"one":"a"})")},
        {"names key with fraction", jobWith("names", R"({"1.5":"a"})")},
        {"names key with space", jobWith("names", R"({" 1":"a"})")},
        {"names key empty", jobWith("names", R"({"":"a"})")},
        {"names key too large", jobWith("names", R"({"9223372036854775808":"a"})")},
        {"names value not a string", jobWith("names", R"({"1":2})")},
        {"names null value", jobWith("names", R"({"1":null})")},
        {"fractional sourceSize", jobWith("sourceSize", "10.5")},
        {"sourceSize written as float", jobWith("sourceSize", "10.0")},
        {"sourceSize beyond 64 bits", jobWith("sourceSize", "9223372036854775808")},
        {"sourceSize as string", jobWith("sourceSize", R"("10")")},
        {"fractional speakerCount", jobWith("speakerCount", "2.5")},
        {"fractional speaker", jobWith("turns", R"([{"start":0,"end":1,"speaker":1.5}])")},
        {"string speaker", jobWith("turns", R"([{"start":0,"end":1,"speaker":"1"}])")},
        {"turn without speaker", jobWith("turns", R"([{"start":0,"end":1}])")},
        {"turns not an array", jobWith("turns", "{}")},
        {"word without text", jobWith("words", R"([{"start":0,"end":1}])")},
        {"word with null text", jobWith("words", R"([{"start":0,"end":1,"text":null}])")},
        {"word start as string", jobWith("words", R"([{"start":"0","end":1,"text":"a"}])")},
        {"word not an object", jobWith("words", R"([[0,1,"a"]])")},
        {"words null", jobWith("words", "null")},
        {"wantsSpeakers as number", jobWith("wantsSpeakers", "1")},
        {"length as string", jobWith("length", R"("60")")},
        {"length null", jobWith("length", "null")},
        {"sourceModified as string", jobWith("sourceModified", R"("2020")")},
        {"number out of range", jobWith("length", "1e400")},
        {"language as number", jobWith("language", "5")},
    };
    // The key also serves as the case's name. Storing the pointer is fine because the keys are
    // string literals, which outlive the vector.
    for (const char* key : {"id", "source", "length", "language", "wantsSpeakers", "created",
                            "checkpoint", "words", "names"}) {
        cases.push_back({key, jobWith(key, "")});  // a missing required member
        cases.push_back({key, jobWith(key, "null")});
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(decodeJob(c.text)) << c.name << ": " << c.text;
    }
}

TEST(JobJson, TurnsFileDecodes) {
    // The unknown label is ignored, and 3e0 reads as the double 3.
    auto turns = decodeTurns(R"([{"start":0,"end":1.5,"speaker":0,"label":"SPEAKER_00"},)"
                             R"({"start":1.5,"end":3e0,"speaker":1}])");
    ASSERT_TRUE(turns);
    EXPECT_EQ(*turns, (std::vector<SpeakerTurn>{{0, 1.5, 0}, {1.5, 3, 1}}));
    // An empty array is a valid result with no turns. A failed decode would be an empty optional,
    // which does not equal an empty vector.
    EXPECT_EQ(decodeTurns("[]"), std::vector<SpeakerTurn>{});
}

TEST(JobJson, MalformedTurnsFilesDoNotDecode) {
    // One bad element refuses the whole array, even after a good turn. The last text shows that
    // invalid UTF-8 counts even inside a member that is otherwise ignored.
    for (const char* text : {
             "",
             "{}",
             "[",
             R"([{"start":0,"end":1,"speaker":1.5}])",
             R"([{"start":0,"end":1,"speaker":"1"}])",
             R"([{"start":0,"end":1}])",
             R"([{"start":"0","end":1,"speaker":1}])",
             R"([{"start":0,"end":null,"speaker":1}])",
             R"([{"start":0,"end":1,"speaker":1},1])",
             "[{\"start\":0,\"end\":1,\"speaker\":1,\"x\":\"\xFF\"}]",
         }) {
        EXPECT_FALSE(decodeTurns(text)) << text;
    }
}

// A parse that ran out of memory leaves the thread's parser unfit: the next file, of
// any size, must still decode rather than crash (one huge job file took every command
// and the window down with it).
TEST(JobJsonDeathTest, AParseThatRanOutOfMemoryDoesNotHarmTheNext) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#else
    Job big = minimalJob();
    // Each word takes 39 bytes with its comma, so the text comes to about 58 MB before the parser
    // allocates anything of its own.
    big.words.assign(1'500'000, Word{1.25, 2.5, "word"});
    std::string bigBytes = encodeJob(big);
    // The size is taken before padding is added, because decodeJobPadded gets the length of the
    // JSON alone, with the padding bytes lying behind it.
    const std::size_t bigSize = bigBytes.size();
    bigBytes.resize(bigSize + kJsonPadding, '\0');  // read in place, as the loader does
    const std::string smallBytes = encodeJob(fullJob());
    // Room for what is allocated now and some more, never for all the large document's
    // buffers: each limit runs out at another allocation.
    for (unsigned long extra : {32ul, 128ul, 512ul}) {
        // The statement runs in a child process, so neither the lowered limit nor the used-up
        // memory reaches the other tests. The exit code tells what went wrong: 3 for reading the
        // current size, 4 for setting the limit, 5 and 6 for the two decodes.
        EXPECT_EXIT(
            {
                rlimit limit{};
                std::FILE* status = std::fopen("/proc/self/statm", "r");
                unsigned long pages = 0;
                if (!status || std::fscanf(status, "%lu", &pages) != 1) std::_Exit(3);
                std::fclose(status);
                limit.rlim_cur = limit.rlim_max =
                    pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (extra << 20);
                if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
                // A thread of its own: its parser is made for the large document.
                int code = 0;
                std::thread([&] {
                    // The large document has to come first, as it is the failed parse that puts
                    // the thread's parser into the state under test. Success here means that the
                    // limit was too generous to prove anything.
                    if (decodeJobPadded(bigBytes.data(), bigSize))
                        code = 5;  // did not run out
                    else if (decodeJob(smallBytes) != fullJob())
                        code = 6;
                }).join();
                std::_Exit(code);
            },
            ::testing::ExitedWithCode(0), "")
            << extra << " MB more";
    }
#endif
}

}  // namespace
}  // namespace kotovane
