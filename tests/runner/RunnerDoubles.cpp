/*
 * Builds the doubles on recordings whose samples carry their own time. writeTimeCodedWav writes
 * one, the runner under test cuts work files from it, and ScriptedRecognizer reads a work file's
 * first sample to learn where it was cut and so which scripted words it holds. RecordingReceiver
 * turns the runner's reports into lines of text that tests compare. Recognition calls may overlap,
 * so their record is kept under a lock.
 */
#include "RunnerDoubles.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/Errors.h"
#include "jobs/RunStatusText.h"

namespace kotovane::test {
namespace {

// WAV fields are little-endian, so the bytes go out lowest first whatever the host's order.
void put32(std::ofstream& out, std::uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}
void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
}

}  // namespace

void writeTimeCodedWav(const std::filesystem::path& path, double seconds) {
    const auto frames = static_cast<std::uint32_t>(std::llround(seconds * 16000));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    // The RIFF size counts what follows it: 36 header bytes and the data. Two seconds are 32000
    // frames, 64000 data bytes and a size of 64036.
    put32(out, frames * 2 + 36);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, 16000);
    put32(out, 32000);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, frames * 2);
    std::vector<char> block;
    block.reserve(2 * 16000);
    for (std::uint32_t k = 0; k < frames; ++k) {
        // At 30 per second the code fits a signed 16-bit sample up to about 1092 s (32767 / 30); a
        // longer recording would wrap to negative codes.
        const auto v = static_cast<std::uint16_t>(std::lround(k / 16000.0 * kTimeCode));
        block.push_back(char(v));
        block.push_back(char(v >> 8));
        if (block.size() == block.capacity()) {
            out.write(block.data(), std::streamsize(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), std::streamsize(block.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<ScriptedRecognizer::Call> ScriptedRecognizer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int ScriptedRecognizer::prepared() const {
    std::lock_guard lock(mutex_);
    return prepared_;
}

std::optional<std::string> ScriptedRecognizer::supportedLocale(std::string_view language) const {
    if (language == "en-US") return "en-US";
    return std::nullopt;
}

void ScriptedRecognizer::prepareModel(const std::string&, std::stop_token,
                                      const PreparationReport&) {
    std::lock_guard lock(mutex_);
    ++prepared_;
}

void ScriptedRecognizer::recognize(const std::filesystem::path& wav, const std::string&,
                                   WorkTurn turn,
                                   const std::function<void(const RecognitionResult&)>& onResult,
                                   std::stop_token stop, const RecognitionProgress& onProgress) {
    throwIfCancelled(stop);
    std::ifstream in(wav, std::ios::binary);
    // The samples must start right after a 44-byte header. A file too short to hold one sample
    // fails the read and is reported as an error.
    char header[44];
    std::int16_t first = 0;
    in.read(header, 44);
    in.read(reinterpret_cast<char*>(&first), 2);
    if (!in) throw PlatformError("cannot read " + wav.string());
    const auto dataBytes = std::filesystem::file_size(wav) - 44;
    Call call;
    // Work files start at multiples of 0.5 s in these tests.
    call.offset = std::round(first / kTimeCode * 2) / 2;
    call.duration = double(dataBytes) / 32000.0;
    call.turn = turn;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // The call is on record and the lock released by now, so a hook that throws still leaves its
    // call behind and one that blocks does not keep other windows from the lock.
    if (hook_) hook_(call.offset, stop);
    throwIfCancelled(stop);
    for (const Word& word : script_) {
        // A word across a window's edge can lie in two files: 299.0 to 300.375 is heard both in
        // the file from 0 to 301.5 and in the one that starts at 298.5.
        if (word.start < call.offset || word.end > call.offset + call.duration) continue;
        RecognitionResult result;
        result.runs.push_back(
            {word.text, RecognizedRange{word.start - call.offset, word.end - call.offset}});
        result.range = *result.runs.back().range;
        onResult(result);
        if (onProgress) onProgress((word.end - call.offset) / call.duration);
    }
}

void RecordingReceiver::updateProgress(const WindowsProgress& report) {
    progress.push_back(report);
    if (afterProgress) afterProgress(report);
}

void RecordingReceiver::applyJob(const Job& job, const RunStatus& status) {
    std::ostringstream line;
    line << "job " << job.checkpoint << " " << job.words.size() << " " << runStatusText(status);
    reports.push_back(line.str());
    // Phases add no entry here, so an index into reports is not an index into jobs once a phase
    // was reported.
    jobs.push_back(job);
    if (afterReport) afterReport(reports.size());
}

void RecordingReceiver::updateSpeakerPhase(const SpeakerPhase& phase) {
    std::ostringstream line;
    line << "phase ";
    switch (phase.kind) {
        case SpeakerPhase::Kind::preparing:
            line << "preparing";
            break;
        case SpeakerPhase::Kind::matching:
            line << "matching";
            if (phase.percent) line << " " << *phase.percent;
            break;
        case SpeakerPhase::Kind::finishing:
            line << "finishing";
            break;
    }
    reports.push_back(line.str());
    if (afterReport) afterReport(reports.size());
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

}  // namespace kotovane::test
