// The window's root view: what closes while work runs, the options area, drops, the
// deletion and rename dialogs, and the fresh detail of another job.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <fstream>

#include "UiFixture.h"
#include "speechmodels/ModelCatalog.h"
#include "support/TestSupport.h"
#include "transcript/TranscriptExporter.h"
#include "ui/Content.h"
#include "ui/MainWindow.h"

namespace kotovane::testing {
namespace {

// Two one-word sentences with a gap between them, which the transcript shows as two rows. The
// times matter: a player position of 3.2 s lies inside the second word (3.0 to 3.5) and so picks
// row 1, which the playback test relies on.
const std::vector<Word> kTwoRows = {{0.0, 0.5, "一行目。"}, {3.0, 3.5, "二行目。"}};

// Base of the tests here. A test first sets up what start() is to find (stored jobs, script,
// engines, run), then calls start() for the model and show() for the window, and acts on the
// widgets that Content hands out. settle() comes between an action and the checks wherever the
// view needs the event loop to catch up. Answers for the file panels are queued in panels
// beforehand, and the requests made are counted there.
class ContentTest : public UiTest {
  protected:
    // Needs the model, so start() has to come first. The returned reference belongs to the window
    // and is good until window is reset or replaced.
    ui::Content& show() {
        window = std::make_unique<ui::MainWindow>(*model, ui::VideoSurfaceFactory{});
        window->show();
        settle();
        return window->content();
    }
    // The window was built on a reference to the model, so it has to be gone before the base
    // fixture takes its own state down.
    void TearDown() override {
        window.reset();
        UiTest::TearDown();
    }
    // Engines whose catalogue lists "base" as kModel, by its SHA-1 as sha1sum gives it
    // (an import takes only the catalogue's file), with the models folder in dir.
    void useCatalogueOfTheTestModel() {
        std::string why;
        SpeechEngines::Options options;
        options.modelsDirectory = dir / "Models";
        // The size and the SHA-1 describe the bytes of kModel: 4 + 96 = 100. Changing kModel means
        // changing both here, or the import in the tests below is refused.
        options.catalog = ModelCatalog::parse(
            R"([{"name":"base","file":"ggml-base.bin","url":"ggml-base.bin","size":100,"sha1":")"
            R"(9349180e4163d997678a392cd7055ea432069679"}])",
            why);
        engines = std::make_shared<const SpeechEngines>(std::move(options));
    }
    const std::string kModel = "lmgg" + std::string(96, 'x');
    std::unique_ptr<ui::MainWindow> window;
};

// The first size on a 1920 × 1080 screen at twice the scale (940 × 480 points) shows the
// whole sidebar, the open button and the speaker options among it, with a full list; on
// a 1366 × 768 screen at twice the scale (663 × 324) the open button stays in view.
TEST_F(ContentTest, AShortWindowKeepsTheOpenButtonAndTheOptionsInView) {
    // The creation times rise from 100 to 107, and eight jobs give the list more than it can show
    // at the smaller sizes, so it competes with the options for height.
    for (int i = 0; i < 8; ++i) storeJob("file" + std::to_string(i) + ".m4a", 100 + i, kTwoRows);
    script = dir / "diarize.sh";
    std::ofstream(*script) << "#!/bin/bash\n";
    start();
    auto& content = show();
    // visibleRegion() leaves out what the parents clip, so a widget cut off at an edge or scrolled
    // partly out of view has a smaller bounding box than its own rect(). isVisible() alone would
    // still be true for it.
    const auto wholly = [&](QWidget* widget) {
        return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
    };
    for (const QSize size : {QSize(940, 480), QSize(663, 324)}) {
        SCOPED_TRACE(size.height());
        window->resize(size);
        settle();
        // A layout with a larger minimum size would keep the window from shrinking this far, and
        // the checks below would then pass at a size nobody asked for.
        ASSERT_EQ(window->size(), size);
        EXPECT_TRUE(wholly(content.openButton()));
        EXPECT_GE(content.libraryView()->height(), 2 * 48);
        // The shorter window (324) promises just the open button and 96 points of list; the
        // options are checked at 480.
        if (size.height() < 480) continue;
        EXPECT_TRUE(wholly(content.speakersToggle()));
        EXPECT_TRUE(wholly(content.speakerCountPicker()));
        EXPECT_TRUE(wholly(content.caption()));
    }
}

