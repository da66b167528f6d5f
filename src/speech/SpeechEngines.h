// The recognition engines of this machine (the built-in PocketSphinx and whisper.cpp),
// which one a job uses, and what each can do right now.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.h"
#include "speech/SpeechEngine.h"
#include "speechmodels/ModelCatalog.h"
#include "speechmodels/ModelFolder.h"
#include "store/Engine.h"
#include "store/Job.h"

namespace kotovane {

class CoreBudget;

// The choice for a language when none is made: whisper with "base" for Japanese, the
// built-in engine for English (and anything else, which it then refuses).
EngineChoice defaultEngineChoice(std::string_view language);

// What keeps an engine from serving a language on this machine. The front ends say how
// to mend it; detail says what was found wanting, in words.
struct EngineGap {
    enum class Kind {
        englishOnly,       // the built-in engine, asked for another language than English
        noWhisperProgram,  // no whisper.cpp program to run (detail: where it was looked for)
        other,             // anything else (detail: what, e.g. the unreadable catalogue)
    };
    Kind kind = Kind::other;
    std::string detail;
    friend bool operator==(const EngineGap&, const EngineGap&) = default;
};

// A run's engine is missing from this machine: what (kind) besides the message.
class EngineMissingError : public TranscribeError {
  public:
    EngineMissingError(EngineGap::Kind kind, std::string message)
        : TranscribeError(std::move(message)), kind_(kind) {}
    EngineGap::Kind kind() const noexcept { return kind_; }

  private:
    EngineGap::Kind kind_;
};

struct ModelStatus {
    ModelEntry entry;
    bool installed = false;
};

struct EngineStatus {
    Engine engine = Engine::pocketSphinx;
    std::string title;  // shown to the user
    bool available = false;
    std::optional<std::filesystem::path> program;  // whisper-cli
    std::optional<std::string> version;
    std::string reason;  // why it is not available (what to do: see missing)
    // What is missing when the front end can say how to get it.
    std::optional<EngineGap::Kind> missing;
    std::vector<std::string> languages;
    std::vector<ModelStatus> models;
};

// The windows the bundled whisper.cpp has in flight: one per 4 cores (a few keep every
// core busy, the cores being shared among the windows that run), but no more than the
// memory available holds with a model of modelBytes: the model once with 512 MiB for
// the process, and 256 MiB and a quarter of the model per window (a whisper state's
// caches and work buffers; measured for a large-v3-shaped model: 4.16 GB for one
// window, 0.65 GB for each more). At least one; availableBytes nullopt: the cores alone.
unsigned whisperWindowsFor(unsigned cores, std::uint64_t modelBytes,
                           std::optional<std::uint64_t> availableBytes);

// Threads: any thread may call any member at any time (mutex_ guards the engines made
// so far); the engines it hands out are shared and safe to use from several threads.
class SpeechEngines {
  public:
    struct Options {
        // Segments PocketSphinx decodes at once; 0: one per core.
        unsigned pocketSphinxDecoders = 0;
        // Threads of each whisper-cli process; 0: the measured best for this machine.
        unsigned whisperThreads = 0;
        // Cores the bundled whisper.cpp shares among its windows; 0: every usable core.
        unsigned whisperCores = 0;
        // The choice for jobs that have none yet; absent: defaultEngineChoice.
        std::optional<EngineChoice> preferred;
        // Empty: defaultModelsDirectory().
        std::filesystem::path modelsDirectory;
        // Absent: ModelCatalog::load() (which reads the environment).
        std::optional<ModelCatalog> catalog;
    };

    SpeechEngines();
    explicit SpeechEngines(Options options);
    ~SpeechEngines();

    // The job's own choice when it has one, else the preferred one, else the default;
    // a whisper choice without a model gets "base" ("base.en" for an English preference).
    // Throws TranscribeError for an engine of the job that is none of this machine's.
    EngineChoice choiceFor(const Job& job) const;

    // The catalogue's speech model of that name. Throws TranscribeError for a name the
    // catalogue lacks or a voice-activity model, PlatformError when the catalogue cannot
    // be read. (engineFor checks a whisper choice's model with it; a Slurm submission
    // checks --model with it before any task runs.)
    const ModelEntry& speechModel(const std::string& name) const;

    // The engine of a choice, made once per choice. Throws TranscribeError for an
    // unknown model, EngineMissingError for a missing whisper.cpp program (naming it and where to
    // look), PlatformError when the catalogue cannot be read.
    std::shared_ptr<const SpeechEngine> engineFor(const EngineChoice& choice) const;

    // Every engine with its state, languages and models, for the command line and the
    // window. Looks at the disk; never throws but std::bad_alloc.
    std::vector<EngineStatus> describe() const;
    // The whisper.cpp entry of describe() without its version: the program, whether it
    // can be used, why not, and the catalogue's models. Looks at the disk (PATH, the
    // models folder); never throws but std::bad_alloc.
    EngineStatus whisperStatus() const;

    // nullopt when the engine chosen (only the engine counts; absent: the language's
    // default) can serve the language with what is installed or can be downloaded;
    // else what keeps it from doing so. Looks at the disk.
    std::optional<EngineGap> unavailable(std::string_view language,
                                         const std::optional<EngineChoice>& chosen) const;
    // The same, from a whisperStatus() read before; does not look at the disk.
    static std::optional<EngineGap> unavailable(std::string_view language,
                                                const std::optional<EngineChoice>& chosen,
                                                const EngineStatus& whisper);

    // Adds a whisper.cpp model file the user has to the models folder, as the catalogue
    // entry it matches (ModelFolder::importModel): the one import of the window's
    // "モデルを追加…" and of `kotovane models import`. Blocks on the copy; any thread.
    const ModelEntry& importModel(const std::filesystem::path& file,
                                  ModelOrigin origin = ModelOrigin::catalogue,
                                  std::stop_token stop = {}) const;

    const ModelFolder& folder() const noexcept { return folder_; }
    // Throws PlatformError when the catalogue could not be read.
    const ModelCatalog& catalog() const;
    // The threads per whisper-cli process that this machine runs fastest with.
    unsigned whisperThreads() const noexcept;

  private:
    Options options_;
    ModelFolder folder_;
    std::optional<ModelCatalog> catalog_;
    std::string catalogError_;
    std::shared_ptr<CoreBudget> budget_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const SpeechEngine>> made_;  // guarded
};

}  // namespace kotovane
