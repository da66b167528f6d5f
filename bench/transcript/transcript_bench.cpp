// Row building, playback lookups and exports on a 36-hour job of 500,000 words.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "transcript/PlaybackIndex.h"
#include "transcript/TranscriptBuilder.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane {
namespace {

constexpr std::size_t kWords = 500'000;
constexpr double kLength = 36 * 3600.0;

// The benchmarks receive these values as plain integers, so the order here decides which number
// the results show: japanese is 0, english 1 and marked 2.
enum class Vocabulary { japanese, english, marked };

const std::vector<std::string>& vocabularyOf(Vocabulary v) {
    // Four of these 25 entries end in a full stop, so about one word in six closes a sentence.
    static const std::vector<std::string> japanese = {
        "今日は", "晴れ",       "です。",   "明日も",     "会議",         "の",   "資料",
        "を",     "確認",       "しました", "ええ",       "そうですね",   "次",   "に",
        "進み",   "ましょう。", "はい",     "ありがとう", "ございます。", "予算", "について",
        "話し",   "たい",       "と",       "思います。"};
    static const std::vector<std::string> english = {
        "the",      "meeting", "starts", "at",     "nine.", "we",     "reviewed",
        "budget",   "numbers", "for",    "Q3",     "and",   "agreed", "on",
        "next",     "steps.",  "okay",   "thanks", "so",    "let's",  "move",
        "forward?", "right",   ",",      "I",      "think", "that's", "fine!"};
    // Decomposed accents and emoji: every word goes through the full segmentation rules.
    static const std::vector<std::string> marked = {
        "cafe\u0301", "nai\u0308ve",          "\U0001F44D\U0001F3FB", "re\u0301sume\u0301",
        "ok",         "\U0001F1EF\U0001F1F5", "de\u0301ja\u0300",     "vu."};
    switch (v) {
        case Vocabulary::japanese:
            return japanese;
        case Vocabulary::english:
            return english;
        case Vocabulary::marked:
            return marked;
    }
    // Reached only by a value that names no enumerator, which the cast from a benchmark argument
    // could produce.
    return japanese;
}

// 500,000 words over 36 hours (0.26 s a word, a 2-second pause every 40 words on
// average) and alternating turns of four speakers, 3 to 25 seconds long, that sometimes
// overlap.
Job makeJob(Vocabulary v) {
    const auto& words = vocabularyOf(v);
    // The fixed seed repeats the same words, pauses and turns on every run with the same standard
    // library, so timings stay comparable.
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> pause(0, 39);
    Job job;
    job.language = v == Vocabulary::japanese ? "ja-JP" : "en-US";
    job.length = kLength;
    job.wantsSpeakers = true;
    job.words.reserve(kWords);
    // 129,600 s over 500,000 words gives a step of 0.2592 s. A word fills 0.8 of its step, about
    // 0.207 s, which leaves a short gap before the next one.
    const double step = kLength / kWords;
    double t = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        const double start = t;
        t += step;
        // The start was taken before this, so a pause falls after the current word: a word at 0
        // still ends at 0.207, and the next starts at 2.2592 instead of 0.2592.
        if (pause(random) == 0) t += 2.0;
        job.words.push_back({start, start + step * 0.8, words[pick(random)]});
    }
    std::uniform_real_distribution<double> turnLength(3, 25);
    std::uniform_int_distribution<int> overlap(0, 9);
    std::vector<SpeakerTurn> turns;
    std::int64_t speaker = 0;
    // Turns run up to t, where the pauses have pushed the last word, and not to kLength. Even a
    // 3-second turn followed by an overlap moves s on by 1.5, so the loop ends.
    for (double s = 0; s < t;) {
        const double e = s + turnLength(random);
        // Speaker ids go 10, 11, 12, 13 and then back to 10, so neighbouring turns differ in
        // speaker.
        turns.push_back({s, e, 10 + speaker});
        speaker = (speaker + 1) % 4;
        // A turn from 0 to 10 is followed by one from 8.5 when the draw is 0, and otherwise by one
        // from 10 with no gap.
        s = overlap(random) == 0 ? e - 1.5 : e;  // one turn in ten overlaps the next
    }
    job.turns = std::move(turns);
    job.names = {{1, "佐藤"}, {3, "Alice"}};
    return job;
}

// The first call builds all three jobs, whichever one is asked for, and they stay in memory until
// exit. Callers must fetch their job before the timed loop, or that cost lands in the first
// measurement.
const Job& jobOf(Vocabulary v) {
    static const Job japanese = makeJob(Vocabulary::japanese);
    static const Job english = makeJob(Vocabulary::english);
    static const Job marked = makeJob(Vocabulary::marked);
    switch (v) {
        case Vocabulary::japanese:
            return japanese;
        case Vocabulary::english:
            return english;
        case Vocabulary::marked:
            return marked;
    }
    return japanese;
}