TEST_F(ContentTest, WhileWorkRunsOnlyTheRunningJobIsClosed) {
    storeJob("older.m4a", 100, kTwoRows);
    // Saved up to 30 of 60 seconds, so it can be resumed. Being newer (200 against 100) it takes
    // row 0 and is the job selected at start, which makes older.m4a row 1.
    const Job unfinished = storeJob("unfinished.m4a", 200, kTwoRows, 30, 60);
    script = dir / "diarize.sh";
    // Keeps the resumed run going until it is stopped, so the busy state below lasts as long as
    // the checks need it.
    blockRuns();
    auto& model = start();
    auto& content = show();
    // Key sequences reach shortcuts in the active window, so the test waits for activation before
    // it sends Ctrl+O further down.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_NE(content.jobDetail(), nullptr);
    // isVisibleTo() asks whether the button would show if the window did, so the answer does not
    // depend on the state of the window on the screen.
    EXPECT_TRUE(content.jobDetail()->resumeButton()->isVisibleTo(window.get()));
    EXPECT_FALSE(content.jobDetail()->stopButton()->isVisibleTo(window.get()));

    model.resumeSelected();
    ASSERT_TRUE(model.busy());
    settle();
    // The list stays open; the running job (row 0) cannot be deleted, the other can.
    EXPECT_TRUE(content.libraryView()->isEnabled());
    {
        // The menu has the window as its parent, but the test owns it: it is destroyed at the end
        // of the block, well before the window, so it is not deleted twice.
        std::unique_ptr<QMenu> running(content.makeRowMenu(0, window.get()));
        EXPECT_FALSE(running->findChild<QAction*>("recording.delete")->isEnabled());
    }
    // Opening stays open: a file opened now waits for its turn.
    EXPECT_TRUE(content.optionsArea()->isEnabled());
    EXPECT_TRUE(content.openButton()->isEnabled());
    EXPECT_TRUE(content.emptyOpenButton()->isEnabled());
    std::unique_ptr<QMenu> menu(content.makeRowMenu(1, window.get()));
    // Actions are found by object name, which keeps the check independent of the label's wording
    // and of the order of the entries.
    QAction* remove = menu->findChild<QAction*>("recording.delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_TRUE(content.jobDetail()->exportButton()->isEnabled());
    EXPECT_TRUE(content.jobDetail()->stopButton()->isVisibleTo(window.get()));
    EXPECT_FALSE(content.jobDetail()->resumeButton()->isVisibleTo(window.get()));
    QTest::keySequence(window.get(), QKeySequence::Open);
    QTest::qWait(300);
    EXPECT_EQ(panels->openRequests.size(), 1u);  // answered "cancelled": nothing waits
    EXPECT_EQ(model.queued(), 0u);

    // Stopping ends the blocked run. The job keeps its selection and is still unfinished, so the
    // resume button takes the place of the stop button again.
    content.jobDetail()->stopButton()->click();
    ASSERT_TRUE(waitForWork(model));
    settle();
    EXPECT_TRUE(content.libraryView()->isEnabled());
    EXPECT_TRUE(content.optionsArea()->isEnabled());
    EXPECT_TRUE(content.jobDetail()->resumeButton()->isVisibleTo(window.get()));
    EXPECT_EQ(model.selectedJob()->id, unfinished.id);
    std::unique_ptr<QMenu> idleMenu(content.makeRowMenu(1, window.get()));
    EXPECT_TRUE(idleMenu->findChild<QAction*>("recording.delete")->isEnabled());
}

TEST_F(ContentTest, OpenShortcutAndButtonsRunTheOpenPanel) {
    start();
    auto& content = show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keySequence(window.get(), QKeySequence::Open);
    QTest::qWait(300);  // a shortcut clicks its button with a short animation
    EXPECT_EQ(panels->openRequests.size(), 1u);
    // click() calls the button's handler before it returns, so the two requests can be counted
    // without a wait: 1 from the shortcut and 2 from the buttons make 3.
    content.openButton()->click();
    content.emptyOpenButton()->click();
    EXPECT_EQ(panels->openRequests.size(), 3u);
}

// One row of the table: the first two flags are the input, the rest is what the sidebar must show
// for it. The name becomes the test's suffix.
struct OptionsCase {
    const char* name;
    bool script;
    bool speakersOn;  // set after start-up (ignored without a script)
    bool toggleEnabled;
    bool countShown;
    const char* caption;
};

class OptionsCases : public ContentTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsCases, ShowTheSpeakerOptionsThatApply) {
    const OptionsCase& c = GetParam();
    if (c.script) script = dir / "diarize.sh";
    auto& model = start();
    auto& content = show();
    // Set before the speakers are switched, so that the cases that hide the picker can show that
    // the count of 3 outlives the hiding.
    model.setSpeakerCount(3);
    if (c.script) model.setSpeakers(c.speakersOn);
    settle();
    EXPECT_EQ(content.speakersToggle()->isEnabled(), c.toggleEnabled);
    // Compared with the model and not with the table: the toggle has to mirror whatever the model
    // settled on, also where no script was given and speakersOn was never applied.
    EXPECT_EQ(content.speakersToggle()->isChecked(), model.speakers());
    EXPECT_EQ(content.speakerCountRow()->isVisibleTo(window.get()), c.countShown);
    EXPECT_EQ(content.caption()->text().toStdString(), c.caption);
    EXPECT_EQ(model.speakerCount(), 3);  // hiding the picker keeps the count
    EXPECT_EQ(content.speakerCountPicker()->currentText().toStdString(), "3 人");
}

