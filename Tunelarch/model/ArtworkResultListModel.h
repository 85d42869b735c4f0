#pragma once

#include "records/Records.h"

#include <QAbstractListModel>

// The result rows of the last download or save. The list is only ever
// replaced as a whole, so a replacement resets the model.
class ArtworkResultListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, FileRole, DetailRole, UpdatedRole };
    Q_ENUM(Role)

    explicit ArtworkResultListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<ArtworkResult> &rows() const { return m_rows; }
    void setRows(const QList<ArtworkResult> &rows);

signals:
    void countChanged();

private:
    QList<ArtworkResult> m_rows;
};
