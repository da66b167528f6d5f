// kotovane-whisper: the whisper.cpp recogniser's process. It loads the model once and
// then recognises each requested window in a thread of its own, with a whisper state of
// its own, at most SLOTS windows at once; the cores are shared out among the windows
// that run, so that a window that runs alone has them all. The waiting window of the
// lowest turn starts first, so that the windows end in turn.
//
// Usage: kotovane-whisper SLOTS CORES LANGUAGE MODEL [VAD_MODEL]
//        kotovane-whisper --plan WAV [VAD_MODEL]
//        kotovane-whisper --version
// with the request socket as descriptor 3 (see speech/DecoderProtocol.h). With a
// voice-activity model (Silero in ggml form), whisper.cpp's detector finds the speech
// of each window (in parts, on the window's share of the cores) and the speech is
// joined, without the non-speech between, into segments of at most 30 s; without one,
// each window is cut into segments of at most 30 s at pauses and those without speech
// are left out. Each segment is decoded with the text of the one before it as its
// prompt (the state keeps it, as whisper.cpp does across its own 30 s windows). It
// exits when the socket closes.
//
// --plan prints the segments of a whole work file as the windows' are planned, one line
// a segment of "first+count" pieces in samples, and exits.
#include <ggml-backend.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/BoundedRead.h"
#include "core/Cores.h"
#include "core/Paths.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "speech/DecoderProtocol.h"
#include "speech/Segments.h"
#include "speech/WavReader.h"
#include "speech/WhisperTokens.h"

namespace kotovane {
namespace {

constexpr int kSocket = 3;

using Pending = ReceivedRequest;
constexpr double kSampleRate = 16000.0;
constexpr std::uint64_t kEncoderSamples = 30 * 16000;  // whisper.cpp's encoder works on 30 s

// How whisper.cpp's detector is asked to find speech: Silero's own threshold, speech of
// at least 0.25 s, a pause ends it after 0.3 s, and 0.2 s of the audio around each
// stretch goes with it so that no word loses its edges. A stretch is split at a pause
// before it grows past the encoder's 30 s.
whisper_vad_params vadParams() {
    whisper_vad_params params = whisper_vad_default_params();
    params.threshold = 0.5f;
    params.min_speech_duration_ms = 250;
    params.min_silence_duration_ms = 300;
    params.speech_pad_ms = 200;
    params.max_speech_duration_s = 30.0f;
    return params;
}

// How each segment is decoded: as whisper.cpp's own program does by default, a beam
// search of five, falling back to five samples at a higher temperature when the result
// looks wrong. Greedy decoding falls back far more often (a repeated phrase, a text that
// makes no sense), and then samples five candidates up to the longest text at each of
// five temperatures: on hard audio one segment then costs the decoder twenty times
// what the beam search costs.
whisper_full_params decodingParams() {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.greedy.best_of = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).greedy.best_of;
    return params;
}

struct VadDeleter {
    void operator()(whisper_vad_context* context) const { whisper_vad_free(context); }
};
using VadContext = std::unique_ptr<whisper_vad_context, VadDeleter>;

VadContext loadVad(const std::string& path) {
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;  // one small step per 32 ms of audio: more threads only wait
    params.use_gpu = false;
    return VadContext(whisper_vad_init_from_file_with_params(path.c_str(), params));
}

std::vector<float> toFloat(std::span<const std::int16_t> samples) {
    std::vector<float> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = float(samples[i]) / 32768.0f;
    return out;
}

// The speech whisper.cpp's detector finds in audio, in samples of the audio.
std::vector<SampleRange> detectSpeech(whisper_vad_context* vad, std::span<const float> audio,
                                      const std::string& wav) {
    if (audio.empty()) return {};
    struct SegmentsDeleter {
        void operator()(whisper_vad_segments* s) const { whisper_vad_free_segments(s); }
    };
    const std::unique_ptr<whisper_vad_segments, SegmentsDeleter> found(
        whisper_vad_segments_from_samples(vad, vadParams(), audio.data(),
                                          static_cast<int>(audio.size())));
    if (!found) throw std::runtime_error("whisper.cpp が音声区間を検出できませんでした: " + wav);
    std::vector<SampleRange> speech;
    const int count = whisper_vad_segments_n_segments(found.get());
    for (int i = 0; i < count; ++i) {
        // Centiseconds.
        const auto at = [&](float cs) {
            const double sample = std::max(0.0, double(cs) * 160.0);
            return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(sample)),
                                           audio.size());
        };
        const std::uint64_t first = at(whisper_vad_segments_get_segment_t0(found.get(), i));
        const std::uint64_t end = at(whisper_vad_segments_get_segment_t1(found.get(), i));
        if (end > first) speech.push_back({first, end - first});
    }
    return speech;
}

