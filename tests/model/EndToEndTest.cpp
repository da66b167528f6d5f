// One real job through the real prober, runner, extractor and job store, with a
// recogniser double: the published fields must change in the order the user sees them.
#include <cstdlib>

#include "ModelFixture.h"
#include "runner/TranscriptionRunner.h"
#include "speech/BundledWhisper.h"
#include "speech/Recognizer.h"
#include "speech/SpeechEngine.h"
#include "speechmodels/Digest.h"
#include "speechmodels/LoopbackServer.h"

namespace kotovane::testing {
namespace {

// Hears the same greeting in every file it is given.
class GreetingRecognizer final : public Recognizer {
  public:
    bool isAvailable() const override { return true; }
    // Echoes the language back as its own locale, so no language is refused and the job goes on to
    // recognition.
    std::optional<std::string> supportedLocale(std::string_view language) const override {
        return std::string(language);
    }
    // Returns at once and reports nothing, so no text or share in the trace can come from this
    // double's preparation.
    void prepareModel(const std::string&, std::stop_token, const PreparationReport&) override {}
    // Ignores the audio and calls onResult once, on the calling thread, before it returns. The
    // test tone holds no speech, so the words can only come from here.
    void recognize(const std::filesystem::path&, const std::string&, WorkTurn,
                   const std::function<void(const RecognitionResult&)>& onResult, std::stop_token,
                   const RecognitionProgress&) override {
        RecognitionResult result;
        // The two runs meet at 0.9 s with no gap. The test below counts on this text giving two
        // words but a single line.
        result.runs = {{"こんにちは", RecognizedRange{0.2, 0.9}},
                       {"世界。", RecognizedRange{0.9, 1.6}}};
        result.range = {0.2, 1.6};
        onResult(result);
    }
};

// Gives the kind as its number and leaves out any share, so two phases of one kind read the same
// in the trace.
std::string describe(const std::optional<SpeakerPhase>& phase) {
    if (!phase) return "none";
    return std::to_string(static_cast<int>(phase->kind));
}

// The model on the real runner with recogniser, one worker, no speaker script.
std::unique_ptr<TranscribeModel> modelOnRealRunner(const std::filesystem::path& dir,
                                                   const std::filesystem::path& jobs,
                                                   std::shared_ptr<FakePlayer> player,
                                                   std::shared_ptr<FakePanels> panels,
                                                   std::shared_ptr<Recognizer> recognizer) {
    TranscribeModel::Dependencies dependencies;
    dependencies.jobsDirectory = jobs;
    dependencies.player = std::move(player);
    dependencies.panels = std::move(panels);
    // Finds no script, and the runner's options take the same function, so model and runner agree
    // that there is none.
    dependencies.locateScript = [] { return std::optional<std::filesystem::path>(); };
    RunnerOptions options;
    options.windows = 1;
    options.locateScript = dependencies.locateScript;
    options.temporaryDirectory = dir;
    // Puts the real runner where the fixture's start() would put its scripted one. The probe is
    // left unset, unlike in start(), so the fixture's fixed 60 s never stands in for the measured
    // length.
    dependencies.run = TranscribeModel::runWith(std::make_shared<TranscriptionRunner>(
        std::make_shared<SpeechEngine>(std::move(recognizer)), options));
    return std::make_unique<TranscribeModel>(std::move(dependencies));
}

TEST_F(ModelTest, ARealRunPublishesItsProgressInOrder) {
    const auto source = dir / "talk.wav";
    // Two seconds of sound: this is where the 00:00:02 and the checkpoint 2 expected below come
    // from.
    ASSERT_TRUE(test::makeTone(source, 2, 440, "-ar 16000 -ac 1 -c:a pcm_s16le"));

    // Kept in the fixture's member, so TearDown destroys the model before the temporary folder
    // goes.
    model = modelOnRealRunner(dir, jobs, player, panels, std::make_shared<GreetingRecognizer>());

    std::vector<std::string> trace;
    TranscribeModel* m = model.get();
    QObject::connect(m, &TranscribeModel::busyChanged,
                     [&] { trace.push_back(m->busy() ? "busy" : "idle"); });
    QObject::connect(m, &TranscribeModel::messageChanged,
                     [&] { trace.push_back("message " + m->message()); });
    QObject::connect(m, &TranscribeModel::errorChanged,
                     [&] { trace.push_back("error " + m->error().value_or("none")); });
    // Reads the front job, so the library must hold one whenever this signal comes. The cast drops
    // the fraction: 2.0 is written as 2, but 1.99 would be written as 1.
    QObject::connect(m, &TranscribeModel::libraryChanged, [&] {
        trace.push_back("library checkpoint " +
                        std::to_string(static_cast<int>(m->library().front().checkpoint)));
    });
    QObject::connect(m, &TranscribeModel::selectedIDChanged, [&] { trace.push_back("selected"); });
    QObject::connect(m, &TranscribeModel::linesChanged,
                     [&] { trace.push_back("lines " + std::to_string(m->lines().size())); });
    QObject::connect(m, &TranscribeModel::speakerPhaseChanged,
                     [&] { trace.push_back("phase " + describe(m->speakerPhase())); });

    // Opened only after every connection is made, since "busy" is the first entry expected.
    model->openFile(fileURLFromPath(source));
    ASSERT_TRUE(waitForWork(*model));

    // The whole sequence must match, so an extra or missing signal fails too. No "error" or
    // "phase" entry appears: a run without speakers must not publish either, not even to clear it.
    // The checkpoint moves before the lines do, and the text that says it is saved comes after
    // both.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "busy",
                         "message ファイルを確認中",
                         "library checkpoint 0",
                         "selected",
                         "message 音声認識を準備中",
                         "message 00:00:00 〜 00:00:02 を文字起こし中",
                         "library checkpoint 2",
                         "lines 1",
                         "message 途中結果を保存済み",
                         "library checkpoint 2",  // how the run ended, noted in the job
                         "message 完了",
                         "idle",
                     }));
    ASSERT_EQ(model->library().size(), 1u);
    const Job& job = model->library().front();
    EXPECT_EQ(job.source, fileURLFromPath(source));
    EXPECT_NEAR(job.length, 2.0, 1e-3);
    // Exact, although the length itself is only near 2: a finished job's checkpoint is its length,
    // not a rounded copy.
    EXPECT_EQ(job.checkpoint, job.length);
    EXPECT_EQ(job.words.size(), 2u);
    ASSERT_EQ(model->lines().size(), 1u);
    EXPECT_EQ(model->lines().front().text, "こんにちは世界。");
    // Read back from disk, the folder holds this one job, equal to the one the model shows.
    EXPECT_EQ(JobStore::loadJobs(jobs), std::vector<Job>{job});
    EXPECT_EQ(player->item, job.source);
    EXPECT_FALSE(model->error());
    // No work directory is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // The jobs folder is the one directory allowed to remain; plain files such as talk.wav are
        // passed over.
        EXPECT_FALSE(entry.is_directory() && entry.path() != jobs) << entry.path();
    }
}