// GoogleTest builds the test names from the last argument, so each case name has to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Content, OptionsCases,
                         ::testing::Values(OptionsCase{"NoScriptDisablesTheToggle", false, false,
                                                       false, false, "話者分けエンジン未設定"},
                                           OptionsCase{"ScriptAndSpeakersShowTheCount", true, true,
                                                       true, true, "話者分けは4時間まで"},
                                           OptionsCase{"SpeakersOffHidesTheCount", true, false,
                                                       true, false, "話者分けは4時間まで"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentTest, PickersOfferTheirEntriesAndAssignTheModel) {
    script = dir / "diarize.sh";
    auto& model = start();
    auto& content = show();
    QComboBox* count = content.speakerCountPicker();
    // The automatic entry and then 1 to 20 people, so an entry's index is also the number it
    // stands for, with 0 for automatic.
    ASSERT_EQ(count->count(), 21);
    EXPECT_EQ(count->itemText(0).toStdString(), "自動推定");
    EXPECT_EQ(count->currentIndex(), 0);
    EXPECT_EQ(count->itemText(20).toStdString(), "20 人");
    QComboBox* language = content.languagePicker();
    ASSERT_EQ(language->count(), 2);
    EXPECT_EQ(language->itemText(0).toStdString(), "日本語");
    EXPECT_EQ(language->itemText(1).toStdString(), "英語（米国）");
    // activated is the signal QComboBox sends when a user picks an entry; setCurrentIndex() does
    // not send it, so the tests emit it themselves. Index 5 then means 5 people.
    emit language->activated(1);
    emit count->activated(5);
    EXPECT_EQ(model.language(), "en-US");
    EXPECT_EQ(model.speakerCount(), 5);
    // With a script the speakers are on after start-up, so one click turns them off and takes the
    // count row away with them.
    content.speakersToggle()->click();
    EXPECT_FALSE(model.speakers());
    EXPECT_FALSE(content.speakerCountRow()->isVisibleTo(window.get()));
}

TEST_F(ContentTest, EnginePickerListsTheSpeechModelsMarksWhatIsMissingAndAddsOne) {
    // whisper-cli nowhere: Japanese cannot be served, and the window says why.
    test::ScopedEnv noWhisper("KOTOVANE_WHISPER", (dir / "no-whisper-cli").string());
    useCatalogueOfTheTestModel();
    auto& m = start();
    auto& content = show();
    QComboBox* engine = content.enginePicker();
    // Three entries whose indexes the test uses: 0 is the initial choice, 1 the built-in engine
    // and 2 the one model of the test's catalogue.
    ASSERT_EQ(engine->count(), 3);
    EXPECT_EQ(engine->currentIndex(), 0);
    // The bracketed part marks a model that is still to be downloaded. Its 100 bytes round to 0
    // MB. Once the model has been added, the same entry reads without it.
    EXPECT_EQ(engine->itemText(2).toStdString(), "whisper.cpp base（初回 0 MB）");
    ASSERT_TRUE(content.engineNote()->isVisibleTo(window.get()));
    EXPECT_NE(content.engineNote()->text().toStdString().find("KOTOVANE_WHISPER"),
              std::string::npos)
        << content.engineNote()->text().toStdString();

    emit engine->activated(1);  // the built-in engine, which has no Japanese
    EXPECT_EQ(m.engineChoice(), (EngineChoice{Engine::pocketSphinx, std::nullopt}));
    EXPECT_NE(content.engineNote()->text().toStdString().find("英語だけ"), std::string::npos)
        << content.engineNote()->text().toStdString();
    // The entry is looked up by its language code, so the order of the picker does not matter
    // here. English is served by the built-in engine, and the note goes away.
    emit content.languagePicker()->activated(content.languagePicker()->findData("en-US"));
    EXPECT_FALSE(content.engineNote()->isVisibleTo(window.get()));

    // Named differently from the catalogue's file on purpose: the import has to recognise the
    // model by its content and store it as ggml-base.bin.
    const auto file = dir / "downloaded-elsewhere.bin";
    std::ofstream(file, std::ios::binary) << kModel;
    panels->openAnswers.push_back(file);
    // Created before the click so that it counts from the start; its total is checked once more at
    // the end of the test.
    QSignalSpy added(&m, &TranscribeModel::speechModelsChanged);
    content.addSpeechModelButton()->click();
    EXPECT_EQ(panels->openRequests.back().allowedTypes.at(0).extensions,
              (std::vector<std::string>{"bin", "gguf"}));
    // The copy runs off the main thread; until its outcome arrives the button waits.
    EXPECT_EQ(m.message(), "モデルを追加しています：downloaded-elsewhere.bin");
    EXPECT_FALSE(content.addSpeechModelButton()->isEnabled());
    EXPECT_EQ(content.addSpeechModelButton()->text().toStdString(), "モデルを追加中…");
    // Waiting runs the event loop, which lets the outcome of the copy in. The checks above
    // therefore see the state in between, and those below the finished one.
    ASSERT_TRUE(added.wait(10000));
    EXPECT_EQ(m.message(), "モデル base を追加しました");
    EXPECT_TRUE(content.addSpeechModelButton()->isEnabled());
    EXPECT_EQ(content.addSpeechModelButton()->text().toStdString(), "モデルを追加…");
    EXPECT_TRUE(std::filesystem::exists(dir / "Models" / "ggml-base.bin"));
    EXPECT_EQ(content.enginePicker()->itemText(2).toStdString(), "whisper.cpp base");
    emit content.enginePicker()->activated(2);
    EXPECT_EQ(m.engineChoice(), (EngineChoice{Engine::whisper, "base"}));

    // A file that is no model: its error, and the button is free again.
    const auto notAModel = dir / "notes.bin";
    // As long as kModel, 100 bytes, so the size alone does not give it away; the content has to.
    std::ofstream(notAModel, std::ios::binary) << std::string(100, 'n');
    panels->openAnswers.push_back(notAModel);
    // The loop below waits for the state and not for one signal, because a change may be announced
    // when the import begins as well as when it ends.
    QSignalSpy adding(&m, &TranscribeModel::addingSpeechModelChanged);
    content.addSpeechModelButton()->click();
    while (m.addingSpeechModel()) ASSERT_TRUE(adding.wait(10000));
    ASSERT_EQ(m.windowNotices().size(), 1u);
    const std::string& notice = m.windowNotices().front();
    // The notice consists of the file's name in a fixed sentence and then the reason, so both
    // parts are checked separately.
    EXPECT_TRUE(notice.starts_with("notes.bin をモデルとして追加できませんでした：")) << notice;
    EXPECT_NE(notice.find("whisper.cpp のモデル"), std::string::npos) << notice;
    EXPECT_TRUE(content.noticeBar()->isVisibleTo(window.get()));
    EXPECT_TRUE(content.addSpeechModelButton()->isEnabled());
    // Still the one signal from the successful import: a refused file does not announce a change
    // of the models.
    EXPECT_EQ(added.count(), 1);
}

// On a first launch the model is not there yet: the file refused for it is kept, opened
// again by itself once the model is added, and "もう一度開く" opens what is kept.
TEST_F(ContentTest, AFileRefusedForAMissingSpeechModelOpensOnceItIsAdded) {
    useCatalogueOfTheTestModel();
    const auto installed = dir / "Models" / "ggml-base.bin";
    // Replaces the real run: it fails for as long as the model file is missing and otherwise
    // finishes in one step. The path is captured by value, so the run does not reach into the
    // test's locals.
    run = [installed](Job job, const std::filesystem::path&, std::weak_ptr<RunReceiver>,
                      std::stop_token, std::shared_ptr<const MeasuredSource>) -> Job {
        if (!std::filesystem::exists(installed)) {
            throw TranscribeError("モデルをダウンロードできません：サーバーに接続できません");
        }
        // A checkpoint equal to the length is what makes a job finished; anything less would leave
        // it to be resumed.
        job.checkpoint = job.length;
        job.words.push_back({0.5, 1.0, "こんにちは"});
        return job;
    };
    auto& m = start();
    auto& content = show();
    const auto talk = dir / "talk.m4a";
    std::ofstream(talk) << "not really media";
    m.openFile(fileURLFromPath(talk));
    ASSERT_TRUE(waitForWork(m));
    settle();
    // A refused file leaves no job behind. Its URL is kept in refusedFiles() instead, which is
    // what the retry button and the automatic reopening work from.
    EXPECT_TRUE(m.library().empty());
    EXPECT_EQ(m.refusedFiles(), (std::vector<std::string>{fileURLFromPath(talk)}));
    EXPECT_TRUE(content.noticeRetry()->isVisibleTo(window.get()));

    // "もう一度開く" tries it again (still no model: refused again, and kept again).
    content.noticeRetry()->click();
    ASSERT_TRUE(waitForWork(m));
    settle();
    EXPECT_TRUE(m.library().empty());
    // The second refusal takes the place of the first: one notice and one kept file, not two of
    // each.
    EXPECT_EQ(m.windowNotices().size(), 1u);
    EXPECT_EQ(m.refusedFiles().size(), 1u);

    const auto file = dir / "ggml-base-copy.bin";
    std::ofstream(file, std::ios::binary) << kModel;
    panels->openAnswers.push_back(file);
    QSignalSpy added(&m, &TranscribeModel::speechModelsChanged);
    content.addSpeechModelButton()->click();
    // Two waits for two steps: first the import ends, then the run it sets off for the kept file.
    // Nobody presses the retry button in between.
    ASSERT_TRUE(added.wait(10000));
    ASSERT_TRUE(waitForWork(m));
    settle();
    ASSERT_EQ(m.library().size(), 1u);
    EXPECT_EQ(m.library().front().source, fileURLFromPath(talk));
    EXPECT_EQ(m.lines().size(), 1u);
    EXPECT_TRUE(m.refusedFiles().empty());
    EXPECT_FALSE(content.noticeBar()->isVisibleTo(window.get()));
}

TEST_F(ContentTest, QuittingWhileASpeechModelIsCopiedStopsTheCopyAndLeavesNoFile) {
    // 512 MiB, large enough that the copy is still under way when the model is destroyed a moment
    // later.
    constexpr std::uint64_t kSize = 512ull << 20;  // sparse: nothing to write up front
    std::string why;
    SpeechEngines::Options options;
    options.modelsDirectory = dir / "Models";
    options.catalog = ModelCatalog::parse(
        R"([{"name":"large","file":"ggml-large.bin","url":"ggml-large.bin","size":)" +
            std::to_string(kSize) + R"(,"sha1":")" + std::string(40, '0') + R"("}])",
        why);
    engines = std::make_shared<const SpeechEngines>(std::move(options));
    const auto file = dir / "large.bin";
    // Four real bytes; resize_file() then extends the file to the size the catalogue gives, so the
    // import has no reason to refuse it for its length.
    std::ofstream(file, std::ios::binary) << "lmgg";
    std::filesystem::resize_file(file, kSize);
    panels->openAnswers.push_back(file);
    auto& m = start();
    m.addSpeechModel();
    // The flag is set by the time addSpeechModel() returns, without the event loop having run.
    // This makes sure that the reset below meets an import in progress.
    EXPECT_TRUE(m.addingSpeechModel());
    model.reset();  // quitting: the copy is asked to stop and joined
    // Whatever is in the folder is listed, under any name, so a partial or temporary file fails
    // the test as well. A folder that was never created counts as empty.
    std::vector<std::string> left;
    if (std::filesystem::exists(dir / "Models"))
        for (const auto& entry : std::filesystem::directory_iterator(dir / "Models"))
            left.push_back(entry.path().filename().string());
    // The text after << is evaluated on failure, when left has at least one entry, so front() is
    // not called on an empty vector.
    EXPECT_TRUE(left.empty()) << left.front();
}

struct DropCase {
    const char* name;
    std::vector<std::string> urls;  // "{dir}" stands for the temporary folder
    bool busy;
    bool accepted;
    std::vector<std::string> opened;  // file names of the new jobs, in the order opened
};

class DropCases : public ContentTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropCases, OpenEveryFileUrlInItsTurn) {
    const DropCase& c = GetParam();
    for (const char* name : {"first.m4a", "second.m4a"}) std::ofstream(dir / name) << "x";
    if (c.busy) {
        storeJob("running.m4a", 100, kTwoRows, 10, 60);
        blockRuns();
    }
    auto& model = start();
    auto& content = show();
    if (c.busy) model.resumeSelected();
    // Counted before the drop: 1 in the busy case, for running.m4a, and 0 otherwise. The new jobs
    // are measured against it.
    const auto before = model.library().size();
    QList<QUrl> urls;
    for (std::string url : c.urls) {
        // 5 is the length of "{dir}". The loop variable is a copy because the parameter itself is
        // const and shared by the test's runs.
        if (auto at = url.find("{dir}"); at != std::string::npos) url.replace(at, 5, dir.string());
        urls << QUrl(QString::fromStdString(url));
    }
    EXPECT_EQ(content.handleDrop(urls), c.accepted);
    if (c.busy) {
        // The status line says that the dropped file waits.
        ASSERT_NE(content.jobDetail(), nullptr);
        EXPECT_NE(
            content.jobDetail()->statusLine()->text().toStdString().find("（ほかに 1 件が待機中）"),
            std::string::npos)
            << content.jobDetail()->statusLine()->text().toStdString();
    }
    // While busy every run blocks until stopped: stop each once its job is recorded.
    while (c.busy && model.busy()) {
        // For the busy case this goes round twice. First known is 1: the stop ends running.m4a,
        // and the wait lasts until the dropped file has a worker and is job 2. Then known is 2,
        // and the next stop leaves nothing to run. Stopping before the job is recorded could lose
        // the very job the test counts.
        const auto known = model.library().size();
        model.cancelWork();
        ASSERT_TRUE(waitUntil(model, [&] {
            return !model.busy() || (model.hasWorker() && model.library().size() > known);
        }));
    }
    ASSERT_TRUE(waitForWork(model));
    // Stopping a run is not a failure, so the busy case must end without an error too.
    EXPECT_FALSE(model.error());
    ASSERT_EQ(model.library().size(), before + c.opened.size());
    std::vector<std::string> opened;
    // The new jobs are the first entries. Inserting each at the front turns the order round: the
    // library's second, first becomes first, second, the order in which they were dropped.
    for (std::size_t i = 0; i < c.opened.size(); ++i) {
        // The library is newest first.
        opened.insert(opened.begin(), pathFromFileURL(model.library()[i].source)->filename());
    }
    EXPECT_EQ(opened, c.opened);
}