// Detectors ready for use, loaded when more are needed at once than were ever needed
// before (each keeps its state during a call). Threads: any; take and give back are
// serialised by mutex_.
class VadPool {
  public:
    // A pool holding the model's first detector; null when it cannot be loaded.
    static std::unique_ptr<VadPool> open(const std::string& path) {
        VadContext first = loadVad(path);
        if (!first) return nullptr;
        auto pool = std::make_unique<VadPool>(path);
        pool->idle_.push_back(std::move(first));
        return pool;
    }
    explicit VadPool(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // A detector until destroyed; null when the model cannot be loaded.
    class Lease {
      public:
        Lease(VadPool& pool, VadContext vad) : pool_(pool), vad_(std::move(vad)) {}
        Lease(Lease&& other) noexcept = default;
        ~Lease() {
            if (vad_) pool_.give(std::move(vad_));
        }
        whisper_vad_context* get() const { return vad_.get(); }

      private:
        VadPool& pool_;
        VadContext vad_;
    };
    Lease take() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                VadContext vad = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(vad));
            }
        }
        return Lease(*this, loadVad(path_));
    }

  private:
    void give(VadContext vad) {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(vad));
    }

    const std::string path_;
    std::mutex mutex_;
    std::vector<VadContext> idle_;  // guarded by mutex_
};

