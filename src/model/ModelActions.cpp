// Opening a source file and the library actions of the model.
#include <QString>

#include <algorithm>
#include <cctype>
#include <utility>

#include "model/Failure.h"
#include "model/ReportBridge.h"
#include "model/TranscribeModel.h"
#include "runner/SourceFile.h"
#include "store/Errors.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "transcript/SupportedFormats.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane {

namespace {

// With speaker separation a recording may last this long, and no longer (seconds).
constexpr double kSpeakerSeparationLimit = 14400.0;

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The last path component of a job's source: of its file path when it is a file URL,
// otherwise the text after its last slash.
std::string lastPathComponent(const std::string& source) {
    if (auto path = pathFromFileURL(source)) return path->filename().string();
    const auto slash = source.find_last_of('/');
    return slash == std::string::npos ? source : source.substr(slash + 1);
}

// Trimmed of white space and line breaks (Unicode) at both ends.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

void TranscribeModel::chooseFile() {
    const auto chosen = panels_->runOpenPanel(sourceOpenPanelRequest());
    if (chosen) openFile(fileURLFromPath(*chosen));
}

void TranscribeModel::openFile(const std::string& url) {
    if (busy_ || !root_) return;
    setBusy(true);
    setError(std::nullopt);
    setMessage("ファイルを確認中");
    OpeningRequest request{
        url, *root_, language_, speakers_,
        speakerCount_ == 0 ? std::nullopt : std::optional<std::int64_t>(speakerCount_)};
    startWorker([request = std::move(request), probe = probe_, run = run_](ReportBridge& bridge,
                                                                           std::stop_token stop) {
        std::optional<Job> finalJob;
        std::exception_ptr failure;
        std::optional<Uuid> recorded;  // the new job, once it is in the library
        try {
            Job job = checkSource(request, probe, stop);
            std::exception_ptr recordFailure;
            const bool delivered = bridge.call([&](TranscribeModel& model) {
                recordFailure = model.recordNewJob(job, request.root);
            });
            if (!delivered) return;  // the model is gone
            if (recordFailure) std::rethrow_exception(recordFailure);
            recorded = job.id;
            finalJob = run(std::move(job), request.root, bridge.weak_from_this(), stop);
        } catch (...) {
            failure = std::current_exception();
        }
        bridge.post([finalJob = std::move(finalJob), failure, recorded](TranscribeModel& model) {
            if (failure && recorded) model.discardUnstarted(*recorded, failure);
            model.finishWork(finalJob, failure);
        });
    });
}

bool TranscribeModel::openDroppedURLs(const std::vector<std::string>& urls) {
    if (busy_ || urls.empty()) return false;
    if (!pathFromFileURL(urls.front())) return false;
    openFile(urls.front());
    return true;
}

Job TranscribeModel::checkSource(const OpeningRequest& request, const ProbeFunction& probe,
                                 std::stop_token stop) {
    const auto path = pathFromFileURL(request.url);
    std::string extension = path ? path->extension().string() : std::string();
    if (!extension.empty()) extension.erase(0, 1);  // the dot
    if (!path || supportedFormatIndex(lowerASCII(extension)) >= kUnsupportedFormatIndex) {
        throw TranscribeError("対応形式のローカルファイルを選んでください：" +
                              supportedFormatsText());
    }
    const double duration = probe(*path, stop);
    // Any outcome after a cancel shows as the cancellation, so stop looking now.
    throwIfCancelled(stop);
    const SourceAttributes attributes = readSourceAttributes(*path);
    if (request.wantsSpeakers && duration > kSpeakerSeparationLimit) {
        throw TranscribeError(
            "試作版の話者分けは4時間までです。話者分けをオフにすると文字起こしできます。");
    }

    Job job = newJobFor(*path, attributes, duration, request.language);
    job.wantsSpeakers = request.wantsSpeakers;
    job.speakerCount = request.wantsSpeakers ? request.speakerCount : std::nullopt;
    return job;
}

std::exception_ptr TranscribeModel::recordNewJob(const Job& job,
                                                 const std::filesystem::path& root) {
    try {
        if (workCancelled()) throw CancellationError();
        JobStore::saveJob(job, root);
    } catch (...) {
        return std::current_exception();
    }
    library_.insert(library_.begin(), job);
    emit libraryChanged();
    noteRunningJob(job);
    setSelectedID(job.id);
    return nullptr;
}

void TranscribeModel::deleteRecording(const Uuid& id) {
    if (busy_ || !root_) return;
    auto it = std::find_if(library_.begin(), library_.end(),
                           [&](const Job& job) { return job.id == id; });
    if (it == library_.end()) return;
    try {
        JobStore::deleteJobFile(id, *root_);
    } catch (...) {
        setError("削除できませんでした。" + describeFailure(std::current_exception()));
        return;
    }
    removeFromLibrary(id);
    setError(std::nullopt);
    setMessage("録音を一覧から削除しました。元のファイルは残っています。");
}

void TranscribeModel::removeFromLibrary(const Uuid& id) {
    auto it = std::find_if(library_.begin(), library_.end(),
                           [&](const Job& job) { return job.id == id; });
    if (it == library_.end()) return;
    const bool wasSelected = selectedID_ == id;
    const auto index = static_cast<std::size_t>(it - library_.begin());
    library_.erase(it);
    emit libraryChanged();
    if (wasSelected) {
        if (library_.empty()) {
            setSelectedID(std::nullopt);
        } else {
            setSelectedID(library_[std::min(index, library_.size() - 1)].id);
        }
    }
}

void TranscribeModel::discardUnstarted(const Uuid& id, const std::exception_ptr& failure) {
    // A cancelled job stays: the user stopped it and may go on with it.
    if (!root_ || workCancelled() || isCancellationFailure(failure)) return;
    const auto it = std::find_if(library_.begin(), library_.end(),
                                 [&](const Job& job) { return job.id == id; });
    if (it == library_.end() || it->checkpoint > 0 || !it->words.empty() || it->turns) return;
    try {
        JobStore::deleteJobFile(id, *root_);
    } catch (...) {
        return;  // it stays listed, as it stays on disk
    }
    removeFromLibrary(id);
}

void TranscribeModel::setSpeakerName(std::int64_t speaker, const std::string& name) {
    if (busy_ || !root_) return;
    const Job* selected = selectedJob();
    if (selected == nullptr) return;
    auto it = std::find_if(library_.begin(), library_.end(),
                           [&](const Job& job) { return job.id == selected->id; });
    if (it == library_.end()) return;

    Job changed = *it;
    const std::string cleaned = trimmed(name);
    if (cleaned.empty()) {
        changed.names.erase(speaker);
    } else {
        changed.names[speaker] = cleaned;
    }
    try {
        JobStore::saveJob(changed, *root_);
    } catch (...) {
        setError(describeFailure(std::current_exception()));
        return;
    }
    if (!(changed == *it)) {
        *it = std::move(changed);
        emit libraryChanged();
    }
}

void TranscribeModel::exportTranscript(bool srt) {
    const Job* selected = selectedJob();
    if (selected == nullptr || lines_.empty()) return;
    // A copy: the modal panel runs the event loop, and reports may change the library.
    const Job job = *selected;

    const std::string proposed =
        std::filesystem::path(lastPathComponent(job.source)).stem().string() +
        (srt ? ".srt" : ".txt");
    const auto destination = panels_->runSavePanel(exportSavePanelRequest(proposed, srt));
    if (!destination) return;
    try {
        const std::string text =
            TranscriptExporter::exportText(job, srt ? ExportKind::srt : ExportKind::txt);
        JobStore::writeOutput(*destination, text);
    } catch (...) {
        setError(describeFailure(std::current_exception()));
    }
}

}  // namespace kotovane
