#pragma once

#include <QSortFilterProxyModel>

class TunelarchModel;

// The review list as the current filter shows it: the rows of
// artworkCandidates that pass matchesCurrentFilter(), in list order.
class ReviewFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ReviewFilterModel(TunelarchModel *model);
    int count() const { return rowCount(); }
    // Re-reads the filter (the model calls it when the filter or its frozen set changes).
    void filterChanged();

signals:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    TunelarchModel *m_model;
};
