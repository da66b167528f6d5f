// The transcript pane: the search filter, the active row, following playback and its
// suspension by a scroll of the user, the reactions to the pane's controls, playback
// from a row and the speaker column.
#include <QScrollBar>
#include <QWheelEvent>

#include "UiFixture.h"
#include "runner/RunReports.h"
#include "ui/TranscriptPane.h"

namespace kotovane::testing {
namespace {

// Rows of 1 s every 2 s after a second of silence: row i spans [2i + 1, 2i + 2).
std::vector<Word> manyRows(int count) {
    std::vector<Word> words;
    // Row 3, for example, spans 7 to 8 and reads 行3。 The silent second between rows belongs to no
    // row.
    for (int i = 0; i < count; ++i) {
        words.push_back({2.0 * i + 1, 2.0 * i + 2, "行" + std::to_string(i) + "。"});
    }
    return words;
}

// A time inside row i.
double inRow(int i) {
    // The middle of the row: 7.5 for row 3, which spans 7 to 8.
    return 2.0 * i + 1.5;
}

// Shows a transcript pane by itself, without the main window, and records the renames it asks for
// instead of opening anything.
class PaneTest : public UiTest {
  protected:
    // Needs a started model, and the job is usually its selected one. Calling it again replaces
    // the earlier pane.
    ui::TranscriptPane& show(const Job& job) {
        pane = std::make_unique<ui::TranscriptPane>(
            *model, job, [this](std::int64_t speaker, const QString& label) {
                renames.emplace_back(speaker, label.toStdString());
            });
        // The fixed height keeps a list of 200 rows far longer than the viewport, so that there is
        // something to scroll.
        pane->resize(600, 400);
        pane->show();
        settle();
        return *pane;
    }
    void TearDown() override {
        // The pane is built on the fixture's model and has to go before the fixture takes that
        // down.
        pane.reset();
        UiTest::TearDown();
    }
    // Where the row's centre sits in the viewport, as a fraction of its height.
    double rowCentre(std::int64_t id) {
        // A row that the filter hides has no index; the -1 then fails every comparison with the
        // centre.
        const auto row = pane->rows()->rowOfId(id);
        if (!row) return -1;
        const QRect rect = pane->list()->visualRect(pane->rows()->index(*row));
        // 0 is the top edge, 0.5 the centre and 1 the bottom edge; a row scrolled out of view lies
        // outside that range.
        return rect.center().y() / double(pane->list()->viewport()->height());
    }
    // Moves the player and has the pane work out its active row before returning, so callers can
    // check without waiting.
    void tickAt(double time) {
        player->moveTo(time);
        pane->refreshActive();
    }
    void wheel() {
        QWidget* viewport = pane->list()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        // One notch downwards, as -120 is the usual step of a wheel. It is sent to the viewport,
        // where a real wheel event arrives, and is handled before `sendEvent` returns.
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }

