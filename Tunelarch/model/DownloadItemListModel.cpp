/*
 * Keeps the download rows as a Qt list model whose views read each DownloadItem field through
 * data() and named roles. data() and update() both go through roleValue, so what a view shows and
 * what counts as a change are worked out the same way. setItems resets the whole model, append
 * inserts one row at the end, and update edits one row in place. Each of these three ends by
 * emitting edited; countChanged follows only when the row count can move.
 */
#include "model/DownloadItemListModel.h"

#include <QFileInfo>

namespace {
// Every custom role that update() compares before and after an edit. Qt::DisplayRole is left out
// because it shows the same value as TitleRole, and update() adds it whenever the title changes.
const QList<int> &allRoles()
{
    static const QList<int> roles = {
        DownloadItemListModel::IdRole,         DownloadItemListModel::TitleRole,
        DownloadItemListModel::StageRole,      DownloadItemListModel::ProgressRole,
        DownloadItemListModel::IndeterminateRole, DownloadItemListModel::EtaRole,
        DownloadItemListModel::FileURLRole,    DownloadItemListModel::HasFileRole,
        DownloadItemListModel::FileNameRole,   DownloadItemListModel::TechnicalDetailsRole,
        DownloadItemListModel::CompleteRole,   DownloadItemListModel::FailedRole,
    };
    return roles;
}
} // namespace

DownloadItemListModel::DownloadItemListModel(QObject *parent) : QAbstractListModel(parent) {}

int DownloadItemListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant DownloadItemListModel::roleValue(const DownloadItem &item, int role)
{
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return item.title;
    case IdRole: return item.id;
    case StageRole: return item.stage;
    case ProgressRole: return item.progress ? QVariant(*item.progress) : QVariant();
    case IndeterminateRole: return !item.progress.has_value();
    case EtaRole: return item.eta;
    case FileURLRole: return item.fileURL ? QVariant(*item.fileURL) : QVariant();
    case HasFileRole: return item.fileURL.has_value();
    case FileNameRole: return item.fileURL ? QFileInfo(item.fileURL->toLocalFile()).fileName() : QString();
    case TechnicalDetailsRole: return item.technicalDetails;
    case CompleteRole: return item.complete;
    case FailedRole: return item.failed;
    default: return {};
    }
}

QVariant DownloadItemListModel::data(const QModelIndex &index, int role) const
{
    // An invalid or out-of-range index is rejected here, so at() is never reached with a bad row.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    return roleValue(m_items.at(index.row()), role);
}

QHash<int, QByteArray> DownloadItemListModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {TitleRole, "title"},
        {StageRole, "stage"},
        {ProgressRole, "progress"},
        {IndeterminateRole, "indeterminate"},
        {EtaRole, "eta"},
        {FileURLRole, "fileURL"},
        {HasFileRole, "hasFile"},
        {FileNameRole, "fileName"},
        {TechnicalDetailsRole, "technicalDetails"},
        {CompleteRole, "complete"},
        {FailedRole, "failed"},
    };
}

void DownloadItemListModel::setItems(const QList<DownloadItem> &items)
{
    // Taken before the reset because m_items is replaced below.
    const bool countChanges = items.size() != m_items.size();
    beginResetModel();
    m_items = items;
    endResetModel();
    if (countChanges)
        emit countChanged();
    emit edited();
}

void DownloadItemListModel::append(const DownloadItem &item)
{
    const int row = int(m_items.size());
    // Announces the new last row before it is added, as Qt requires; with 3 rows the new row is 3.
    beginInsertRows({}, row, row);
    m_items.append(item);
    endInsertRows();
    emit countChanged();
    emit edited();
}

int DownloadItemListModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).id == id)
            return i;
    return -1;
}

bool DownloadItemListModel::update(int row, const std::function<void(DownloadItem &)> &edit)
{
    if (row < 0 || row >= m_items.size())
        return false;
    DownloadItem &item = m_items[row];
    // A copy of the row from before the edit, so each role's old value can be compared with its
    // new one.
    const DownloadItem before = item;
    edit(item);
    QList<int> changed;
    // Compares through roleValue, so a field change counts only where a role shows it differently.
    // For example, progress going from 0.4 to unset changes both ProgressRole and
    // IndeterminateRole.
    for (int role : allRoles())
        if (roleValue(before, role) != roleValue(item, role))
            changed.append(role);
    if (!changed.isEmpty()) {
        // DisplayRole shows the title as well, so views bound to it must be told too.
        if (changed.contains(TitleRole))
            changed.append(Qt::DisplayRole);
        const QModelIndex idx = index(row);
        emit dataChanged(idx, idx, changed);
    }
    // Sent even when no role changed, so edited fires for every in-range call.
    emit edited();
    return true;
}
