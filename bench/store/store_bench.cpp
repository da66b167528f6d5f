// Times the job store on generated job files; run.sh compares it with Python.
//   kotovane_store_bench generate DIR COUNT WORDS   write COUNT jobs of WORDS words
//   kotovane_store_bench load DIR REPEATS            loadJobs(DIR), best and median
//   kotovane_store_bench save FILE DIR REPEATS       decode FILE, then saveJob into DIR
// Each timing line is "<what> best=<s> median=<s>" so that the script can read it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "store/JobJson.h"
#include "store/JobStore.h"

namespace {

using namespace kotovane;
namespace fs = std::filesystem;

// Seconds of each of `repeats` runs of work, sorted.
std::vector<double> timeRuns(int repeats, const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds.push_back(elapsed.count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

void report(const char* what, const std::vector<double>& seconds) {
    std::printf("%s best=%.6f median=%.6f\n", what, seconds.front(), seconds[seconds.size() / 2]);
}

// A job shaped like a real transcript: short Japanese and English words at 10 ms
// resolution, a few speaker turns and names.
Job makeJob(std::mt19937_64& random, int wordCount, int index) {
    static const char* tokens[] = {
        "今日は", "会議",       "の",   "資料",         "について", "説明",  "します", "はい",
        "えーと", "そうですね", "確認", "お願いします", "hello",    "world", "the",    "meeting",
        "starts", "now",        "東京", "大阪",         "予算",     "来週",  "金曜日", "までに"};
    std::uniform_int_distribution<int> token(0, std::size(tokens) - 1);
    std::uniform_int_distribution<int> step(5, 60);  // in 10 ms frames
    Job job;
    job.id = Uuid::random();
    job.source = "file:///home/user/%E9%8C%B2%E9%9F%B3/meeting%20" + std::to_string(index) + ".m4a";
    job.sourceSize = 123456789 + index;
    job.sourceModified = 788918400.25 + index;
    job.language = "ja-JP";
    job.wantsSpeakers = true;
    job.created = 788918400.5 + index * 60.125;
    job.speakerCount = 2;
    long frame = 0;
    job.words.reserve(wordCount);
    for (int i = 0; i < wordCount; ++i) {
        long start = frame + step(random) / 5;
        long end = start + step(random);
        job.words.push_back({start / 100.0, end / 100.0, tokens[token(random)]});
        frame = end;
    }
    job.length = frame / 100.0;
    job.checkpoint = job.length;
    std::vector<SpeakerTurn> turns;
    for (long t = 0; t < frame; t += 3000)
        turns.push_back({t / 100.0, (t + 3000) / 100.0, t / 3000 % 2});
    job.turns = std::move(turns);
    job.names = {{1, "山田"}, {2, "Smith"}};
    return job;
}

int generate(const fs::path& dir, int count, int words) {
    fs::create_directories(dir);
    std::mt19937_64 random(42);
    for (int i = 0; i < count; ++i) JobStore::saveJob(makeJob(random, words, i), dir);
    return 0;
}

int load(const fs::path& dir, int repeats) {
    std::size_t jobs = 0, words = 0;
    auto seconds = timeRuns(repeats, [&] {
        std::vector<Job> library = JobStore::loadJobs(dir);
        jobs = library.size();
        words = 0;
        for (const Job& job : library) words += job.words.size();
    });
    std::printf("loaded jobs=%zu words=%zu\n", jobs, words);
    report("load", seconds);
    return 0;
}

int save(const fs::path& file, const fs::path& dir, int repeats) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::optional<Job> job = decodeJob(bytes.str());
    if (!job) {
        std::fprintf(stderr, "cannot decode %s\n", file.c_str());
        return 1;
    }
    fs::create_directories(dir);
    std::size_t size = 0;
    report("encode", timeRuns(repeats, [&] { size = encodeJob(*job).size(); }));
    report("save", timeRuns(repeats, [&] { JobStore::saveJob(*job, dir); }));
    std::printf("saved words=%zu bytes=%zu\n", job->words.size(), size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "generate")
            return generate(args[1], std::stoi(args[2]), std::stoi(args[3]));
        if (args.size() == 3 && args[0] == "load") return load(args[1], std::stoi(args[2]));
        if (args.size() == 4 && args[0] == "save")
            return save(args[1], args[2], std::stoi(args[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: kotovane_store_bench generate DIR COUNT WORDS | load DIR REPEATS | "
                 "save FILE DIR REPEATS\n");
    return 2;
}