// The speech of a window, found in parts (see DetectionPartRule), `threads` of them at
// once: the detector runs one small step after another on one core, so a five-minute
// window would otherwise keep the recogniser waiting for over a second before its
// first segment. The calling thread searches parts too; the others are threads of
// their own that take the next part not yet taken (next) until none is left.
std::vector<SampleRange> detectWindowSpeech(VadPool& pool, std::span<const std::int16_t> samples,
                                            const std::vector<float>& audio, unsigned threads,
                                            const std::string& wav) {
    const std::vector<SampleRange> spans = detectionParts(blockEnergies(samples), audio.size());
    std::vector<std::vector<SampleRange>> found(spans.size());
    std::vector<std::exception_ptr> failures(spans.size());
    std::atomic<std::size_t> next{0};
    const auto search = [&] {
        const VadPool::Lease vad = pool.take();
        for (std::size_t i; (i = next.fetch_add(1)) < spans.size();) {
            try {
                if (!vad.get())
                    throw std::runtime_error(
                        "whisper.cpp が音声区間の検出モデルを読み込めません: " + pool.path());
                const SampleRange heard = detectionSpan(spans[i], audio.size());
                for (SampleRange range : detectSpeech(
                         vad.get(), std::span(audio).subspan(heard.first, heard.count), wav)) {
                    range.first += heard.first;
                    found[i].push_back(range);
                }
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> others;
        for (std::size_t t = 1; t < std::min<std::size_t>(threads, spans.size()); ++t)
            others.emplace_back(search);
        search();
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return joinPartSpeech(spans, found, kEncoderSamples);
}

// The segments whisper.cpp is given for a window: by the detector when there is one,
// else by the energy plan.
std::vector<PackedSegment> planWindow(VadPool* vad, std::span<const std::int16_t> samples,
                                      const std::vector<float>& audio, unsigned threads,
                                      const std::string& wav) {
    if (!vad) return asPacked(planWhisperSegments(samples));
    return packSpeech(detectWindowSpeech(*vad, samples, audio, threads, wav), kEncoderSamples);
}

std::vector<std::int16_t> readRange(const SegmentRequest& request) {
    WavReader reader(request.wav);
    reader.skip(request.range.first);
    return reader.readUpTo(request.range.count);
}

// What the callbacks of one whisper_full call see. Owned by the window's thread.
struct Call {
    int answer = -1;
    double doneSamples = 0;     // of the window's speech, before this segment
    double segmentSamples = 0;  // of this segment
    double totalSamples = 1;    // of the window's speech
    double reported = 0;
};

void onProgress(whisper_context*, whisper_state*, int percent, void* data) {
    Call& call = *static_cast<Call*>(data);
    const double fraction = std::clamp(
        (call.doneSamples + call.segmentSamples * percent / 100.0) / call.totalSamples, 0.0, 1.0);
    if (fraction <= call.reported) return;
    call.reported = fraction;
    writeAll(call.answer, progressLine(fraction));
}

bool onAbort(void* data) {
    return answerReaderGone(static_cast<Call*>(data)->answer);
}

bool onEncoderBegin(whisper_context*, whisper_state*, void* data) {
    return !onAbort(data);
}

class Server {
  public:
    // vads: null for the energy plan.
    Server(whisper_context* context, unsigned slots, unsigned cores, std::string language,
           std::unique_ptr<VadPool> vads)
        : context_(context),
          slots_(slots),
          cores_(cores),
          language_(std::move(language)),
          vads_(std::move(vads)) {}

    int serve() {
        std::vector<std::jthread> workers;
        for (unsigned i = 0; i < slots_; ++i)
            workers.emplace_back([this](std::stop_token stop) { work(stop); });
        for (;;) {
            std::optional<std::optional<Pending>> received = receiveRequest(kSocket);
            if (!received) break;
            if (!*received) continue;
            {
                const std::lock_guard lock(mutex_);
                queue_.push_back(std::move(**received));
            }
            queued_.notify_one();
        }
        // The recogniser is gone: nobody reads the answers any more, and the windows
        // that run would only finish for nothing.
        ::_exit(0);
    }

  private:
    void work(const std::stop_token& stop) {
        for (;;) {
            Pending next;
            {
                std::unique_lock lock(mutex_);
                if (!queued_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
                std::vector<WaitingRequest> waiting;
                for (const Pending& pending : queue_) waiting.push_back({pending.request.turn, 0});
                const auto chosen =
                    queue_.begin() + static_cast<std::ptrdiff_t>(nextRequest(waiting, 1));
                next = std::move(*chosen);
                queue_.erase(chosen);
                if (answerReaderGone(next.answer.get())) continue;
                ++running_;
            }
            try {
                recognize(next);
            } catch (const std::exception& error) {
                writeAll(next.answer.get(), segmentFailure(error.what()));
            }
            const std::lock_guard lock(mutex_);
            --running_;
        }
    }

    // The threads of one segment's decoding, taken from the cores when it starts and
    // given back when it ends: the window's share of the cores among the windows that
    // run now (rounded up), but no more than the others leave free, so that the threads
    // of all windows never outnumber the cores (whisper.cpp's threads wait for each
    // other at every step, and one that has no core holds up the rest; a window given
    // more threads than its share runs little faster and, on a busy machine, far
    // slower). A window that is left alone (the short last one, or a recording of one
    // window) takes every core from its next segment on. The threads change how
    // whisper.cpp splits its work, and with flash attention also the order in which it
    // adds partial sums: where a model's choice is a near-tie, another thread count can
    // give other words (bench/runner/README.md).
    class Threads {
      public:
        explicit Threads(Server& server) : server_(server) {
            const std::lock_guard lock(server_.threadsMutex_);
            const unsigned running = std::max(1u, server_.runningNow());
            const unsigned share = (server_.cores_ + running - 1) / running;
            const unsigned free = server_.cores_ - std::min(server_.cores_, server_.threadsTaken_);
            count_ = std::max(1u, std::min(share, free));
            server_.threadsTaken_ += count_;
        }
        ~Threads() {
            const std::lock_guard lock(server_.threadsMutex_);
            server_.threadsTaken_ -= count_;
        }
        Threads(const Threads&) = delete;
        Threads& operator=(const Threads&) = delete;
        int count() const { return static_cast<int>(count_); }

      private:
        Server& server_;
        unsigned count_ = 1;
    };

    unsigned runningNow() {
        const std::lock_guard lock(mutex_);
        return running_;
    }

    void recognize(const Pending& pending) {
        const int fd = pending.answer.get();
        const std::vector<std::int16_t> samples = readRange(pending.request);
        const std::vector<float> window = toFloat(samples);
        // The detector's parts take their threads as a segment does.
        const std::vector<PackedSegment> segments = [&] {
            const Threads threads(*this);
            return planWindow(vads_.get(), samples, window, unsigned(threads.count()),
                              pending.request.wav.string());
        }();
        if (answerReaderGone(fd)) return;
        Call call;
        call.answer = fd;
        for (const PackedSegment& segment : segments)
            call.totalSamples += double(segment.samples());
        struct StateDeleter {
            void operator()(whisper_state* state) const { whisper_free_state(state); }
        };
        const std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context_));
        if (!state)
            throw std::runtime_error("whisper.cpp の作業領域を用意できません（メモリ不足）");
        const bool spaced = language_ != "ja";
        std::vector<float> audio;
        for (const PackedSegment& segment : segments) {
            audio.clear();
            for (const SpeechPiece& piece : segment.pieces)
                audio.insert(audio.end(), window.begin() + std::ptrdiff_t(piece.first),
                             window.begin() + std::ptrdiff_t(piece.first + piece.count));
            whisper_full_params params = decodingParams();
            const Threads threads(*this);
            params.n_threads = threads.count();
            params.language = language_.c_str();
            params.no_context = false;  // the state carries the segment before as prompt
            params.token_timestamps = true;
            params.print_progress = false;
            params.print_realtime = false;
            params.print_timestamps = false;
            params.print_special = false;
            params.suppress_nst = true;
            params.progress_callback = onProgress;
            params.progress_callback_user_data = &call;
            params.abort_callback = onAbort;
            params.abort_callback_user_data = &call;
            params.encoder_begin_callback = onEncoderBegin;
            params.encoder_begin_callback_user_data = &call;
            call.segmentSamples = double(segment.samples());
            const int failed = whisper_full_with_state(context_, state.get(), params, audio.data(),
                                                       static_cast<int>(audio.size()));
            if (answerReaderGone(fd)) return;
            if (failed != 0)
                throw std::runtime_error("whisper.cpp が区間を認識できませんでした（コード " +
                                         std::to_string(failed) +
                                         "）: " + pending.request.wav.string());
            const double offset = double(pending.request.range.first) / kSampleRate;
            std::string text;
            for (const RecognitionResult& result :
                 whisperWords(tokens(state.get(), segment), spaced, offset,
                              std::int64_t(samples.size()) * 1000 / 16000))
                appendResult(text, result);
            if (writeAll(fd, text) != 0) return;
            call.doneSamples += double(segment.samples());
        }
        writeAll(fd, progressLine(1.0));
        writeAll(fd, kSegmentDone);
    }

    // The segments and tokens of the last call, times in milliseconds of the window.
    std::vector<TokenSegment> tokens(whisper_state* state, const PackedSegment& packed) const {
        const auto inWindow = [&](std::int64_t ms) { return windowMilliseconds(packed, ms); };
        const whisper_token firstSpecial = whisper_token_eot(context_);
        std::vector<TokenSegment> out;
        const int count = whisper_full_n_segments_from_state(state);
        for (int s = 0; s < count; ++s) {
            TokenSegment segment;
            segment.from = inWindow(whisper_full_get_segment_t0_from_state(state, s) * 10);
            segment.to = inWindow(whisper_full_get_segment_t1_from_state(state, s) * 10);
            const int n = whisper_full_n_tokens_from_state(state, s);
            for (int t = 0; t < n; ++t) {
                const whisper_token_data data = whisper_full_get_token_data_from_state(state, s, t);
                const char* bytes = whisper_token_to_str(context_, data.id);
                TimedToken token;
                token.bytes = bytes ? bytes : "";
                token.special = data.id >= firstSpecial;
                // Without a time of its own a token takes its segment's.
                token.from = data.t0 >= 0 ? inWindow(data.t0 * 10) : segment.from;
                token.to = data.t1 >= 0 ? inWindow(data.t1 * 10) : segment.to;
                segment.tokens.push_back(std::move(token));
            }
            out.push_back(std::move(segment));
        }
        return out;
    }

    whisper_context* const context_;
    const unsigned slots_;
    const unsigned cores_;
    const std::string language_;
    const std::unique_ptr<VadPool> vads_;  // null: the energy plan
    std::mutex mutex_;
    std::condition_variable_any queued_;  // notified when a request comes
    std::deque<Pending> queue_;           // guarded by mutex_
    unsigned running_ = 0;                // guarded by mutex_: windows being recognised
    std::mutex threadsMutex_;
    unsigned threadsTaken_ = 0;  // guarded by threadsMutex_: of the segments decoding now
};

void quiet(ggml_log_level, const char*, void*) {}

// whisper.cpp's processor code is a set of libraries beside this program, one for each
// level of x86-64 (SSE4.2, AVX, AVX2, AVX-512, …); ggml loads the best of those this
// processor runs. Only this folder is searched: ggml's default also tries the current
// folder, whose libraries nobody chose. Returns the folder when no processor library
// loads there, nullopt when one did.
std::optional<std::string> loadProcessorCode() {
    const std::optional<std::filesystem::path> self = runningProgram();
    const std::string folder = self ? self->parent_path().string() : std::string("/proc/self/exe");
    if (self) ggml_backend_load_all_from_path(folder.c_str());
    if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)) return std::nullopt;
    return folder;
}

