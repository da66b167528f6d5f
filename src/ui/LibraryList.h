// The library list of the sidebar: first one row per file waiting in the queue to be opened
// ("待機中", in the order they will run), then one row per job of the model's library, showing
// the file name (on one line, elided in the middle) over the saved-progress text; the running
// job's row also tells how much of it is recognised so far, a job waiting to run on says
// "待機中", and a job whose last run failed says so in the error colour.
//
// Main thread only; nothing throws. The list model holds nothing of its own: its rows read
// the model's library (the controller's jobs), the controller's queue, the running job and
// each job's state where they are kept, and it follows the model's announcements of them row
// by row (a row inserted, removed, or its data changed), so that a view keeps its selection
// and scroll position while work runs. Only a library read again from disk resets it. The
// model must outlive it.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <cstddef>
#include <optional>

#include "model/TranscribeModel.h"

namespace kotovane::ui {

class LibraryModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    enum Role {
        ProgressTextRole = Qt::UserRole + 1,  // savedProgressText, or runningProgressText
        JobIdRole,                            // the id's canonical string
        FailedRole,                           // bool: its last run failed
    };

    explicit LibraryModel(const TranscribeModel& model, QObject* parent = nullptr);

    // The job of a row, or null for a waiting file's row (or none). The pointer stays
    // valid until the library next changes.
    const Job* jobAt(int row) const;
    // The waiting request of a row: a waiting file's, or that of a job that waits.
    std::optional<Ticket> waitingAt(int row) const;
    std::optional<int> rowOf(const Uuid& id) const;
    // True while a row's insertion or removal is being announced: the rows then read as
    // they were before it (the announcements' receivers may read them).
    bool changing() const noexcept { return pending_.has_value(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    // Where a row's content is kept: the waiting openings come first, then the jobs.
    struct Source {
        std::optional<std::size_t> file;  // its place among the waiting openings
        const Job* job = nullptr;
    };
    // A row being inserted or removed: the one change the model announced, which has
    // already happened where the rows are kept.
    struct Pending {
        int row = 0;
        bool inserted = false;
    };
    std::optional<Source> sourceOf(int row) const;
    // The waiting openings (requests with a file and no job yet), counted and found.
    std::size_t fileCount() const;
    const WaitingWork* fileAt(std::size_t file) const;
    std::size_t filesBefore(std::size_t queueIndex) const;
    void insertRow(int row);
    void removeRow(int row);
    void queueChanged(const WaitingWork& work, std::size_t index, bool joined);
    void jobRowChanged(const std::optional<Uuid>& id);

    const TranscribeModel& model_;
    std::optional<Pending> pending_;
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
