// Runs one fresh job over a recording through TranscriptionRunner and the real media
// and speech pieces, and prints how long it took.
//
//   kotovane_runner_bench SOURCE WORKERS WORDS_OUT
//
// WORKERS 0 means one per core. The words go to WORDS_OUT, one "start end text" line
// each with shortest round-trip numbers, so two runs can be compared byte for byte.
// The last line on standard output is "workers=N length=L seconds=T realtime=X words=W".
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "jobs/RunStatusText.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "speech/PocketSphinxRecognizer.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"

namespace {

using namespace kotovane;

// Shows each report on standard error, as the window's status line would.
class ProgressPrinter final : public RunReceiver {
  public:
    void applyJob(const Job& job, const RunStatus& status) override {
        std::cerr << "  [" << job.checkpoint << "/" << job.length << "] " << runStatusText(status)
                  << "\n";
    }
    void updateSpeakerPhase(const SpeakerPhase&) override {}
};

std::string number(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return {buffer, end};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kotovane_runner_bench SOURCE WORKERS WORDS_OUT\n";
        return 2;
    }
    try {
        const std::filesystem::path source = std::filesystem::absolute(argv[1]);
        RunnerOptions options;
        options.windows = static_cast<unsigned>(std::stoul(argv[2]));
        // As many decoders as windows at once, as the command line's --workers does.
        const TranscriptionRunner runner(std::make_shared<SpeechEngine>(makePocketSphinxRecognizer(
                                             defaultPocketSphinxModelDir(), options.windows)),
                                         options);

        char pattern[] = "/tmp/kotovane-runner-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        const std::filesystem::path jobs = pattern;

        const Job job = newJobFor(source, readSourceAttributes(source),
                                  AudioExtractor::probeMedia(source).duration, "en-US");
        JobStore::saveJob(job, jobs);

        const auto receiver = std::make_shared<ProgressPrinter>();
        const auto start = std::chrono::steady_clock::now();
        const Job finished = runner.run(job, jobs, receiver, {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::filesystem::remove_all(jobs);

        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        for (const Word& word : finished.words) {
            out << number(word.start) << ' ' << number(word.end) << ' ' << word.text << '\n';
        }
        std::cout << "windows=" << runner.windows() << " length=" << job.length
                  << " seconds=" << seconds << " realtime=" << job.length / seconds
                  << " words=" << finished.words.size() << std::endl;
        return out ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "kotovane_runner_bench: " << userMessage(error) << "\n";
        return 1;
    }
}