// --plan: the segments of a whole work file, one line each.
int printPlan(const std::string& wav, const std::string& vadModel) {
    whisper_log_set(quiet, nullptr);
    try {
        if (const std::optional<std::string> folder = loadProcessorCode())
            throw std::runtime_error("no whisper.cpp processor library loads from " + *folder);
        std::unique_ptr<VadPool> vads = vadModel.empty() ? nullptr : VadPool::open(vadModel);
        if (!vadModel.empty() && !vads) throw std::runtime_error("cannot load " + vadModel);
        SegmentRequest request;
        request.wav = wav;
        request.range = {0, WavReader(wav).sampleCount()};
        const std::vector<std::int16_t> samples = readRange(request);
        std::string out;
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (const PackedSegment& segment :
             planWindow(vads.get(), samples, toFloat(samples), threads, wav)) {
            for (const SpeechPiece& piece : segment.pieces)
                out += std::to_string(piece.first) + "+" + std::to_string(piece.count) + " ";
            out.back() = '\n';
        }
        return writeAll(1, out) == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        const std::string message = std::string("kotovane-whisper: ") + error.what() + "\n";
        ::write(2, message.data(), message.size());
        return 1;
    }
}

bool parseCount(const char* text, unsigned& value) {
    return std::from_chars(text, text + std::strlen(text), value).ec == std::errc() && value > 0;
}

