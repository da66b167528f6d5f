/*
 * Checks how SpeechEngine drives a recogniser, and how engine choices are parsed and made for a
 * job. In most engine tests a scripted recogniser is filled in, prepareRecognizer or
 * transcribeChunk is called, and the returned words or error text are compared along with what the
 * recogniser recorded. Test and engine share that object through a shared_ptr, so it can still be
 * changed and read after the engine is built. The tests on language spellings use a default-built
 * engine instead, and the accepted spellings need its US English model to be in place. The last
 * tests cover the text form of a choice and which engine wins for a job.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechEngines.h"

namespace kotovane {
namespace {

// Two different refusals, no recognition at all and no locale for the language, must carry exactly
// this text, because the tests compare the whole string.
constexpr const char* kUnavailable =
    "このコンピューターでは、選んだ言語のオンデバイス文字起こしを利用できません。";

// Scripted recogniser: answers from fields and records what it was asked.
class FakeRecognizer : public Recognizer {
  public:
    bool available = true;
    // Answered for whatever language is asked; a test resets it to make the language unsupported.
    std::optional<std::string> locale = "en-US";
    std::optional<PlatformError> modelFailure;
    std::optional<PlatformError> recognizeFailure;
    std::vector<RecognitionResult> results;
    // Points at a stop source owned by the test, which must outlive the recognize call.
    std::stop_source* stopAfterResults = nullptr;  // requested once all results are out

    // Filled by prepareModel, so an empty list shows that a refusal came before any model work.
    std::vector<std::string> preparedLocales;
    std::vector<std::string> languagesAsked;
    int recognizeCalls = 0;

    bool downloads = false;

    bool isAvailable() const override { return available; }
    bool mayDownloadModel() const override { return downloads; }
    std::optional<std::string> supportedLocale(std::string_view language) const override {
        // The interface makes this method const, yet the question has to be recorded. The cast is
        // well defined because the tests create their fakes as non-const objects.
        const_cast<FakeRecognizer*>(this)->languagesAsked.emplace_back(language);
        return locale;
    }
    void prepareModel(const std::string& l, std::stop_token, const PreparationReport&) override {
        preparedLocales.push_back(l);
        // The locale is recorded before the throw, so a failed preparation still shows up in
        // preparedLocales.
        if (modelFailure) throw *modelFailure;
    }
    void recognize(const std::filesystem::path&, const std::string&, WorkTurn,
                   const std::function<void(const RecognitionResult&)>& onResult, std::stop_token,
                   const RecognitionProgress&) override {
        ++recognizeCalls;
        // The order is results, then stop, then failure. A stop therefore arrives when words have
        // already been delivered, which is the case the cancellation test needs.
        for (const RecognitionResult& r : results) onResult(r);
        if (stopAfterResults) stopAfterResults->request_stop();
        if (recognizeFailure) throw *recognizeFailure;
    }
};

// Runs the call and returns the text of the Error it throws. An exception of another type is not
// caught and fails the test by escaping; a call that throws nothing records a failure and yields
// an empty string.
template <typename Error, typename F>
std::string messageOf(F&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no error of the expected type";
    return {};
}

TEST(PrepareRecognizerTest, ReturnsTheSupportedLocaleAfterPreparingItsModel) {
    auto fake = std::make_shared<FakeRecognizer>();
    SpeechEngine engine(fake);
    // The underscore spelling reaches the recogniser untouched, while the model is prepared for,
    // and the caller receives, the locale that the recogniser answered.
    EXPECT_EQ(engine.prepareRecognizer("en_US"), "en-US");
    EXPECT_EQ(fake->languagesAsked, std::vector<std::string>{"en_US"});
    EXPECT_EQ(fake->preparedLocales, std::vector<std::string>{"en-US"});
}

TEST(PrepareRecognizerTest, RefusesWhenRecognitionIsUnavailable) {
    auto fake = std::make_shared<FakeRecognizer>();
    fake->available = false;
    EXPECT_EQ(messageOf<TranscribeError>([&] { SpeechEngine(fake).prepareRecognizer("en-US"); }),
              kUnavailable);
    EXPECT_TRUE(fake->preparedLocales.empty());
}

TEST(PrepareRecognizerTest, RefusesALanguageWithoutSupportedLocale) {
    auto fake = std::make_shared<FakeRecognizer>();
    fake->locale.reset();
    EXPECT_EQ(messageOf<TranscribeError>([&] { SpeechEngine(fake).prepareRecognizer("ja-JP"); }),
              kUnavailable);
    EXPECT_TRUE(fake->preparedLocales.empty());
}

TEST(PrepareRecognizerTest, PassesAModelFailureOnUnchanged) {
    auto fake = std::make_shared<FakeRecognizer>();
    // The error has to arrive as a PlatformError with the same text; turned into an unrelated
    // type, it would slip past the handler in messageOf.
    fake->modelFailure = PlatformError("model missing here");
    EXPECT_EQ(messageOf<PlatformError>([&] { SpeechEngine(fake).prepareRecognizer("en"); }),
              "model missing here");
}

TEST(PrepareRecognizerTest, RealRecognizerAcceptsTheSpellingsOfUsEnglish) {
    SpeechEngine engine;
    // Separator, letter case, a missing region and a charset suffix may all differ, and each
    // spelling still has to end as the one locale en-US.
    for (const char* language : {"en-US", "en_US", "en-us", "en", "EN_us", "en_US.UTF-8"}) {
        EXPECT_EQ(engine.prepareRecognizer(language), "en-US") << language;
    }
}

TEST(PrepareRecognizerTest, RealRecognizerRefusesOtherLanguages) {
    SpeechEngine engine;
    // Near misses matter here: en-GB shares the language but not the region, and "english" merely
    // begins with "en". The empty string is refused like the others.
    for (const char* language : {"ja-JP", "ja", "en-GB", "de", "", "english"}) {
        EXPECT_EQ(messageOf<TranscribeError>([&] { engine.prepareRecognizer(language); }),
                  kUnavailable)
            << language;
    }
}

TEST(PrepareRecognizerTest, MissingModelNamesTheFolderAndThePackage) {
    const std::filesystem::path missing = "/nonexistent/kotovane-model";
    SpeechEngine engine(std::make_shared<PocketSphinxRecognizer>(missing));
    const std::string message =
        messageOf<PlatformError>([&] { engine.prepareRecognizer("en-US"); });
    // The model is looked for in the en-us subfolder of the given folder, so the message must show
    // that full path and not just the parent.
    EXPECT_NE(message.find((missing / "en-us").string()), std::string::npos) << message;
    EXPECT_NE(message.find("pocketsphinx-en-us"), std::string::npos) << message;
}

TEST(PrepareRecognizerTest, MayDownloadOnlyWhenTheRecognizerMay) {
    auto fake = std::make_shared<FakeRecognizer>();
    const SpeechEngine engine(fake);
    EXPECT_FALSE(engine.mayDownloadModel());
    // Changed after the engine was built: the engine has to ask its recogniser on each call, not
    // remember the first answer.
    fake->downloads = true;
    EXPECT_TRUE(engine.mayDownloadModel());
    // The built-in engine's model is installed with it.
    EXPECT_FALSE(SpeechEngine().mayDownloadModel());
}

TEST(TranscribeChunkTest, ConvertsTheResultsWithOffsetAndLimit) {
    auto fake = std::make_shared<FakeRecognizer>();
    // Times are relative to the chunk and deliberately out of order. With offset 100 and limit
    // 105, "early" at 0.5 to 1 becomes 100.5 to 101, and "late" at 4 to 6 becomes 104 to 106, cut
    // to 105. The entry marked false is dropped, and the rest come out sorted by start.
    fake->results = {
        {true, {{"late", RecognizedRange{4, 6}}}, {4, 6}},
        {true, {{"early", RecognizedRange{0.5, 1}}}, {0.5, 1}},
        {false, {{"draft", RecognizedRange{0, 1}}}, {0, 1}},
    };
    const std::vector<Word> words =
        SpeechEngine(fake).transcribeChunk("chunk.wav", "en-US", 100, 105, {});
    EXPECT_EQ(words, (std::vector<Word>{{100.5, 101, "early"}, {104, 105, "late"}}));
}

TEST(TranscribeChunkTest, CancelledBeforehandDoesNotRecognize) {
    auto fake = std::make_shared<FakeRecognizer>();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(SpeechEngine(fake).transcribeChunk("chunk.wav", "en-US", 0, 1, stop.get_token()),
                 CancellationError);
    // The exception alone would not show that the recogniser was left untouched; the call count
    // does.
    EXPECT_EQ(fake->recognizeCalls, 0);
}

TEST(TranscribeChunkTest, CancelledDuringRecognitionFailsWithCancellation) {
    auto fake = std::make_shared<FakeRecognizer>();
    std::stop_source stop;
    fake->results = {{true, {{"word", RecognizedRange{0, 1}}}, {0, 1}}};
    // The stop comes after a complete result was delivered, and the call must still end in
    // CancellationError instead of returning that word.
    fake->stopAfterResults = &stop;
    EXPECT_THROW(SpeechEngine(fake).transcribeChunk("chunk.wav", "en-US", 0, 1, stop.get_token()),
                 CancellationError);
}

TEST(TranscribeChunkTest, PassesARecognitionFailureOnUnchanged) {
    auto fake = std::make_shared<FakeRecognizer>();
    fake->recognizeFailure = PlatformError("cannot read chunk.wav");
    EXPECT_EQ(messageOf<PlatformError>(
                  [&] { SpeechEngine(fake).transcribeChunk("chunk.wav", "en-US", 0, 1, {}); }),
              "cannot read chunk.wav");
}

// The one-word form of a choice, as the window's engine list holds it.
TEST(EngineChoiceText, ParsesWhatItFormatsAndRefusesTheRest) {
    // An empty choice marks a text that must be refused: wrong case, a slash with no model after
    // it, a model on an engine that takes none, or an unknown name.
    const struct {
        const char* text;
        std::optional<EngineChoice> choice;
    } cases[] = {
        {"pocketsphinx", EngineChoice{Engine::pocketSphinx, std::nullopt}},
        {"whisper", EngineChoice{Engine::whisper, std::nullopt}},
        {"whisper/base", EngineChoice{Engine::whisper, "base"}},
        {"whisper/large-v3-turbo", EngineChoice{Engine::whisper, "large-v3-turbo"}},
        {"", std::nullopt},
        {"Whisper", std::nullopt},
        {"whisper/", std::nullopt},
        {"pocketsphinx/base", std::nullopt},
        {"vosk", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseEngineChoice(c.text), c.choice);
        // Formatting is checked for accepted texts alone, as a refused one has no choice to
        // format. Each accepted text must come back exactly.
        if (c.choice) {
            EXPECT_EQ(formatEngineChoice(*c.choice), c.text);
        }
    }
    EXPECT_EQ(parseEngine("pocketsphinx"), Engine::pocketSphinx);
    // parseEngine reads a bare engine name, so the form with a model is refused here although
    // parseEngineChoice accepts it.
    EXPECT_EQ(parseEngine("whisper/base"), std::nullopt);
}

// Which engine a job runs on: its own, else the preferred one, else its language's.
TEST(EngineChoiceForJob, TheJobsOwnChoiceGoesFirstAndAnUnknownEngineIsRefused) {
    SpeechEngines::Options options;
    options.catalog = ModelCatalog::builtIn();
    const SpeechEngines engines(options);
    options.catalog = ModelCatalog::builtIn();
    // The preference names no model, which leaves the model to be picked by the job's language:
    // base.en for en-US below.
    options.preferred = EngineChoice{Engine::whisper, std::nullopt};
    const SpeechEngines preferring(options);
    const auto job = [](std::optional<std::string> engine, std::optional<std::string> model,
                        std::string language) {
        Job made;
        // As a job file names it, known to this build or not.
        if (engine) made.engine = EngineName::fromFile(std::move(*engine));
        made.model = std::move(model);
        made.language = std::move(language);
        return made;
    };
    const EngineChoice builtIn{Engine::pocketSphinx, std::nullopt};
    EXPECT_EQ(engines.choiceFor(job(std::nullopt, std::nullopt, "ja-JP")),
              (EngineChoice{Engine::whisper, "base"}));
    EXPECT_EQ(engines.choiceFor(job(std::nullopt, std::nullopt, "en-US")), builtIn);
    // The model named by a pocketsphinx job is dropped, so the result equals the plain built-in
    // choice.
    EXPECT_EQ(engines.choiceFor(job("pocketsphinx", "base", "en-US")), builtIn);
    EXPECT_EQ(engines.choiceFor(job("whisper", "small", "en-US")),
              (EngineChoice{Engine::whisper, "small"}));
    EXPECT_EQ(preferring.choiceFor(job(std::nullopt, std::nullopt, "en-US")),
              (EngineChoice{Engine::whisper, "base.en"}));
    // The job's own engine beats the preferred whisper.
    EXPECT_EQ(preferring.choiceFor(job("pocketsphinx", std::nullopt, "en-US")), builtIn);
    // Caught by hand so that the text can be compared too: it must quote the unknown name and list
    // the engines that can be chosen.
    try {
        engines.choiceFor(job("vosk", std::nullopt, "en-US"));
        ADD_FAILURE() << "an unknown engine was taken";
    } catch (const TranscribeError& error) {
        EXPECT_STREQ(
            error.what(),
            "知らない音声認識エンジンです: vosk（pocketsphinx か whisper を選んでください）");
    }
}

}  // namespace
}  // namespace kotovane
