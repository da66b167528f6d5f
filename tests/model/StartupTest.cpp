// Start-up, the selection change and the derived values.
#include <cstdlib>

#include "ModelFixture.h"

namespace kotovane::testing {
namespace {

using StartupTest = ModelTest;

// The rows of a job storeJob made: its two words, 2.5 s apart, are a row each (a pause
// over 1.3 s breaks a row), without speakers.
std::vector<TranscriptLine> rowsOfStored(const std::string& name) {
    // The words run from 0.0 to 0.5 and from 3.0 to 3.5, so the pause is 3.0 − 0.5 = 2.5 s. The
    // file's name is part of the text, so the rows of two jobs never compare equal by chance.
    return {{0, 0.0, 0.5, std::nullopt, name + "の一", 0, 1},
            {1, 3.0, 3.5, std::nullopt, name + "の二", 1, 1}};
}

TEST_F(StartupTest, EmptyDirectoryGivesTheWelcomeStateWithoutSelectionOrItem) {
    auto& model = start();
    EXPECT_TRUE(model.library().empty());
    EXPECT_FALSE(model.selectedID());
    EXPECT_TRUE(model.lines().empty());
    EXPECT_FALSE(player->item);
    EXPECT_EQ(model.message(), kWelcome);
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.jobsDirectory(), jobs);
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.hasWorker());
    EXPECT_EQ(model.language(), "ja-JP");
    EXPECT_EQ(model.speakerCount(), 0);
    EXPECT_TRUE(model.search().empty());
}

TEST_F(StartupTest, NewestJobIsSelectedWithItsRowsAndItemButNotPlayed) {
    // Stored in the order 100, 300, 200, so the newest job is neither the first nor the last one
    // written. Taking the jobs in the order of writing would select the wrong one.
    storeJob("old.m4a", 100);
    const Job newest = storeJob("newest.m4a", 300);
    storeJob("middle.m4a", 200);
    auto& model = start();

    ASSERT_EQ(model.library().size(), 3u);
    EXPECT_EQ(model.library().front().id, newest.id);
    EXPECT_EQ(model.selectedID(), newest.id);
    EXPECT_EQ(model.lines(), rowsOfStored("newest.m4a"));
    EXPECT_FALSE(model.lines().empty());
    EXPECT_EQ(player->item, newest.source);
    // Loading the item is expected at start-up, so the list of calls need not be empty; it must
    // just hold no "play".
    EXPECT_EQ(std::count(player->calls.begin(), player->calls.end(), "play"), 0);
}

TEST_F(StartupTest, SpeakersFollowWhetherAScriptIsFound) {
    {
        // Without a script the speakers are off from the start. The inner scope keeps this
        // reference from being used after the second start().
        auto& model = start();
        EXPECT_FALSE(model.diarizationAvailable());
        EXPECT_FALSE(model.speakers());
    }
    script = dir / "diarize.sh";
    auto& model = start();
    EXPECT_TRUE(model.diarizationAvailable());
    EXPECT_TRUE(model.speakers());
    // Asked anew each time.
    script.reset();
    EXPECT_FALSE(model.diarizationAvailable());
}