// Times a complete build of the rows from one job. The result is destroyed inside the loop, so
// freeing the rows counts too.
void BM_BuildLines(benchmark::State& state) {
    const Job& job = jobOf(static_cast<Vocabulary>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto lines = TranscriptBuilder::buildLines(job);
        rows = lines.size();
        benchmark::DoNotOptimize(lines.data());
    }
    // kIsRate divides the total by the measured time: 10 iterations over 500,000 words in 2 s show
    // as 2.5 million words/s.
    state.counters["words/s"] = benchmark::Counter(
        static_cast<double>(job.words.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BuildLines)
    ->ArgName("vocabulary")
    ->Arg(static_cast<int>(Vocabulary::japanese))
    ->Arg(static_cast<int>(Vocabulary::english))
    ->Arg(static_cast<int>(Vocabulary::marked))
    ->Unit(benchmark::kMillisecond);

// 100,000 rows of 1 to 4 seconds, one every 1.3 seconds, so that many overlap; lookups
// at random times across the whole range, including gaps.
void BM_ActiveRow(benchmark::State& state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> length(1.0, 4.0);
    std::vector<TranscriptLine> rows;
    rows.reserve(100'000);
    for (std::int64_t id = 0; id < 100'000; ++id) {
        // A row of 4 s is still running when the next three start, 1.3, 2.6 and 3.9 s later. A row
        // of 1 s leaves a gap of 0.3 s unless an earlier one reaches over it.
        const double start = static_cast<double>(id) * 1.3;
        rows.push_back({id, start, start + length(random), std::nullopt, "x"});
    }
    const TranscriptPlaybackIndex index(std::move(rows));
    // The ten extra seconds on both sides add lookups before the first row and after the last,
    // which ends by 130,002.7 at the latest.
    std::uniform_real_distribution<double> when(-10.0, 100'000 * 1.3 + 10.0);
    std::vector<double> times(4096);
    // The times are drawn ahead so that the loop measures the lookup and not the random generator.
    for (double& t : times) t = when(random);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.activeRow(times[i]));
        // The mask wraps the index without a division, which works only while the number of times
        // is a power of two: 4095 + 1 = 4096, and 4096 & 4095 = 0.
        i = (i + 1) & (times.size() - 1);
    }
}
BENCHMARK(BM_ActiveRow);

// The 98,000 rows built from the Japanese job, looked up at random playback times.
void BM_ActiveRowOfJob(benchmark::State& state) {
    // Rows and index are built once, outside the timed loop, so only lookups are measured, here on
    // rows as the builder makes them.
    const TranscriptPlaybackIndex index(TranscriptBuilder::buildLines(jobOf(Vocabulary::japanese)));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> when(0, kLength);
    std::vector<double> times(4096);
    for (double& t : times) t = when(random);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.activeRow(times[i]));
        i = (i + 1) & (times.size() - 1);
    }
    state.counters["rows"] = static_cast<double>(index.rows().size());
}
BENCHMARK(BM_ActiveRowOfJob);

void BM_ExportText(benchmark::State& state) {
    const Job& job = jobOf(static_cast<Vocabulary>(state.range(0)));
    // The second argument carries the export kind as an integer, in the order the Args pairs below
    // give it.
    const auto kind = static_cast<ExportKind>(state.range(1));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = TranscriptExporter::exportText(job, kind);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Uses the size of the last text for all iterations, which holds because the same job and kind
    // are exported each time.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    // Size of one export in units of 1,000,000 bytes, not the total over the iterations.
    state.counters["output MB"] = static_cast<double>(bytes) / 1e6;
}
// Japanese runs as srt, txt and vtt, English as srt and json; the marked vocabulary is not
// exported.
BENCHMARK(BM_ExportText)
    ->ArgNames({"vocabulary", "kind"})
    ->Args({static_cast<int>(Vocabulary::japanese), static_cast<int>(ExportKind::srt)})
    ->Args({static_cast<int>(Vocabulary::english), static_cast<int>(ExportKind::srt)})
    ->Args({static_cast<int>(Vocabulary::japanese), static_cast<int>(ExportKind::txt)})
    ->Args({static_cast<int>(Vocabulary::japanese), static_cast<int>(ExportKind::vtt)})
    ->Args({static_cast<int>(Vocabulary::english), static_cast<int>(ExportKind::json)})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kotovane

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