// A drop is accepted as soon as one of its URLs is a file: the web address beside first.m4a is
// passed over, while a drop with nothing but a web address, or with nothing at all, is refused as
// a whole.
INSTANTIATE_TEST_SUITE_P(
    Content, DropCases,
    ::testing::Values(DropCase{"TwoFilesOpenBoth",
                               {"file://{dir}/first.m4a", "file://{dir}/second.m4a"},
                               false,
                               true,
                               {"first.m4a", "second.m4a"}},
                      DropCase{
                          "WebUrlIsRefused", {"https://example.com/talk.m4a"}, false, false, {}},
                      DropCase{"WebUrlIsSkippedBesideAFile",
                               {"https://example.com/a.m4a", "file://{dir}/first.m4a"},
                               false,
                               true,
                               {"first.m4a"}},
                      DropCase{"NothingIsRefused", {}, false, false, {}},
                      DropCase{"ADropWhileBusyWaitsForItsTurn",
                               {"file://{dir}/first.m4a"},
                               true,
                               true,
                               {"first.m4a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentTest, DropEventsDrawTheOutlineAndOpenTheFile) {
    std::ofstream(dir / "dropped.wav") << "x";
    auto& model = start();
    auto& content = show();
    // The events below keep a pointer to this object and do not own it, so it has to outlive them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "dropped.wav").string()))});
    const QPoint point(300, 300);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers the event before it returns, so acceptance and the outline can be
    // checked straight away.
    QApplication::sendEvent(&content, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(content.dragOver());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&content, &leave);
    EXPECT_FALSE(content.dragOver());

    // The drag enters again because the leave event ended it. The drop then has an outline to
    // clear, which is checked below.
    QApplication::sendEvent(&content, &enter);
    QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&content, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(content.dragOver());
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.library().size(), 1u);
}

TEST_F(ContentTest, DeletionDialogNamesTheFileAndDeletesOnlyWhenConfirmed) {
    // The name looks like markup, to show that the dialog prints it as it is. With the earlier
    // time this job is row 1, and it is not the selected one, so the dialog must take its
    // recording from the row clicked.
    const Job other = storeJob("会議 <b>メモ<i>.m4a", 100, kTwoRows);
    const Job selected = storeJob("selected.m4a", 200, kTwoRows);
    auto& model = start();
    auto& content = show();
    ASSERT_EQ(model.selectedJob()->id, selected.id);

    // Goes the user's way, through the row's menu, and returns the dialog the view holds now. It
    // is called anew for each round instead of reusing a pointer to a dialog that has been closed.
    auto openDialog = [&] {
        std::unique_ptr<QMenu> menu(content.makeRowMenu(1, window.get()));
        menu->findChild<QAction*>("recording.delete")->trigger();
        settle();
        return content.deleteDialog();
    };
    ui::DeleteDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(content.recordingToDelete());
    EXPECT_EQ(content.recordingToDelete()->id, other.id);
    EXPECT_EQ(dialog->titleLabel()->text().toStdString(), "録音を削除しますか？");
    EXPECT_EQ(
        dialog->messageLabel()->text().toStdString(),
        "「会議 <b>メモ<i>.m4a」の文字起こしと作業履歴を削除します。元の音声・動画と書き出した"
        "ファイルは残ります。この操作は取り消せません。");
    // A QLabel left to guess the format may take <b> for markup and swallow it; plain text keeps
    // the name whole.
    EXPECT_EQ(dialog->messageLabel()->textFormat(), Qt::PlainText);
    dialog->cancelButton()->click();
    settle();
    EXPECT_FALSE(content.recordingToDelete());
    EXPECT_EQ(model.library().size(), 2u);

    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();  // dismissed by the system (Escape)
    settle();
    EXPECT_FALSE(content.recordingToDelete());
    EXPECT_EQ(model.library().size(), 2u);

    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->deleteButton()->click();
    settle();
    EXPECT_FALSE(content.recordingToDelete());
    ASSERT_EQ(model.library().size(), 1u);
    EXPECT_EQ(model.library().front().id, selected.id);
    // The job's own file in the jobs folder has to go as well, or the recording would come back
    // the next time the folder is read.
    EXPECT_FALSE(std::filesystem::exists(jobs / other.fileName()));
    EXPECT_EQ(model.selectedJob()->id, selected.id);
}

TEST_F(ContentTest, RenameDialogStartsFromTheLabelAndSavesWhatWasTyped) {
    // The turns give a start, an end and a speaker: 7 speaks during the first word and 9 during
    // the second. The view numbers them 1 and 2, and these numbers, not 7 and 9, are the keys of
    // names.
    storeJob("talk.m4a", 100, {{0.0, 0.5, "一。"}, {3.0, 3.5, "二。"}}, 60, 60,
             std::vector<SpeakerTurn>{{0, 1, 7}, {2.5, 4, 9}});
    auto& model = start();
    auto& content = show();
    ui::TranscriptPane* pane = content.jobDetail()->pane();
    ASSERT_EQ(pane->rows()->rowCount(), 2);
    auto clickSpeaker = [&](int row) {
        // Sends what the delegate sends for a click on the label, without having to find the
        // label's place on the screen.
        emit pane->delegate()->speakerClicked(pane->rows()->index(row));
        settle();
        return content.renameDialog();
    };

    ui::RenameDialog* dialog = clickSpeaker(1);
    ASSERT_NE(dialog, nullptr);
    // The number of the speaker being renamed: row 1 belongs to speaker 2. It is empty again once
    // the dialog has closed, whether saved or cancelled.
    EXPECT_EQ(content.renameSpeaker(), 2);
    EXPECT_EQ(dialog->titleLabel()->text().toStdString(), "話者名を変更");
    EXPECT_EQ(dialog->messageLabel()->text().toStdString(), "この録音内の同じ話者に適用されます。");
    EXPECT_EQ(dialog->nameField()->placeholderText().toStdString(), "名前");
    EXPECT_EQ(dialog->nameField()->text().toStdString(), "話者2");
    dialog->cancelButton()->click();
    settle();
    EXPECT_FALSE(content.renameSpeaker());
    EXPECT_TRUE(model.selectedJob()->names.empty());

    dialog = clickSpeaker(1);
    ASSERT_NE(dialog, nullptr);
    dialog->saveButton()->click();  // unchanged: the default label becomes the name
    settle();
    EXPECT_FALSE(content.renameSpeaker());
    EXPECT_EQ(model.selectedJob()->names, (std::map<std::int64_t, std::string>{{2, "話者2"}}));

    dialog = clickSpeaker(0);
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText("  司会 ");
    dialog->saveButton()->click();
    settle();
    // The spaces around the typed name are cut off before it is stored.
    EXPECT_EQ(model.selectedJob()->names.at(1), "司会");
    // The pane shows the new name at once, without new rows or a new pane.
    EXPECT_EQ(content.jobDetail()->pane(), pane);
    EXPECT_EQ(pane->job().names.at(1), "司会");
    // Read back from the folder, so the name has reached the disk and not just the model in
    // memory.
    EXPECT_EQ(JobStore::loadJobs(jobs).front().names.at(1), "司会");
}

TEST_F(ContentTest, AnotherJobGetsAFreshDetailWithItsOwnPlaybackState) {
    const Job older = storeJob("older.m4a", 100, kTwoRows);
    storeJob("newer.m4a", 200, kTwoRows);
    auto& model = start();
    auto& content = show();
    // A QPointer turns null when its object is destroyed, which is how the test can tell below
    // that the old detail is really gone. A plain pointer could not show that.
    QPointer<ui::JobDetail> first = content.jobDetail();
    ASSERT_TRUE(first);
    // Moved away from the default, so that a second detail that follows playback must be a new one
    // and not the first with another job put in.
    first->pane()->setFollowsPlayback(false);
    // Inside the second word, hence row 1. The two calls below make the view read the position
    // now, so the test needs no wait for a regular update.
    player->moveTo(3.2);
    first->pane()->refreshActive();
    first->playback()->syncFromPlayer();
    EXPECT_EQ(first->pane()->activeID(), 1);

    content.libraryView()->setCurrentIndex(content.libraryModel()->index(1));
    settle();
    EXPECT_EQ(model.selectedJob()->id, older.id);
    EXPECT_TRUE(first.isNull());
    ui::JobDetail* second = content.jobDetail();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->pane()->followsPlayback());
    // The clock starts at zero again although the other job had been at 3.2 s.
    EXPECT_EQ(second->playback()->clock()->text().toStdString(), "00:00:00");
    EXPECT_EQ(second->title()->fullText().toStdString(), "older.m4a");

    // Content changes of the same job keep the detail.
    model.setSearch("x");
    model.setSpeakerCount(2);
    EXPECT_EQ(content.jobDetail(), second);
}

TEST_F(ContentTest, EmptyLibraryShowsTheEmptyDetailWithTheStatusText) {
    auto& model = start();
    auto& content = show();
    EXPECT_EQ(content.libraryModel()->rowCount(), 0);
    EXPECT_EQ(content.jobDetail(), nullptr);
    EXPECT_TRUE(content.emptyDetail()->isVisibleTo(window.get()));
    EXPECT_EQ(content.emptyStatus()->text().toStdString(), kWelcome);
    EXPECT_EQ(window->windowTitle().toStdString(), "Kotovane");
    EXPECT_EQ(window->size(), QSize(970, 650));

    // The path does not exist, so the file is refused: no job is made, and the empty area stays as
    // it is under the notice.
    model.openFile("file:///nowhere/missing.m4a");
    ASSERT_TRUE(waitForWork(model));
    settle();
    // The refusal is the window's notice; the empty area keeps its hint.
    ASSERT_EQ(model.windowNotices().size(), 1u);
    EXPECT_TRUE(content.noticeBar()->isVisibleTo(window.get()));
    EXPECT_EQ(content.noticeText()->text().toStdString(), model.windowNotices().front());
    EXPECT_EQ(content.emptyStatus()->text().toStdString(), kWelcome);
}

TEST_F(ContentTest, ExportMenuNeedsRowsAndCallsTheModel) {
    // No words means no rows and so nothing to export. As the older job it is row 1, which the
    // test selects at the end.
    storeJob("silent.m4a", 100, {});
    storeJob("spoken.m4a", 200, kTwoRows);
    auto& model = start();
    auto& content = show();
    QPushButton* exportButton = content.jobDetail()->exportButton();
    EXPECT_TRUE(exportButton->isEnabled());
    const QList<QAction*> entries = exportButton->menu()->actions();
    // In the order of the menu, because the entries are addressed by index below: 0 to 3 are the
    // forms, 4 is the separator and 5 is the copy.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"時刻付きテキスト（TXT）", "txt"},
        {"字幕（SRT）", "srt"},
        {"字幕（WebVTT）", "vtt"},
        {"単語と時刻（JSON）", "json"},
    };
    // The forms, then "すべてコピー" after a separator.
    ASSERT_EQ(entries.size(), static_cast<int>(expected.size()) + 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [label, extension] = expected[i];
        EXPECT_EQ(entries[int(i)]->text().toStdString(), label);
        const auto destination = dir / ("out." + extension);
        // Queued before the trigger, since the panel asks for its answer while the action runs.
        // Each form gets its own file name, so an earlier export cannot make a later one look
        // done.
        panels->saveAnswers.push_back(destination);
        entries[int(i)]->trigger();
        ASSERT_EQ(panels->saveRequests.size(), i + 1);
        EXPECT_EQ(panels->saveRequests[i].allowedTypes.front().extensions.front(), extension);
        EXPECT_TRUE(std::filesystem::exists(destination)) << label;
        EXPECT_EQ(content.jobDetail()->statusLine()->text().toStdString(),
                  "書き出しました：" + destination.string());
    }
    EXPECT_TRUE(entries[int(expected.size())]->isSeparator());
    QAction* copyAll = entries[int(expected.size()) + 1];
    EXPECT_EQ(copyAll->text().toStdString(), "すべてコピー");
    copyAll->trigger();
    // The copy is the same text as the TXT export, so the two cannot drift apart unnoticed.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              TranscriptExporter::exportText(*model.selectedJob(), ExportKind::txt));

    content.libraryView()->setCurrentIndex(content.libraryModel()->index(1));
    settle();
    ASSERT_TRUE(model.lines().empty());
    EXPECT_FALSE(content.jobDetail()->exportButton()->isEnabled());
}

}  // namespace
}  // namespace kotovane::testing
