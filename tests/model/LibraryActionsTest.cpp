// Deleting recordings, naming speakers and exporting transcripts.

#include "ModelFixture.h"
#include "store/JobJson.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::testing {
namespace {

using test::readFile;

// Drives the model's delete, rename and export actions and checks the library, the selection, the
// messages and the files on disk after each. Jobs go into the temporary folder through storeJob or
// JobStore, and start() builds a model that loads them, so a job meant to be there from the
// beginning must be saved before that call. The parameterised suites pair a case struct with one
// test body, and the plain tests cover refusals, outside changes and a busy model. A test that
// holds a run open with runUntilStopped must cancel it and wait before it ends.
class LibraryTest : public ModelTest {
  protected:
    // Stores jobs A, B, C (newest first in the library) and starts the model.
    void startWithThree() {
        // The creation dates 100, 200 and 300 decide the library order, not the order of saving:
        // the newest, a, comes first, so the rows are a, b, c.
        c = storeJob("c.m4a", 100);
        b = storeJob("b.m4a", 200);
        a = storeJob("a.m4a", 300);
        start();
    }
    Job a, b, c;
};

// One deletion from the three stored jobs. All indices refer to the order before the deletion, so
// 2 still means C when only two jobs are left.
struct DeleteCase {
    const char* name;
    int selected;  // index into A, B, C
    int deleted;
    // The test dereferences this without a check, so every case must give a value.
    std::optional<int> expectedSelection;
};
// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failure output instead of the struct's raw bytes.
void PrintTo(const DeleteCase& c, std::ostream* out) {
    *out << c.name;
}

class DeleteCases : public LibraryTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteCases, DeletingSelectsTheNeighbourOnlyWhenTheSelectedJobGoes) {
    const DeleteCase& param = GetParam();
    startWithThree();
    // Copies in library order keep the ids and file names at hand after the model has dropped the
    // job.
    const std::vector<Job> three = {a, b, c};
    model->setSelectedID(three[param.selected].id);
    model->deleteRecording(three[param.deleted].id);

    ASSERT_EQ(model->library().size(), 2u);
    for (const Job& job : model->library()) EXPECT_NE(job.id, three[param.deleted].id);
    // With B selected and deleted, C moves from row 1 to B's place and is selected. With C deleted
    // there is no row after it, so the selection falls back to B.
    EXPECT_EQ(model->selectedID(), three[*param.expectedSelection].id);
    EXPECT_FALSE(std::filesystem::exists(jobs / three[param.deleted].fileName()));
    // The deletion's notice shows where no job is, not under the job now selected.
    EXPECT_EQ(model->message(), "");
    EXPECT_FALSE(model->error());
    // With no job selected, message() shows the window's own text, which is where the deletion's
    // notice went.
    model->setSelectedID(std::nullopt);
    EXPECT_EQ(model->message(), "録音を一覧から削除しました。元のファイルは残っています。");
}

