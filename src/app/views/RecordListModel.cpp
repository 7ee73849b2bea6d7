/*
 * Turns the logic's cached index list into table cells, header titles, icons and row colours for
 * Qt views. A reload has the logic rebuild that list inside a model reset; afterwards row counts
 * and cell queries read the cached result, so painting does not start a new search. Text comes
 * from the logic, while icons and backgrounds are chosen here. Columns 0, 13 and 14 hold images,
 * and record icons are fetched on first use and kept until the next reload.
 */
#include "app/views/RecordListModel.h"

#include "app/menus/AppIcons.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyle>

namespace kv {

RecordListModel::RecordListModel(RecordListLogic& logic, QObject* parent)
    : QAbstractTableModel(parent), mLogic(logic) {
    mNotesIcon = AppIcons::notes();
    mAttachmentIcon = AppIcons::paperClip();
    mLockedIcon = AppIcons::lock();
}

void RecordListModel::reload() {
    beginResetModel();
    mIcons.clear();
    // The logic's rowCount() rebuilds the index list, unlike the model's own, which just reads its
    // size. It has to run between the begin and end calls, because the number of rows may change
    // here.
    mLogic.rowCount();
    endResetModel();
}

void RecordListModel::refreshCells() {
    const int rows = rowCount();
    // With no rows the bottom right index would be built from row -1 and be invalid, so nothing is
    // emitted.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, kColumnCount - 1));
}

void RecordListModel::setRowColor(const QColor& color) {
    // None stored: the default colour.
    mRowColor = color.isValid() ? color : kDefaultRowColor;
    // A new user's preset colour is no choice of his: the rows take the palette's.
    mUserRowColor = color.isValid() && color.rgb() != kPresetUserColor.rgb();
    // The colour affects backgrounds alone, so repainting is enough and the selection survives,
    // which a reset would drop.
    refreshCells();
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(mLogic.cachedIndexes().size());
}

int RecordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

Qt::ItemFlags RecordListModel::flags(const QModelIndex& index) const {
    // Nothing is edited in place.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0 || column == 13 || column == 14)
            return {}; // image columns: no text to show or to type-select on
        return mLogic.cellText(row, column);
    case kPrintRole:
        return mLogic.printText(row, column);
    case Qt::DecorationRole: {
        if (column != 0 && column != 13 && column != 14)
            return {};
        const QVariantMap item = mLogic.itemAtRow(row);
        if (column == 0) {
            if (!mIconProvider)
                return {};
            const int iconID = item.value(keys::kIconID).toInt();
            auto cached = mIcons.constFind(iconID);
            // A null icon is stored too, so the provider is asked once per ID between reloads,
            // even for an ID without a picture.
            if (cached == mIcons.cend())
                cached = mIcons.insert(iconID, mIconProvider(iconID));
            return cached->isNull() ? QVariant() : QVariant(*cached);
        }
        if (column == 13)
            return item.value(keys::kNoteColumn).toString().isEmpty() ? QVariant() : QVariant(mNotesIcon);
        // The presence of the key decides, whatever its value; the notes icon above needs
        // non-empty text.
        return item.contains(keys::kAttachment) ? QVariant(mAttachmentIcon) : QVariant();
    }
    case Qt::BackgroundRole: {
        // From the palette, so a dark theme keeps its contrast: odd rows the base
        // colour; even rows the user's list colour blended with 65 % of it, or
        // without a colour of the user's the palette's alternate base.
        const QPalette palette = QGuiApplication::palette();
        const QColor base = palette.color(QPalette::Active, QPalette::Base);
        if (row % 2 != 0)
            return base;
        if (!mUserRowColor)
            return palette.color(QPalette::Active, QPalette::AlternateBase);
        // Adding 0.5 before the cast rounds to nearest: a red of 153 over a white base of 255
        // gives 53.55 + 165.75 + 0.5 = 219.8, stored as 219.
        const auto mix = [](int c, int b) { return static_cast<int>(c * 0.35 + b * 0.65 + 0.5); };
        return QColor(mix(mRowColor.red(), base.red()), mix(mRowColor.green(), base.green()),
                      mix(mRowColor.blue(), base.blue()));
    }
    case Qt::TextAlignmentRole:
        if (column == 0)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DecorationRole) {
        if (section == 0)
            return mLockedIcon;
        if (section == 14)
            return mAttachmentIcon;
        return {};
    }
    if (role == Qt::TextAlignmentRole && section == 0)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
    case 14:
        return QString();
    case 1:
        return localized("Type");
    case 2:
        return localized("Category");
    case 13:
        return localized("Notes");
    default:
        // Sections 3 to 12 are the field columns, whose titles follow the selected type, so they
        // need refreshHeaders() when that type changes.
        return mLogic.fieldColumnTitle(section);
    }
}

} // namespace kv
