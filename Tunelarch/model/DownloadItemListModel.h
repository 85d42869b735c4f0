#pragma once

#include "records/Records.h"

#include <QAbstractListModel>

#include <functional>

// The rows of the download list. One role per field of DownloadItem, so a
// delegate binds to `model.stage`, `model.progress` and so on; an edit emits
// dataChanged for the one row and only the roles whose values changed.
//
// `progress` and `fileURL` are undefined in QML while absent; `indeterminate`
// and `hasFile` say the same as flags.
class DownloadItemListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StageRole,
        ProgressRole,
        IndeterminateRole,
        EtaRole,
        FileURLRole,
        HasFileRole,
        FileNameRole,
        TechnicalDetailsRole,
        CompleteRole,
        FailedRole,
    };
    Q_ENUM(Role)

    explicit DownloadItemListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<DownloadItem> &items() const { return m_items; }
    const DownloadItem &at(int row) const { return m_items.at(row); }

    // Replaces the whole list (clearing the form); the one place that resets.
    void setItems(const QList<DownloadItem> &items);
    void append(const DownloadItem &item);
    // Row of the first item whose id equals `id`, or -1.
    int indexOf(const QString &id) const;
    // Edits one row in place and announces only the roles that changed.
    // Returns false when `row` is out of range.
    bool update(int row, const std::function<void(DownloadItem &)> &edit);

    // The value a role shows for an item (also used to work out which roles an
    // edit changed).
    static QVariant roleValue(const DownloadItem &item, int role);

signals:
    void countChanged();
    // Emitted after every change of any kind: append, edit, replacement.
    void edited();

private:
    QList<DownloadItem> m_items;
};