// The memory this process may take, from the model's size: its weights, read into
// memory once, a whisper state per window (caches and work buffers, which grow with the
// model) and room for the detectors, the threads' stacks and the audio. A damaged model
// whose sizes would take more (a vocabulary of a billion words, say) makes an
// allocation fail and the load end with a message, rather than exhausting the machine.
// The room is generous: the detectors of a window's parts and the threads that search
// them count too, and a limit that a sound run can reach fails the user's job.
rlim_t memoryLimit(std::uint64_t modelBytes, unsigned slots) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::uint64_t perWindow = 1024 * kMiB + modelBytes / 2;
    return rlim_t(4096 * kMiB + modelBytes + modelBytes / 4 + slots * perWindow);
}

// The data mappings this process holds already (VmData of /proc/self/status): the
// runtime's own, which a sanitizer's shadow memory makes terabytes. 0 when unknown.
std::uint64_t dataInUse() {
    return kilobyteFieldOf(readRegularFile("/proc/self/status", 1 << 16).bytes, "VmData")
        .value_or(0);
}

// Lowers the data limit (heap and private mappings) to what the process holds now and
// memoryLimit more; one already lower stays.
void limitMemory(const char* model, unsigned slots) {
    struct stat info {};
    if (::stat(model, &info) != 0) return;  // the load reports it
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0) return;
    const rlim_t wanted = rlim_t(dataInUse()) + memoryLimit(std::uint64_t(info.st_size), slots);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_DATA, &limit);
}

