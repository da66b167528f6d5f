// The application object: a file named on the command line is opened like a drop, and
// the file dialogs offer the panels' types.
#include <QDir>

#include "UiFixture.h"
#include "app/KotovaneApp.h"
#include "ui/JobDetail.h"
#include "ui/LibraryList.h"
#include "ui/QtFileDialogs.h"

namespace kotovane::testing {
namespace {

class AppTest : public UiTest {};

TEST_F(AppTest, ACommandLineFileOpensAsIfDropped) {
    // In a URL a bare # starts the fragment and a space is not allowed, so this name comes through
    // only if the path is properly encoded.
    const auto wav = dir / "名前 #1.wav";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i sine=duration=1 '" + wav.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    KotovaneApp app(jobs);
    app.window();
    // A language the recogniser has, so that the job runs (one that fails to start is
    // not kept).
    app.model().setLanguage("en-US");
    app.model().setSpeakers(false);
    const QString previous = QDir::currentPath();
    // The first argument is a bare file name, which can be found only relative to the current
    // directory. That directory belongs to the whole process, so it is put back at the end for
    // later tests.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.string())));
    for (const QString& argument :
         {QStringLiteral("名前 #1.wav"), QString::fromStdString(fileURLFromPath(wav))}) {
        // Opening the same file again adds another job instead of reusing the first, so the
        // library must grow by one for both forms of the argument, with the new job in front.
        const auto before = app.model().library().size();
        app.openArgument(argument);
        ASSERT_TRUE(waitForWork(app.model()));
        ASSERT_EQ(app.model().library().size(), before + 1) << argument.toStdString();
        EXPECT_EQ(app.model().library().front().source, fileURLFromPath(wav));
    }
    QDir::setCurrent(previous);
}

TEST_F(AppTest, AnEnglishRecordingTranscribesIntoTheWindow) {
    const auto wav = dir / "hello.wav";
    // Real speech from a synthesiser goes through the real recogniser. What it hears can vary, so
    // the checks ask for at least one row and not for certain words.
    const std::string command = "espeak-ng -v en-us -s 150 -w '" + wav.string() +
                                "' 'hello world this is a short test of the window' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    KotovaneApp app(jobs);
    auto& window = app.window();
    window.show();
    app.model().setLanguage("en-US");
    app.model().setSpeakers(false);
    app.openArgument(QString::fromStdString(wav.string()));
    ASSERT_TRUE(waitForWork(app.model(), 60000));
    settle();
    // Checked before the widgets, so that a failed run reports its own error instead of an empty
    // table.
    ASSERT_FALSE(app.model().error()) << *app.model().error();
    EXPECT_EQ(app.model().message(), "完了");
    ui::JobDetail* detail = window.content().jobDetail();
    ASSERT_NE(detail, nullptr);
    EXPECT_GT(detail->pane()->rows()->rowCount(), 0);
    EXPECT_EQ(
        window.content()
            .libraryModel()
            ->data(window.content().libraryModel()->index(0), ui::LibraryModel::ProgressTextRole)
            .toString()
            .toStdString(),
        "完了");
    EXPECT_TRUE(detail->exportButton()->isEnabled());
}

TEST(QtFileDialogs, NameFiltersOfferAllTypesFirstThenEach) {
    const std::vector<FileTypeFilter> types = {{"MP3 オーディオ", {"mp3"}},
                                               {"テキスト", {"txt", "text"}}};
    // Both spellings of an extension are listed because file dialogs may match patterns by case.
    // The entry that joins the types comes first and makes sense only for more than one type, so a
    // single type yields just its own filter.
    EXPECT_EQ(
        ui::nameFilters(types),
        (QStringList{"MP3 オーディオ・テキスト (*.mp3 *.MP3 *.txt *.TXT *.text *.TEXT)",
                     "MP3 オーディオ (*.mp3 *.MP3)", "テキスト (*.txt *.TXT *.text *.TEXT)"}));
    EXPECT_EQ(ui::nameFilters({{"字幕", {"srt"}}}), QStringList{"字幕 (*.srt *.SRT)"});
    EXPECT_TRUE(ui::nameFilters({}).isEmpty());
}

}  // namespace
}  // namespace kotovane::testing
