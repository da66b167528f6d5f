// The library list of the sidebar: first one row per file waiting in the queue to be opened
// ("待機中", in the order they will run), then one row per job of the model's library, showing
// the file name (on one line, elided in the middle) over the saved-progress text; the running
// job's row also tells how much of it is recognised so far, a job waiting to run on says
// "待機中", and a job whose last run failed says so in the error colour.
//
// Main thread only; nothing throws. The list model mirrors library() and must be reset
// on every libraryChanged() before anything else reads it.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "jobs/JobController.h"
#include "store/Job.h"

namespace kotovane::ui {

class LibraryModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    enum Role {
        ProgressTextRole = Qt::UserRole + 1,  // savedProgressText, or runningProgressText
        JobIdRole,                            // the id's canonical string
        FailedRole,                           // bool: its last run failed
    };

    explicit LibraryModel(QObject* parent = nullptr);

    // Shows a copy of the jobs, in their order.
    void setJobs(const std::vector<Job>& jobs);
    const std::vector<Job>& jobs() const noexcept { return jobs_; }
    // Shows the waiting requests: the openings as rows of their own before the jobs, the
    // resumptions in their jobs' rows.
    void setWaiting(const std::vector<WaitingWork>& waiting);
    // The job of a row, or null for a waiting file's row (or none).
    const Job* jobAt(int row) const;
    // The waiting request of a row: a waiting file's, or that of a job that waits.
    std::optional<Ticket> waitingAt(int row) const;
    std::optional<int> rowOf(const Uuid& id) const;
    // The job being transcribed and the source seconds recognised in it (saved or not);
    // nullopt when none runs. Redraws the rows concerned.
    void setRunning(const std::optional<Uuid>& id, std::optional<double> recognized);
    // Whether the job's last run failed, which its row shows in the error colour with
    // failedProgressText. Redraws its row.
    void setFailed(const Uuid& id, bool failed);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    void rowChanged(const std::optional<Uuid>& id);

    std::vector<Job> jobs_;
    std::vector<WaitingWork> files_;      // the waiting openings, in order
    std::map<Uuid, Ticket> waitingJobs_;  // the waiting resumptions
    std::optional<Uuid> running_;
    std::optional<double> recognized_;
    std::set<Uuid> failed_;
};

class LibraryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace kotovane::ui
