/*
 * Decides which recogniser a job gets, builds it on first demand and keeps it for later calls, and
 * reports which engines can be used. A job goes through choiceFor, and engineFor turns that choice
 * into an engine cached in made_ under the choice's formatted text, with mutex_ guarding the
 * cache. Model names are looked up in a catalog obtained at construction; a failure to load it is
 * kept as text and thrown when the catalog is first needed, so PocketSphinx works without one. The
 * status methods build no SpeechEngine.
 */
#include "speech/SpeechEngines.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/Cores.h"
#include "core/Errors.h"
#include "speech/BundledWhisper.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/WhisperCliRecognizer.h"

namespace kotovane {

namespace {

constexpr std::string_view kDefaultWhisperModel = "base";
constexpr std::string_view kDefaultEnglishWhisperModel = "base.en";
// Threads of one whisper-cli process: more windows at once with this many threads each
// finished sooner than fewer windows with more threads (see bench/whisper).
constexpr unsigned kWhisperThreadsPerProcess = 4;

// Looks at the first two characters in lower case, so "ja", "JA-JP" and "ja_JP" all match. The
// cast to unsigned char is needed because std::tolower is undefined for negative values.
bool isJapanese(std::string_view language) {
    std::string lower;
    for (char c : language.substr(0, 2))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "ja";
}

// Windows recognised at once by the bundled whisper.cpp: each holds a whisper state
// (the encoder's and decoder's working memory), and the cores go to the windows that
// run, so a few suffice to keep every core busy.
constexpr unsigned kWhisperCoresPerWindow = 4;

// How many windows the bundled whisper.cpp recognises at once on that many cores, before
// whisperWindowsFor holds it to the memory available; the runner looks no further ahead
// than the windows in flight (Recognizer::windowsAtOnce).
unsigned whisperWindowsInFlight(unsigned cores) {
    // Rounds up: 4 cores give 1 window, 6 give 2 and 16 give 4. The lower bound of 1 covers a core
    // count of 0.
    return std::max(1u, (cores + kWhisperCoresPerWindow - 1) / kWhisperCoresPerWindow);
}

// The bundled program, unless KOTOVANE_WHISPER names a whisper-cli of the user's own.
std::optional<std::filesystem::path> bundledUnlessOverridden() {
    // A variable that is set but empty counts as not set. With a name in it, callers get nullopt
    // and turn to findWhisperProgram instead.
    if (const char* named = std::getenv("KOTOVANE_WHISPER"); named && *named) return std::nullopt;
    return bundledWhisperProgram();
}

}  // namespace

EngineChoice defaultEngineChoice(std::string_view language) {
    if (isJapanese(language)) return {Engine::whisper, std::string(kDefaultWhisperModel)};
    return {Engine::pocketSphinx, std::nullopt};
}

// The smaller of what the cores and the memory allow, and at least 1. For a model of 1024 MiB,
// once is 1536 MiB and perWindow 512 MiB, so 4096 MiB available leave room for 5 windows: 32 cores
// (8 windows) are held to 5, while 8 cores stay at 2.
unsigned whisperWindowsFor(unsigned cores, std::uint64_t modelBytes,
                           std::optional<std::uint64_t> availableBytes) {
    const unsigned byCores = whisperWindowsInFlight(cores);
    if (!availableBytes) return byCores;
    constexpr std::uint64_t kMiB = 1 << 20;
    const std::uint64_t once = modelBytes + 512 * kMiB;
    const std::uint64_t perWindow = 256 * kMiB + modelBytes / 4;
    // Must come before the subtraction below, which is unsigned and would wrap round to a huge
    // count when less than once is available.
    if (*availableBytes <= once + perWindow) return 1;
    // The minimum is taken in 64 bits, before the cast, so a large quotient cannot be truncated.
    return static_cast<unsigned>(
        std::min<std::uint64_t>(byCores, (*availableBytes - once) / perWindow));
}

SpeechEngines::SpeechEngines() : SpeechEngines(Options{}) {}

// folder_ is initialised from options_, not from the parameter, which has been moved from by then;
// options_ therefore has to stay declared before folder_ in the class.
SpeechEngines::SpeechEngines(Options options)
    : options_(std::move(options)),
      folder_(options_.modelsDirectory.empty() ? defaultModelsDirectory()
                                               : options_.modelsDirectory),
      budget_(std::make_shared<CoreBudget>(usableCores())) {
    if (options_.catalog) {
        catalog_ = std::move(options_.catalog);
        options_.catalog.reset();
    } else {
        try {
            catalog_ = ModelCatalog::load();
        } catch (const std::exception& error) {
            // Kept rather than thrown, so that construction succeeds; catalog() throws it as a
            // PlatformError and whisperStatus shows it as the reason.
            catalogError_ = error.what();
        }
    }
}

SpeechEngines::~SpeechEngines() = default;

// Refuses a name the catalog lacks as well as a listed model of another kind, so engineFor gets a
// speech model or an exception.
const ModelEntry& SpeechEngines::speechModel(const std::string& name) const {
    const ModelEntry* entry = catalog().find(name);
    if (!entry)
        throw TranscribeError("whisper.cpp のモデル一覧にないモデルです: " + name +
                              "（kotovane models list で名前を確かめてください）");
    if (entry->kind != ModelKind::speech)
        throw TranscribeError("whisper.cpp のモデル " + name +
                              " は音声区間の検出用で、文字起こしには使えません");
    return *entry;
}

const ModelEntry& SpeechEngines::importModel(const std::filesystem::path& file, ModelOrigin origin,
                                             std::stop_token stop) const {
    return folder_.importModel(file, catalog(), origin, std::move(stop));
}

const ModelCatalog& SpeechEngines::catalog() const {
    if (!catalog_) throw PlatformError(catalogError_);
    return *catalog_;
}

// 0 in the options means the default of 4. Either number is capped at the budget's cores, so a
// machine with 2 cores gets 2 threads.
unsigned SpeechEngines::whisperThreads() const noexcept {
    if (options_.whisperThreads > 0) return std::min(options_.whisperThreads, budget_->cores());
    return std::min(kWhisperThreadsPerProcess, budget_->cores());
}

// The job's own engine comes first, then the preference in the options, then the default for the
// language.
EngineChoice SpeechEngines::choiceFor(const Job& job) const {
    EngineChoice choice;
    if (job.engine) {
        const auto engine = job.engine->engine();
        if (!engine)
            throw TranscribeError("知らない音声認識エンジンです: " + job.engine->text() +
                                  "（pocketsphinx か whisper を選んでください）");
        choice = {*engine, job.model};
    } else if (options_.preferred) {
        choice = *options_.preferred;
    } else {
        choice = defaultEngineChoice(job.language);
    }
    // Reached when the job or the preference names whisper without a model: Japanese gets "base",
    // other languages "base.en".
    if (choice.engine == Engine::whisper && !choice.model) {
        choice.model = std::string(isJapanese(job.language) ? kDefaultWhisperModel
                                                            : kDefaultEnglishWhisperModel);
    }
    // A model left over in the job or the preference means nothing to PocketSphinx, so it is
    // dropped from the choice.
    if (choice.engine == Engine::pocketSphinx) choice.model.reset();
    return choice;
}

// The lock is held while an engine is built, so two callers with the same choice cannot build it
// twice; callers with other choices wait meanwhile. An exception leaves nothing in made_, so the
// next call tries afresh, for instance after a missing program has been installed.
std::shared_ptr<const SpeechEngine> SpeechEngines::engineFor(const EngineChoice& choice) const {
    const std::string key = formatEngineChoice(choice);
    const std::lock_guard lock(mutex_);
    if (auto found = made_.find(key); found != made_.end()) return found->second;
    std::shared_ptr<const SpeechEngine> engine;
    if (choice.engine == Engine::pocketSphinx) {
        engine = std::make_shared<const SpeechEngine>(makePocketSphinxRecognizer(
            defaultPocketSphinxModelDir(), options_.pocketSphinxDecoders));
    } else {
        const ModelEntry* entry =
            &speechModel(choice.model.value_or(std::string(kDefaultWhisperModel)));
        if (const auto bundled = bundledUnlessOverridden()) {
            const unsigned cores = options_.whisperCores > 0
                                       ? std::min(options_.whisperCores, budget_->cores())
                                       : budget_->cores();
            // The number of windows follows from the memory available at this moment and stays
            // with the cached engine; later changes in free memory do not alter it.
            BundledWhisperSettings settings{
                *bundled,
                *entry,
                catalog().urlOf(*entry),
                folder_,
                whisperWindowsFor(cores, entry->size, availableMemory()),
                cores,
                voiceActivityModel(folder_)};
            engine = std::make_shared<const SpeechEngine>(
                std::make_shared<BundledWhisperRecognizer>(std::move(settings)));
            made_.emplace(key, engine);
            return engine;
        }
        std::string why;
        const auto program = findWhisperProgram(&why);
        if (!program)
            throw EngineMissingError(EngineGap::Kind::noWhisperProgram,
                                     "whisper.cpp が見つかりません（" + why + "）。");
        // Each whisper-cli engine made here, whatever its model, is given the same budget_,
        // whereas the bundled one gets a plain number of cores.
        WhisperSettings settings{*program, *entry,           catalog().urlOf(*entry),
                                 folder_,  whisperThreads(), budget_};
        engine = std::make_shared<const SpeechEngine>(
            std::make_shared<WhisperCliRecognizer>(std::move(settings)));
    }
    made_.emplace(key, engine);
    return engine;
}

std::vector<EngineStatus> SpeechEngines::describe() const {
    std::vector<EngineStatus> out;

    EngineStatus builtIn;
    builtIn.engine = Engine::pocketSphinx;
    builtIn.title = "PocketSphinx（内蔵）";
    builtIn.languages = {"en-US"};
    // checkModel throws for a missing model and starts no decoder process; the exception's text
    // becomes the reason, and available keeps its initial value.
    try {
        PocketSphinxRecognizer(defaultPocketSphinxModelDir()).checkModel("en-US");
        builtIn.available = decoderProgram().has_value();
        if (!builtIn.available)
            builtIn.reason = "音声認識プログラム kotovane-recognize が見つかりません";
    } catch (const std::exception& error) {
        builtIn.reason = error.what();
    }
    out.push_back(std::move(builtIn));

    EngineStatus whisper = whisperStatus();
    // Filled in here and not in whisperStatus, so that unavailable(), which does not use the
    // version, does without the query.
    if (whisper.program && !whisper.version) whisper.version = whisperVersion(*whisper.program);
    out.push_back(std::move(whisper));
    return out;
}

EngineStatus SpeechEngines::whisperStatus() const {
    EngineStatus whisper;
    whisper.engine = Engine::whisper;
    whisper.title = "whisper.cpp";
    whisper.languages = {"ja-JP", "en-US"};
    std::string why;
    if (const auto bundled = bundledUnlessOverridden()) {
        whisper.title = "whisper.cpp（同梱）";
        whisper.program = bundled;
        whisper.version = bundledWhisperVersion();
    } else {
        whisper.program = findWhisperProgram(&why);
        if (!whisper.program) {
            whisper.reason = why;
            whisper.missing = EngineGap::Kind::noWhisperProgram;
        }
    }
    // Models are listed even when no program was found. The catalog's error is reported just when
    // no reason stands yet, so a missing program is named first.
    if (catalog_) {
        for (const ModelEntry& entry : catalog_->entries())
            if (entry.kind == ModelKind::speech)
                whisper.models.push_back({entry, folder_.isInstalled(entry)});
    } else if (whisper.reason.empty()) {
        whisper.reason = catalogError_;
    }
    // Asks for a program and a catalog, not for an installed model; which models are present is
    // told by the models list.
    whisper.available = whisper.program.has_value() && catalog_.has_value();
    return whisper;
}

std::optional<EngineGap> SpeechEngines::unavailable(
    std::string_view language, const std::optional<EngineChoice>& chosen) const {
    const EngineChoice choice = chosen ? *chosen : defaultEngineChoice(language);
    // Only whisper.cpp needs the disk looked at.
    if (choice.engine == Engine::pocketSphinx) return unavailable(language, chosen, {});
    return unavailable(language, chosen, whisperStatus());
}

// Works from a status handed in, so one status can answer for several languages. With no choice
// given, "ja-JP" is judged as whisper and "en-US" as PocketSphinx.
std::optional<EngineGap> SpeechEngines::unavailable(std::string_view language,
                                                    const std::optional<EngineChoice>& chosen,
                                                    const EngineStatus& whisper) {
    const EngineChoice choice = chosen ? *chosen : defaultEngineChoice(language);
    if (choice.engine == Engine::pocketSphinx) {
        if (language.starts_with("en")) return std::nullopt;
        return EngineGap{EngineGap::Kind::englishOnly, {}};
    }
    if (whisper.available) return std::nullopt;
    // A found program with an unreadable catalog sets no missing kind, so it comes out as other,
    // with the catalog's error as its text.
    return EngineGap{whisper.missing.value_or(EngineGap::Kind::other), whisper.reason};
}

}  // namespace kotovane
