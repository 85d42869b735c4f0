/*
 * Serves the artwork result rows to views as a flat list. rowCount and data read m_rows, roleNames
 * gives each role its QML name, and setRows swaps the whole list inside a model reset, emitting
 * countChanged only when the length differs.
 */
#include "model/ArtworkResultListModel.h"

ArtworkResultListModel::ArtworkResultListModel(QObject *parent) : QAbstractListModel(parent) {}

int ArtworkResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ArtworkResultListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const ArtworkResult &r = m_rows.at(index.row());
    switch (role) {
    case IdRole: return r.id.toString(QUuid::WithoutBraces);
    // DisplayRole falls through to FileRole, so a view that asks for no role shows the file.
    case Qt::DisplayRole:
    case FileRole: return r.file;
    case DetailRole: return r.detail;
    case UpdatedRole: return r.updated;
    default: return {};
    }
}

QHash<int, QByteArray> ArtworkResultListModel::roleNames() const
{
    return {{IdRole, "id"}, {FileRole, "file"}, {DetailRole, "detail"}, {UpdatedRole, "updated"}};
}

void ArtworkResultListModel::setRows(const QList<ArtworkResult> &rows)
{
    // Read before m_rows is overwritten: afterwards both sizes would be equal.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = rows;
    endResetModel();
    if (countChanges)
        emit countChanged();
}