// The last argument turns each case name into part of the test name, so the names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteCases,
                         ::testing::Values(DeleteCase{"SelectedInTheMiddleSelectsTheOneMovingIn", 1,
                                                      1, 2},
                                           DeleteCase{"SelectedLastSelectsTheNewLast", 2, 2, 1},
                                           DeleteCase{"SelectedFirstSelectsTheNext", 0, 0, 1},
                                           DeleteCase{"UnselectedKeepsTheSelection", 0, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, DeletingTheOnlyJobLeavesNoSelectionRowsOrItem) {
    const Job only = storeJob("only.m4a", 100);
    start();
    // Shows that the job was selected and had rows at start; without this the emptiness checks
    // below could pass with nothing having been cleared.
    ASSERT_FALSE(model->lines().empty());
    model->deleteRecording(only.id);
    EXPECT_TRUE(model->library().empty());
    EXPECT_FALSE(model->selectedID());
    EXPECT_TRUE(model->lines().empty());
    // FakePlayer holds the last source it was given, so an empty item means the model took the
    // deleted recording out of the player.
    EXPECT_FALSE(player->item);
}

TEST_F(LibraryTest, DeletingAJobWhoseFileIsAlreadyGoneSucceeds) {
    startWithThree();
    // The file goes behind the model's back. A missing file already is the state a deletion wants,
    // so the job leaves the library without an error.
    std::filesystem::remove(jobs / b.fileName());
    model->deleteRecording(b.id);
    EXPECT_EQ(model->library().size(), 2u);
    EXPECT_FALSE(model->error());
}

TEST_F(LibraryTest, ARefusedDeletionShowsTheCombinedTextAndKeepsEverything) {
    startWithThree();
    const auto file = jobs / b.fileName();
    // The job's path now is a link to a readable job file. Reading through it would still work, so
    // the refusal depends on the entry itself not being a plain file.
    std::filesystem::rename(file, dir / "elsewhere.json");
    std::filesystem::create_symlink(dir / "elsewhere.json", file);
    model->setSelectedID(b.id);
    const std::string message = model->message();

    model->deleteRecording(b.id);
    // The text joins two sentences: that the deletion failed, and the store's reason for it.
    EXPECT_EQ(model->error(), "削除できませんでした。作業履歴の保存ファイルを確認できません。");
    EXPECT_EQ(model->library().size(), 3u);
    EXPECT_EQ(model->selectedID(), b.id);
    EXPECT_EQ(model->message(), message);
    // is_symlink looks at the entry itself and does not follow it, so this proves that the link
    // was left in place.
    EXPECT_TRUE(std::filesystem::is_symlink(file));

    // The next successful deletion clears the error.
    model->deleteRecording(c.id);
    EXPECT_FALSE(model->error());
}

// Another process (a terminal) saves and deletes jobs while the window is open: the
// library follows the folder, and the window's own change applies to the saved job.
TEST_F(LibraryTest, JobsAnotherProcessSavesOrDeletesShowInTheLibrary) {
    startWithThree();
    model->setSelectedID(a.id);
    // Saving a changed copy through JobStore bypasses the model, which can learn of the new name
    // only from the folder.
    Job renamed = a;
    renamed.names[1] = "司会";
    JobStore::saveJob(renamed, jobs);
    const Job d = storeJob("d.m4a", 400);
    ASSERT_TRUE(waitForSignal(*model, &TranscribeModel::libraryChanged));
    // Changes may arrive in more than one batch.
    for (int i = 0; i < 20 && model->library().size() != 4; ++i)
        waitForSignal(*model, &TranscribeModel::libraryChanged, 500);
    ASSERT_EQ(model->library().size(), 4u);
    EXPECT_EQ(model->library().front().id, d.id);
    // Only the saved copy of a has a name for speaker 1, so this shows both that a stayed selected
    // and that its new contents were read.
    EXPECT_EQ(model->selectedJob()->names, renamed.names);

    // The selected job disappears from outside. The selection must move to one of the remaining
    // jobs instead of keeping an id that the library no longer has.
    std::filesystem::remove(jobs / a.fileName());
    for (int i = 0; i < 20 && model->library().size() != 3; ++i)
        waitForSignal(*model, &TranscribeModel::libraryChanged, 500);
    ASSERT_EQ(model->library().size(), 3u);
    EXPECT_NE(model->selectedID(), a.id);
    EXPECT_TRUE(model->selectedID());
}

TEST_F(LibraryTest, DeletingAnUnknownIdDoesNothing) {
    startWithThree();
    model->deleteRecording(Uuid::random());
    EXPECT_EQ(model->library().size(), 3u);
    EXPECT_EQ(model->message(), "");
    EXPECT_FALSE(model->error());
}

struct RenameCase {
    const char* name;
    std::string typed;
    std::optional<std::string> stored;  // speaker 2's entry afterwards
};
void PrintTo(const RenameCase& c, std::ostream* out) {
    *out << c.name;
}

class RenameCases : public LibraryTest, public ::testing::WithParamInterface<RenameCase> {};

// Speaker 1 is never touched and must keep "Bob" in each case, while speaker 2 starts as "Old" and
// is replaced or removed.
TEST_P(RenameCases, NamesAreTrimmedAndAnEmptyNameRemovesTheEntry) {
    const RenameCase& param = GetParam();
    Job job = storeJob("talk.m4a", 100);
    job.wantsSpeakers = true;
    job.names = {{1, "Bob"}, {2, "Old"}};
    // The id is unchanged, so this save replaces the file storeJob wrote instead of adding a
    // second job.
    JobStore::saveJob(job, jobs);
    start();
    int linesChanges = 0;
    // Connected after start() so that signals from loading the job are not counted.
    QObject::connect(model.get(), &TranscribeModel::linesChanged, [&] { ++linesChanges; });

    model->setSpeakerName(2, param.typed);
    std::map<std::int64_t, std::string> expected = {{1, "Bob"}};
    if (param.stored) expected[2] = *param.stored;
    EXPECT_EQ(model->library().front().names, expected);
    // Reading the folder again proves that the name reached the disk and not just the model's
    // copy.
    EXPECT_EQ(JobStore::loadJobs(jobs).front().names, expected);
    // A new name leaves the transcript rows as they are, so linesChanged must stay silent.
    EXPECT_EQ(linesChanges, 0);
    EXPECT_EQ(model->message(), "");
    EXPECT_FALSE(model->error());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameCases,
    ::testing::Values(RenameCase{"SurroundingSpacesAreTrimmed", "  Alice \n", "Alice"},
                      RenameCase{"InnerSpacesStay", "\tAlice  Smith ", "Alice  Smith"},
                      RenameCase{"IdeographicSpacesAreTrimmed", "\u3000花子\u3000", "花子"},
                      RenameCase{"OnlySpacesRemoveTheEntry", " \n\u3000 ", std::nullopt},
                      RenameCase{"EmptyRemovesTheEntry", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, AFailedRenameKeepsTheOldNames) {
    const Job job = storeJob("talk.m4a", 100);
    start();
    std::filesystem::remove(jobs / job.fileName());
    // A directory at the file's path makes the save fail for every user, while a removed write
    // permission would not stop root.
    std::filesystem::create_directory(jobs / job.fileName());  // the save cannot replace it
    model->setSpeakerName(1, "Alice");
    EXPECT_TRUE(model->error());
    // The library must not run ahead of the disk: when the save fails, "Alice" may not show up in
    // the model either.
    EXPECT_TRUE(model->library().front().names.empty());
}

TEST_F(LibraryTest, RenamingAndDeletingDoNothingWhileAJobRuns) {
    // A checkpoint of 0 in a recording of 60 seconds leaves the job unfinished, so
    // resumeSelected() has something to run.
    const Job job = storeJob("talk.m4a", 100, 0, 60);
    run = runUntilStopped;
    start();
    model->resumeSelected();
    ASSERT_TRUE(model->busy());
    model->setSpeakerName(1, "Alice");
    model->deleteRecording(job.id);
    EXPECT_EQ(model->library().size(), 1u);
    EXPECT_TRUE(model->library().front().names.empty());
    EXPECT_TRUE(std::filesystem::exists(jobs / job.fileName()));
    // The run ends only when it is stopped, so without this call the wait below would use up its
    // full 20 seconds and fail.
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
}

// One export of a stored job: what the save panel is offered and the exact bytes that end up in
// the chosen file.
struct ExportCase {
    const char* name;
    std::string source;
    ExportKind kind;
    std::string proposed;
    std::vector<std::string> extensions;
    // The file written, for the words storeJob gives "Meeting.m4a" (two rows, 2.5 s apart);
    // "<source>" stands for the job's source URL.
    std::string written;
};
void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportCases : public LibraryTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportCases, ProposesTheSourceNameAndWritesTheChosenForm) {
    const ExportCase& param = GetParam();
    const Job job = storeJob(param.source, 100);
    start();
    const auto destination = dir / "out" / "export";
    std::filesystem::create_directory(dir / "out");
    // The answer must be queued before the export, since FakePanels treats an empty queue as a
    // cancelled panel. The path has no extension, and the file is expected at exactly that path.
    panels->saveAnswers.push_back(destination);

    model->exportTranscript(param.kind);
    ASSERT_EQ(panels->saveRequests.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].proposedName, param.proposed);
    // The panel starts beside the recording.
    EXPECT_EQ(panels->saveRequests[0].directory, dir);
    ASSERT_EQ(panels->saveRequests[0].allowedTypes.size(), 1u);
    EXPECT_EQ(panels->saveRequests[0].allowedTypes[0].extensions, param.extensions);
    // The JSON names the source's URL, its slashes escaped.
    std::string written = param.written, source;
    for (char c : job.source) source += c == '/' ? std::string("\\/") : std::string(1, c);
    // The 8 is the length of "<source>". Just the JSON case holds that marker; the other texts
    // pass through unchanged.
    if (auto at = written.find("<source>"); at != std::string::npos) written.replace(at, 8, source);
    EXPECT_EQ(readFile(destination), written);
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->message(), "書き出しました：" + destination.string());
}

