#pragma once
// The records list as a Qt table model: a thin adapter over RecordListLogic,
// reset on reload (which rebuilds the logic's cached list) and answering
// cells from that cached list only.
#include "app/views/RecordListLogic.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>

#include <functional>

namespace kv {

class RecordListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 15;
    // The printing value of a cell (masked as the list is), for the printed list.
    static constexpr int kPrintRole = Qt::UserRole + 1;

    explicit RecordListModel(RecordListLogic& logic, QObject* parent = nullptr);

    // Rebuilds the list from the service and resets the views.
    void reload();
    // The user's list colour; an invalid colour (none stored) gives the default.
    void setRowColor(const QColor& color);
    QColor rowColor() const { return mRowColor; }
    // The record icon of an "IconID"; none by default.
    void setIconProvider(std::function<QIcon(int iconID)> provider) { mIconProvider = std::move(provider); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void refreshHeaders() { emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1); }
    void refreshCells();

private:
    RecordListLogic& mLogic;
    static constexpr QColor kDefaultRowColor{0x99, 0xbb, 0xee};
    // The colour every new user starts with (the service's per-user default).
    static constexpr QColor kPresetUserColor{52, 84, 136};
    QColor mRowColor = kDefaultRowColor;
    bool mUserRowColor = false;
    std::function<QIcon(int)> mIconProvider;
    mutable QHash<int, QIcon> mIcons; // by "IconID"; emptied on reload, as custom icons come and go
    QIcon mNotesIcon;
    QIcon mAttachmentIcon;
    QIcon mLockedIcon;
};

} // namespace kv