// What whisper.cpp offers is read at start-up and kept; a model that another process
// (kotovane models download) puts into the models folder shows once the folder changes.
TEST_F(StartupTest, ASpeechModelSavedIntoTheFolderElsewhereShowsInTheList) {
    std::filesystem::create_directories(dir / "Models");
    std::string why;
    SpeechEngines::Options options;
    options.modelsDirectory = dir / "Models";
    // A catalog with a single model of 100 bytes. It is listed as soon as the model starts, marked
    // as not installed because its file is not in the folder yet.
    options.catalog = ModelCatalog::parse(
        R"([{"name":"base","file":"ggml-base.bin","url":"ggml-base.bin","size":100,"sha1":")" +
            std::string(40, '0') + R"("}])",
        why);
    ASSERT_TRUE(options.catalog) << why;
    engines = std::make_shared<const SpeechEngines>(std::move(options));
    auto& model = start();
    ASSERT_EQ(model.whisperModels().size(), 1u);
    EXPECT_FALSE(model.whisperModels()[0].installed);

    // Four bytes and 96 more make the 100 bytes that the catalog gives as the size. The stream is
    // a temporary, so the file is written and closed before the wait below begins.
    std::ofstream(dir / "Models" / "ggml-base.bin", std::ios::binary)
        << "lmgg" + std::string(96, 'x');
    ASSERT_TRUE(waitForSignal(model, &TranscribeModel::speechModelsChanged, 10000));
    ASSERT_EQ(model.whisperModels().size(), 1u);
    EXPECT_TRUE(model.whisperModels()[0].installed);
}

// Another process that rewrites a job every 100 ms (a batch saving its windows, say)
// never lets the folder settle; the window still takes the changes in while they go on.
TEST_F(StartupTest, AFolderThatKeepsChangingIsStillReloadedWhileItChanges) {
    const Job job = storeJob("busy.m4a", 100);
    auto& model = start();
    int reloads = 0;
    QObject::connect(&model, &TranscribeModel::libraryChanged, &model, [&] { ++reloads; });
    int writes = 0;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        // Starts from the stored job each time, so the file holds one added word however often it
        // is written. The word's times and text change with `writes`, so no two writes leave the
        // same content.
        Job changed = job;
        changed.words.push_back({5.0 + writes, 5.5 + writes, "w" + std::to_string(writes)});
        JobStore::saveJob(changed, jobs);
        ++writes;
    });
    writer.start(100);
    QEventLoop loop;
    // The writer's timer fires inside this loop, on the same thread as the model, so the counters
    // need no lock. At 100 ms apart, 3000 ms leave room for about 30 writes.
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    writer.stop();
    // Three seconds of changes: a reload at least once a second (0 when each change
    // waits for the last to settle).
    EXPECT_GE(reloads, 2) << writes << " writes";
    ASSERT_FALSE(model.library().empty());
    EXPECT_GT(model.library().front().words.size(), job.words.size());
}

TEST_F(StartupTest, UnlistableDirectoryKeepsRootSoANewFileCanStillBeOpened) {
    // A plain file where the jobs folder should be makes the listing fail. The model must report
    // the error but keep the path, as the opening further down depends on it.
    const auto notADirectory = dir / "file-not-dir";
    std::ofstream(notADirectory) << "x";
    auto& model = start(notADirectory);
    EXPECT_TRUE(model.error());
    EXPECT_EQ(model.jobsDirectory(), notADirectory);
    EXPECT_TRUE(model.library().empty());
    EXPECT_EQ(model.message(), kWelcome);

    // A listable folder under the same name: the next opening succeeds there.
    std::filesystem::remove(notADirectory);
    std::filesystem::create_directory(notADirectory);
    // The same model is used, without a new start: the folder is tried again when the job is
    // saved, and the success also clears the error left from start-up.
    model.openFile(fileURLFromPath(makeSource("talk.mp3")));
    ASSERT_TRUE(waitForWork(model));
    ASSERT_EQ(model.library().size(), 1u);
    EXPECT_EQ(model.selectedID(), model.library().front().id);
    EXPECT_FALSE(model.error());
}

