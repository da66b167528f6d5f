// The background run of one job: window by window from its checkpoint, then the
// speaker separation and completion.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "diarization/SpeakerPhase.h"
#include "speech/SpeechEngine.h"
#include "store/Job.h"

namespace kotovane {

// Where the runner reports. The model implements it; each call is carried out on
// the model's thread and has finished when it returns.
class RunReceiver {
public:
    virtual ~RunReceiver() = default;
    virtual void applyJob(const Job& job, const std::string& message) = 0;
    virtual void updateSpeakerPhase(const SpeakerPhase& phase) = 0;
};

class TranscriptionRunner {
public:
    static constexpr double chunkLength = 300.0;
    static constexpr double chunkMargin = 1.5;

    explicit TranscriptionRunner(std::shared_ptr<const SpeechEngine> speech =
                                     std::make_shared<SpeechEngine>());

    // Runs the job to completion and returns the finished job. Blocks; call it on a
    // worker thread. receiver may expire at any time: reports are then skipped and the
    // run carries on. Throws CancellationError after stop, TranscribeError or
    // PlatformError; the job file then holds the last completed window.
    Job run(Job job, const std::filesystem::path& jobsDirectory,
            std::weak_ptr<RunReceiver> receiver, std::stop_token stop) const;

private:
    std::shared_ptr<const SpeechEngine> speech_;
};

}  // namespace kotovane