// A Japanese job's first use of whisper.cpp downloads its model from a server on this
// machine that sends the second half of the file two bytes at a time: the share
// downloaded reaches the run's progress, rising, while the status text says what
// downloads.
TEST_F(ModelTest, TheFirstDownloadOfAModelShowsItsShareInTheRunsProgress) {
    const auto source = dir / "talk.wav";
    ASSERT_TRUE(test::makeTone(source, 2, 440, "-ar 16000 -ac 1 -c:a pcm_s16le"));
    // 4 + 20 = 24 bytes. The slow part starts after 12, so the other 12 arrive in six pieces,
    // enough for several different shares.
    const std::string body = "lmgg" + std::string(20, 'x');
    LoopbackServer server(body);
    server.setMode(LoopbackServer::Mode::trickle, body.size() / 2);
    Digest digest(Digest::Kind::sha1);
    // Digest and size are taken from the very bytes the server sends, so the entry matches what
    // arrives.
    digest.update(body);
    ModelEntry entry;
    entry.name = "base";
    entry.file = "ggml-base.bin";
    entry.url = server.url(entry.file);
    entry.size = body.size();
    entry.sha1 = digest.finishHex();
    // Ends the test here when there is no program, before the next statement dereferences it.
    ASSERT_TRUE(bundledWhisperProgram());
    BundledWhisperSettings settings{*bundledWhisperProgram(),
                                    entry,
                                    entry.url,
                                    ModelFolder(dir / "Models"),
                                    1,
                                    1,
                                    std::nullopt};

    model = modelOnRealRunner(dir, jobs, player, panels,
                              std::make_shared<BundledWhisperRecognizer>(std::move(settings)));

    std::vector<double> shares;
    std::string statusWhileDownloading;
    TranscribeModel* m = model.get();
    QObject::connect(m, &TranscribeModel::progressChanged, [&] {
        // Progress without a preparation share is skipped, so the status kept is the one shown
        // beside the last share.
        if (!m->runProgress() || !m->runProgress()->preparation) return;
        shares.push_back(*m->runProgress()->preparation);
        statusWhileDownloading = m->runProgress()->status;
    });
    model->openFile(fileURLFromPath(source));
    // True once the model is idle, whether the job succeeded or failed, so the failure expected
    // here doesn't end the test.
    ASSERT_TRUE(waitForWork(*model));

    // Also guards front() and back() below, which need a filled vector.
    ASSERT_GE(shares.size(), 2u) << "the download's share never reached the progress";
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    // Equal neighbours pass the sorted check, so this one asks for a real rise from first to last.
    EXPECT_LT(shares.front(), shares.back());
    EXPECT_GE(shares.front(), 0.0);
    EXPECT_LE(shares.back(), 1.0);
    // 22 of 24 bytes is 0.917 and 20 is 0.833, so a share from the last two pieces must have been
    // shown.
    EXPECT_GE(shares.back(), 0.9);
    // Compares only the beginning of the text; what follows the model's name is free.
    EXPECT_EQ(statusWhileDownloading.rfind("モデル base をダウンロード中", 0), 0u)
        << statusWhileDownloading;
    // The file is no model whisper.cpp can load: the job fails after the download.
    EXPECT_TRUE(std::filesystem::exists(dir / "Models" / entry.file));
}

}  // namespace
}  // namespace kotovane::testing