    std::unique_ptr<ui::TranscriptPane> pane;
    // Speaker number and current label of each rename asked for, in order.
    std::vector<std::pair<std::int64_t, std::string>> renames;
};

struct FilterCase {
    const char* name;
    std::string search;
    // Ids of the lines left in the list, in order; they count from 0 in the stored order.
    std::vector<std::int64_t> shown;
};

class FilterCases : public PaneTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterCases, ListOnlyRowsWhoseTextContainsTheTrimmedSearch) {
    const FilterCase& c = GetParam();
    storeJob("talk.m4a", 100,
             {{0, 1, "Say ABC now."}, {3, 4, "nothing here."}, {6, 7, "abc again."}}, 60, 60,
             std::vector<SpeakerTurn>{{0, 5, 0}});
    auto& model = start();
    model.setSpeakerName(1, "Dora");  // labels are searched too (WorkdayTest)
    // The search is set before the pane exists, so the pane must take over a query already in the
    // model, not only later changes.
    model.setSearch(c.search);
    auto& shown = show(*model.selectedJob());
    std::vector<std::int64_t> ids;
    for (int row = 0; row < shown.rows()->rowCount(); ++row)
        ids.push_back(shown.rows()->lineAt(row)->id);
    EXPECT_EQ(ids, c.shown);
    EXPECT_EQ(shown.searchField()->text().toStdString(), c.search);
}

INSTANTIATE_TEST_SUITE_P(Pane, FilterCases,
                         ::testing::Values(FilterCase{"EmptyShowsAll", "", {0, 1, 2}},
                                           FilterCase{"SpacesOnlyShowAll", "   \n", {0, 1, 2}},
                                           FilterCase{"IgnoresCase", "abc", {0, 2}},
                                           FilterCase{"TrimsTheQuery", "  Again ", {2}},
                                           FilterCase{"NoMatchShowsNothing", "xyz", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaneTest, FollowingCentresTheActiveRowUntilTheUserScrolls) {
    // The last of the 200 rows ends at 2 * 199 + 2 = 400, which is also the checkpoint and the
    // length.
    storeJob("long.m4a", 100, manyRows(200), 400, 400);
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    EXPECT_FALSE(shown.activeID());  // the player's time is 0, before the first row
    EXPECT_FALSE(shown.jumpButton()->isEnabled());
    tickAt(inRow(0));
    EXPECT_EQ(shown.activeID(), 0);
    EXPECT_TRUE(shown.jumpButton()->isEnabled());

    tickAt(inRow(120));
    EXPECT_EQ(shown.activeID(), 120);
    // The active row is the current item (the selection is the user's).
    EXPECT_EQ(shown.rows()->lineAt(shown.list()->currentIndex().row())->id, 120);
    EXPECT_FALSE(shown.list()->selectionModel()->hasSelection());
    EXPECT_NEAR(rowCentre(120), 0.5, 0.1);
    EXPECT_TRUE(shown.followsPlayback());  // the pane's own scroll is not the user's

    wheel();
    EXPECT_FALSE(shown.followsPlayback());
    EXPECT_FALSE(shown.followCheckBox()->isChecked());
    // With following off, the tick to row 150 must move the highlight and leave this scroll
    // position alone.
    const int kept = shown.list()->verticalScrollBar()->value();
    tickAt(inRow(150));
    EXPECT_EQ(shown.activeID(), 150);  // the highlight still moves
    EXPECT_EQ(shown.list()->verticalScrollBar()->value(), kept);

    shown.followCheckBox()->click();  // ticking it again scrolls at once
    EXPECT_TRUE(shown.followsPlayback());
    EXPECT_NEAR(rowCentre(150), 0.5, 0.1);

    // Dragging or clicking the bar is the user's too.
    shown.list()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_FALSE(shown.followsPlayback());
    // Following is turned on again so that the key press is tested by itself.
    shown.setFollowsPlayback(true);
    QTest::keyClick(shown.list(), Qt::Key_PageDown);
    EXPECT_FALSE(shown.followsPlayback());
}

TEST_F(PaneTest, JumpButtonClearsTheSearchTurnsFollowingOnAndCentres) {
    storeJob("long.m4a", 100, manyRows(200), 400, 400);
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    EXPECT_FALSE(shown.jumpButton()->isEnabled());
    model.setSearch("行1");
    // Following starts switched off, so the click has to turn it on.
    shown.setFollowsPlayback(false);
    tickAt(inRow(170));
    EXPECT_EQ(shown.activeID(), 170);  // hidden by the search, still followed
    EXPECT_TRUE(shown.jumpButton()->isEnabled());

    shown.jumpButton()->click();
    EXPECT_EQ(model.search(), "");
    EXPECT_TRUE(shown.searchField()->text().isEmpty());
    EXPECT_TRUE(shown.followsPlayback());
    EXPECT_TRUE(shown.followCheckBox()->isChecked());
    // The search 行1 matches 111 rows (1, 10 to 19 and 100 to 199), so a count of 200 shows that
    // the filter is gone.
    EXPECT_EQ(shown.rows()->rowCount(), 200);
    EXPECT_NEAR(rowCentre(170), 0.5, 0.1);
}

TEST_F(PaneTest, ASearchSuspendsScrollingAndClearingItScrollsBack) {
    storeJob("long.m4a", 100, manyRows(200), 400, 400);
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    // Every row contains this text, so the list stays complete, and it is the presence of a search
    // alone that stops the scrolling.
    model.setSearch("行");
    const int top = shown.list()->verticalScrollBar()->value();
    tickAt(inRow(160));
    EXPECT_EQ(shown.list()->verticalScrollBar()->value(), top);
    // A search only suspends following. The setting stays on, unlike after a scroll of the user,
    // which is why clearing the field is enough to scroll back.
    EXPECT_TRUE(shown.followsPlayback());
    shown.searchField()->clear();  // typed into the field
    EXPECT_EQ(model.search(), "");
    EXPECT_NEAR(rowCentre(160), 0.5, 0.1);
}

TEST_F(PaneTest, TheActiveRowFollowsThePlayersPositionAtOnce) {
    storeJob("talk.m4a", 100, manyRows(5));
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    // No `refreshActive()` here: the pane must react to the player's own change of position,
    // backwards as well as forwards.
    player->moveTo(inRow(3));
    EXPECT_EQ(shown.activeID(), 3);
    player->moveTo(inRow(1));
    EXPECT_EQ(shown.activeID(), 1);
}

TEST_F(PaneTest, NewLinesRebuildTheIndexAndKeepFollowing) {
    const Job job = storeJob("growing.m4a", 100, manyRows(3), 6, 60);
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    // 9.5 seconds lies beyond the third and last row, which ends at 6, so no row is active yet.
    tickAt(inRow(4));
    EXPECT_FALSE(shown.activeID());
    // The copy keeps the job's id, so the model takes it as the same job grown longer.
    Job grown = job;
    grown.words = manyRows(6);
    grown.checkpoint = 13;
    // A run saves the grown job and stops there.
    run = [&](Job, const std::filesystem::path&, std::weak_ptr<RunReceiver> receiver,
              std::stop_token, std::shared_ptr<const MeasuredSource>) -> Job {
        // The grown job reaches the model through the receiver. The lambda refers to the test's
        // local variable, so the test must wait for the run before leaving.
        if (auto report = receiver.lock()) report->applyJob(grown, RunStatus::saved());
        return grown;
    };
    model.resumeSelected();
    ASSERT_TRUE(waitForWork(model));
    EXPECT_EQ(shown.rows()->rowCount(), 6);
    // The player has not moved since: row 4, from 9 to 10, becomes active only because the new
    // lines were indexed.
    EXPECT_EQ(shown.activeID(), 4);
}

TEST_F(PaneTest, PlayFromLinePlaysOnlyAfterAFinishedSeekOfTheSameItem) {
    storeJob("talk.m4a", 100, manyRows(3));
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    const TranscriptLine line = model.lines().at(2);
    // Drops whatever the player recorded while the pane was set up, so the comparisons see only
    // the calls made by playing.
    player->calls.clear();

    shown.playFromLine(line);
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:5"}));
    player->completeSeeks();
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:5", "play"}));

    player->calls.clear();
    shown.playFromLine(line);
    shown.playFromLine(model.lines().at(1));  // interrupts the first
    player->completeSeeks();
    // Two seeks but a single play: the first seek is interrupted by the second and must not start
    // playback.
    EXPECT_EQ(player->playbackCalls(),
              (std::vector<std::string>{"seek-exact:5", "seek-exact:3", "play"}));

    player->calls.clear();
    shown.playFromLine(line);
    // The source is the same, yet setting it makes a new item, so the answer to the old seek must
    // not start it.
    player->setSource(player->item);  // a new item before the seek completes
    player->completeSeeks();
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:5"}));

    player->calls.clear();
    player->setSource(std::nullopt);
    shown.playFromLine(line);
    // Without an item there is not even a seek.
    EXPECT_TRUE(player->playbackCalls().empty());

    // A click on the time of a row goes the same way.
    player->setSource("file:///x.m4a");
    player->seeksCompleteAtOnce = true;
    player->calls.clear();
    // Emits the delegate's signal directly, so the test needs no pixel position of the time. Row 1
    // starts at 3 seconds, and the seek is answered at once.
    emit shown.delegate()->timeClicked(shown.rows()->index(1));
    EXPECT_EQ(player->playbackCalls(), (std::vector<std::string>{"seek-exact:3", "play"}));
}

struct SpeakerCase {
    const char* name;
    bool wantsSpeakers;
    bool turns;
    bool busy;
    // Empty when the row has no speaker column at all; a speaker not yet determined still has a
    // label.
    std::optional<std::string> firstLabel;  // the row with speaker 1
    bool button;
};

class SpeakerCases : public PaneTest, public ::testing::WithParamInterface<SpeakerCase> {};

TEST_P(SpeakerCases, ShowTheSpeakerAsTextOrRenameButton) {
    const SpeakerCase& c = GetParam();
    std::optional<std::vector<SpeakerTurn>> turns;
    // The turn covers only the first row. Its speaker is stored as 4 but shown and renamed as 1,
    // so the number on screen is not the stored one.
    if (c.turns) turns = std::vector<SpeakerTurn>{{0, 1.5, 4}};
    // A busy case leaves half of the recording unsaved, so there is something to resume.
    storeJob("talk.m4a", 100, {{0, 1, "一。"}, {3, 4, "二。"}}, c.busy ? 30 : 60, 60, turns,
             c.wantsSpeakers);
    if (c.busy) blockRuns();
    auto& model = start();
    if (c.busy) model.resumeSelected();
    auto& shown = show(*model.selectedJob());
    ui::TranscriptRowDelegate::Geometry g =
        shown.delegate()->geometry(QStyleOptionViewItem(), shown.rows()->index(0));
    // Only whether the column takes up space matters here, so a default style option is enough.
    EXPECT_EQ(g.speaker.isEmpty(), !c.firstLabel.has_value());

    EXPECT_EQ(model.busy(), c.busy);
    // Sent for every case, even where no button is expected: the pane itself must ignore the click
    // when there is no assigned speaker or a run is active.
    emit shown.delegate()->speakerClicked(shown.rows()->index(0));
    if (c.button && !c.busy) {
        ASSERT_EQ(renames.size(), 1u);
        EXPECT_EQ(renames[0], std::make_pair(std::int64_t(1), *c.firstLabel));
    } else {
        EXPECT_TRUE(renames.empty());
    }
    // The blocked run has to be cancelled and waited for here, before the pane and the model are
    // taken down.
    if (model.busy()) {
        model.cancelWork();
        ASSERT_TRUE(waitForWork(model));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pane, SpeakerCases,
    ::testing::Values(SpeakerCase{"NoSpeakersWanted", false, false, false, std::nullopt, false},
                      SpeakerCase{"NotYetAssigned", true, false, false, "話者未判定", false},
                      SpeakerCase{"AssignedIsAButton", true, true, false, "話者1", true},
                      SpeakerCase{"ButtonIsClosedWhileBusy", true, true, true, "話者1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaneTest, RowsCarryTheirAccessibilityIdentifiers) {
    storeJob("talk.m4a", 100, manyRows(3));
    auto& model = start();
    auto& shown = show(*model.selectedJob());
    EXPECT_EQ(shown.list()->objectName().toStdString(), "transcript.timeline");
    EXPECT_EQ(shown.rows()
                  ->data(shown.rows()->index(2), ui::TranscriptRowsModel::AccessibilityIdRole)
                  .toString()
                  .toStdString(),
              "transcript.row.2");
}

}  // namespace
}  // namespace kotovane::testing