// The words at 0 to 0.5 s and 3 to 3.5 s become two numbered cues, with a comma before the
// milliseconds and an empty line between them.
const std::string kMeetingSrt =
    "1\n00:00:00,000 --> 00:00:00,500\nMeeting.m4aの一\n"
    "\n"
    "2\n00:00:03,000 --> 00:00:03,500\nMeeting.m4aの二\n";

// For "a.b.mp4" only ".mp4" is replaced, giving "a.b.srt". The rows still contain the full name
// because storeJob builds the words from it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportCases,
    ::testing::Values(
        ExportCase{
            "MeetingAsSrt", "Meeting.m4a", ExportKind::srt, "Meeting.srt", {"srt"}, kMeetingSrt},
        ExportCase{"MeetingAsText",
                   "Meeting.m4a",
                   ExportKind::txt,
                   "Meeting.txt",
                   {"txt", "text"},
                   "[00:00:00] Meeting.m4aの一\n[00:00:03] Meeting.m4aの二\n"},
        ExportCase{"MeetingAsWebVtt",
                   "Meeting.m4a",
                   ExportKind::vtt,
                   "Meeting.vtt",
                   {"vtt"},
                   "WEBVTT\n\n1\n00:00:00.000 --> 00:00:00.500\nMeeting.m4aの一\n"
                   "\n"
                   "2\n00:00:03.000 --> 00:00:03.500\nMeeting.m4aの二\n"},
        ExportCase{"MeetingAsJson",
                   "Meeting.m4a",
                   ExportKind::json,
                   "Meeting.json",
                   {"json"},
                   "{\"source\":\"<source>\",\"language\":\"ja-JP\",\"length\":60,\"rows\":["
                   "{\"start\":0,\"end\":0.5,\"text\":\"Meeting.m4aの一\",\"words\":["
                   "{\"start\":0,\"end\":0.5,\"text\":\"Meeting.m4aの一\"}]},"
                   "{\"start\":3,\"end\":3.5,\"text\":\"Meeting.m4aの二\",\"words\":["
                   "{\"start\":3,\"end\":3.5,\"text\":\"Meeting.m4aの二\"}]}]}\n"},
        ExportCase{"OnlyTheLastExtensionGoes",
                   "a.b.mp4",
                   ExportKind::srt,
                   "a.b.srt",
                   {"srt"},
                   "1\n00:00:00,000 --> 00:00:00,500\na.b.mp4の一\n"
                   "\n"
                   "2\n00:00:03,000 --> 00:00:03,500\na.b.mp4の二\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibraryTest, ExportShowsNoPanelWithoutSelectionOrRows) {
    start();
    model->exportTranscript(ExportKind::srt);  // nothing selected
    Job empty = storeJob("empty.m4a", 100);
    empty.words.clear();
    JobStore::saveJob(empty, jobs);
    // A second start() replaces the model with one that loads the job saved just now, selected but
    // without words.
    start();
    ASSERT_TRUE(model->selectedID());
    model->exportTranscript(ExportKind::txt);  // selected, but no rows
    EXPECT_TRUE(panels->saveRequests.empty());
}

TEST_F(LibraryTest, ExportIsAllowedWhileBusyAndItsWriteFailureIsShown) {
    storeJob("talk.m4a", 100, 0, 60);
    run = runUntilStopped;
    start();
    model->resumeSelected();
    // The parent folder does not exist, so the panel's answer is accepted and the write itself
    // fails.
    panels->saveAnswers.push_back(dir / "missing-folder" / "talk.txt");
    model->exportTranscript(ExportKind::txt);
    EXPECT_EQ(panels->saveRequests.size(), 1u);
    ASSERT_TRUE(model->error());
    // The message must contain the path, so that the user can see which destination failed.
    EXPECT_NE(model->error()->find("missing-folder"), std::string::npos) << *model->error();
    model->cancelWork();
    ASSERT_TRUE(waitForWork(*model));
}

}  // namespace
}  // namespace kotovane::testing