void sendFailure(const std::string& text) {
    const std::string failure = "X " + text;
    ::send(kSocket, failure.data(), failure.size(), MSG_NOSIGNAL);
}

}  // namespace
}  // namespace kotovane

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        const std::string version = std::string(whisper_version()) + "\n";
        return kotovane::writeAll(1, version) == 0 ? 0 : 1;
    }
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--plan")
        return kotovane::printPlan(argv[2], argc == 4 ? argv[3] : "");
    // An answer pipe whose reader has gone must give EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    unsigned slots = 0, cores = 0;
    if ((argc != 5 && argc != 6) || !kotovane::parseCount(argv[1], slots) ||
        !kotovane::parseCount(argv[2], cores)) {
        const char usage[] = "usage: kotovane-whisper SLOTS CORES LANGUAGE MODEL [VAD_MODEL]\n";
        ::write(2, usage, sizeof usage - 1);
        return 2;
    }
    whisper_log_set(kotovane::quiet, nullptr);
    if (const std::optional<std::string> folder = kotovane::loadProcessorCode()) {
        kotovane::sendFailure("whisper.cpp の処理ライブラリ（libggml-cpu-*.so）を読み込めません: " +
                              *folder);
        return 1;
    }
    kotovane::limitMemory(argv[4], slots);
    // whisper.cpp's loaders throw on sizes past what can be allocated (std::bad_alloc,
    // std::length_error): a damaged file, reported as one.
    whisper_context* context = nullptr;
    try {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        context = whisper_init_from_file_with_params_no_state(argv[4], params);
    } catch (const std::exception&) {
        context = nullptr;
    }
    if (!context) {
        kotovane::sendFailure(std::string("whisper.cpp がモデルを読み込めません: ") + argv[4] +
                              "（壊れているか、whisper.cpp のモデルではありません）");
        return 1;
    }
    std::unique_ptr<kotovane::VadPool> vads;
    if (argc == 6) {
        try {
            vads = kotovane::VadPool::open(argv[5]);
        } catch (const std::exception&) {
            vads.reset();
        }
        if (!vads) {
            kotovane::sendFailure(
                std::string("whisper.cpp が音声区間の検出モデルを読み込めません: ") + argv[5] +
                "（壊れているか、whisper.cpp の検出モデルではありません）");
            return 1;
        }
    }
    if (::send(kotovane::kSocket, "R", 1, MSG_NOSIGNAL) != 1) return 1;
    return kotovane::Server(context, slots, cores, argv[3], std::move(vads)).serve();
}
