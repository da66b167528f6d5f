// The runner on the real media and speech pieces, over a short spoken recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RunnerDoubles.h"
#include "audio/AudioExtractor.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobStore.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

TEST(RunnerEndToEnd, TranscribesASpokenRecordingThroughTheRealPieces) {
    std::string pattern = (fs::temp_directory_path() / "runner-e2e-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path is taken from pattern only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_directory(dir / "jobs");
    fs::create_directory(dir / "tmp");
    const fs::path source = dir / "speech.mp3";
    // The speech is synthesised, then encoded as mono MP3, so the run has to decode a compressed
    // source. The && makes a failure of either program fail the assertion below.
    const std::string make =
        "espeak-ng -v en-us -s 150 -w '" + (dir / "speech.wav").string() +
        "' 'The quick brown fox jumps over the lazy dog. She sells sea shells by the sea "
        "shore. Please call me tomorrow morning at nine.' && ffmpeg -loglevel error -y -i '" +
        (dir / "speech.wav").string() + "' -ac 1 -ar 22050 -b:a 64k '" + source.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);

    const Job job = newJobFor(source, readSourceAttributes(source),
                              AudioExtractor::probeMedia(source).duration, "en-US");
    JobStore::saveJob(job, dir / "jobs");

    // No engines are set, so the run uses what the default options give. The empty stop token
    // passed to run can never ask for a stop.
    RunnerOptions options;
    options.temporaryDirectory = dir / "tmp";
    const TranscriptionRunner runner(std::make_shared<SpeechEngine>(), options);
    auto receiver = std::make_shared<test::RecordingReceiver>();
    const Job finished = runner.run(job, dir / "jobs", receiver, {});

    // The checkpoint reaches the full length only when the whole recording is done.
    EXPECT_EQ(finished.checkpoint, job.length);
    ASSERT_FALSE(finished.words.empty());
    std::string text;
    for (const Word& word : finished.words) {
        EXPECT_LE(0, word.start);
        EXPECT_LT(word.start, word.end);
        EXPECT_LE(word.end, job.length);
        text += word.text;
    }
    // Equal starts pass; only a word starting before its predecessor fails.
    EXPECT_TRUE(std::is_sorted(finished.words.begin(), finished.words.end(),
                               [](const Word& a, const Word& b) { return a.start < b.start; }));
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    // Recognition is not exact, so one expected word is enough. Pieces are joined as they come and
    // lowercased, so case does not matter.
    const bool heardSomething =
        text.find("fox") != std::string::npos || text.find("dog") != std::string::npos ||
        text.find("sea") != std::string::npos || text.find("morning") != std::string::npos;
    EXPECT_TRUE(heardSomething) << text;

    ASSERT_EQ(receiver->reports.size(), 3u);
    // About nine seconds fit in one window, so the middle report names the whole range. Only the
    // ending is compared, leaving the text before it free.
    EXPECT_TRUE(receiver->reports[1].ends_with("00:00:00 〜 00:00:09 を文字起こし中"))
        << receiver->reports[1];
    // The job file must decode to the very job that run returned, so nothing is lost between
    // memory and disk.
    std::ifstream in(dir / "jobs" / job.fileName(), std::ios::binary);
    EXPECT_EQ(decodeJob(std::string(std::istreambuf_iterator<char>(in), {})), finished);
    // This has to come before the directory is removed: it shows the run left no temporary files
    // behind.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kotovane