TEST_F(StartupTest, UnpreparableDefaultDirectoryLeavesNoRootAndOpeningDoesNothing) {
    const auto blocker = dir / "data-file";
    // XDG_DATA_HOME will point at this plain file, and no folder can be made beneath a file, so
    // preparing the default jobs folder has to fail.
    std::ofstream(blocker) << "x";
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv. An
    // unset variable is kept apart from an empty one, so it can be unset again.
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    auto& model = start(std::nullopt, /*useDefaultRoot=*/true);
    // Put back right after start() and before the first check, since a failing ASSERT leaves the
    // test at once and later tests would inherit the changed variable.
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }

    EXPECT_FALSE(model.jobsDirectory());
    ASSERT_TRUE(model.error());
    EXPECT_NE(model.error()->find(blocker.string()), std::string::npos) << *model.error();
    EXPECT_EQ(model.message(), kWelcome);

    // With no folder to record a job in, the call does not even make the model busy, unlike a
    // refused file, which is first checked and then gives a notice.
    model.openFile(fileURLFromPath(makeSource("talk.mp3")));
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.message(), kWelcome);
}

TEST_F(StartupTest, TwoFilesHoldingOneJobAreListedOnce) {
    const Job job = storeJob("a.m4a", 100);
    // The copy has another file name but the same job inside, so the library must go by the job's
    // id and not by the number of files.
    std::filesystem::copy_file(jobs / job.fileName(), jobs / "copy.json");
    auto& model = start();
    EXPECT_EQ(model.library().size(), 1u);
}

// `first` has the higher date and is therefore selected by start(). The calls made during start-up
// are cleared and the player is set to playing, so a test sees just what its own selection change
// does, a pause included.
class SelectionTest : public ModelTest {
  protected:
    void SetUp() override {
        ModelTest::SetUp();
        second = storeJob("second.m4a", 100);
        first = storeJob("first.m4a", 200);
        start();
        player->calls.clear();
        player->status = PlaybackState::playing;
    }
    Job first, second;
};

TEST_F(SelectionTest, AssigningTheCurrentValueNeitherPausesNorRebuilds) {
    int linesChanges = 0, selectionChanges = 0;
    QObject::connect(model.get(), &TranscribeModel::linesChanged, [&] { ++linesChanges; });
    QObject::connect(model.get(), &TranscribeModel::selectedIDChanged, [&] { ++selectionChanges; });
    model->setSelectedID(first.id);
    EXPECT_TRUE(player->calls.empty());
    EXPECT_EQ(linesChanges, 0);
    EXPECT_EQ(selectionChanges, 0);
}

TEST_F(SelectionTest, AnotherJobPausesAndReplacesTheItemWithoutPlaying) {
    model->setSelectedID(second.id);
    // The order matters: playback is paused before the item is replaced, and no "play" follows, so
    // the new recording does not start by itself.
    EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "replace:" + second.source}));
    EXPECT_EQ(player->status, PlaybackState::paused);
    EXPECT_EQ(model->lines(), rowsOfStored("second.m4a"));
    ASSERT_NE(model->selectedJob(), nullptr);
    EXPECT_EQ(model->selectedJob()->id, second.id);
}

TEST_F(SelectionTest, AnUnknownIdClearsTheRowsAndRemovesTheItem) {
    // A random id matches no job. The selection is still taken over, and the rows and the player's
    // item of the job before must not stay behind; "replace:-" is the fake's entry for removing
    // the item.
    model->setSelectedID(Uuid::random());
    EXPECT_EQ(model->selectedJob(), nullptr);
    EXPECT_TRUE(model->lines().empty());
    EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "replace:-"}));
    EXPECT_FALSE(player->item);
}

TEST_F(SelectionTest, OptionsAndSearchAreOnlyStored) {
    model->setSearch("abc");
    model->setLanguage("en-US");
    model->setSpeakerCount(3);
    model->setSpeakers(false);
    model->setSelectedID(second.id);
    EXPECT_EQ(model->search(), "abc");  // not cleared by the selection change
    EXPECT_EQ(model->language(), "en-US");
    EXPECT_EQ(model->speakerCount(), 3);
    EXPECT_FALSE(model->speakers());
    // The new language is for files opened from now on; the newest job in the library keeps the
    // one it was recorded with.
    EXPECT_EQ(model->library().front().language, "ja-JP");
}

}  // namespace
}  // namespace kotovane::testing
