/*
 * A proxy that shows the cards passing the model's current filter, in list order. Rows are tested
 * against the model's card list by index, not through item data. countChanged fires on inserted or
 * removed rows, resets and layout changes, and after every call of filterChanged.
 */
#include "model/ReviewFilterModel.h"

#include "model/TunelarchModel.h"

ReviewFilterModel::ReviewFilterModel(TunelarchModel *model) : QSortFilterProxyModel(model), m_model(model)
{
    // Each structural change of the proxy can change count, so all four are relayed.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ReviewFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ReviewFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ReviewFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &ReviewFilterModel::countChanged);
}

void ReviewFilterModel::filterChanged()
{
    // Makes the proxy test every source row again against the current filter and frozen set.
    invalidateFilter();
    emit countChanged();
}

bool ReviewFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const QList<ArtworkCandidate> &cards = m_model->artworkCandidates();
    // A row outside the card list is rejected rather than read.
    if (sourceRow < 0 || sourceRow >= cards.size())
        return false;
    return m_model->matchesCurrentFilter(cards.at(sourceRow));
}
