#pragma once
// The record tables: columns that can be hidden and shown again, a row colour,
// and type-to-select on the sort column.
#include <QString>
#include <QTableView>

#include <functional>

namespace kv {

class MVTableView : public QTableView {
    Q_OBJECT
public:
    explicit MVTableView(QWidget* parent = nullptr);

    void hideTableColumn(int column);
    void showTableColumn(int column);
    bool tableColumnIsHidden(int column) const { return isColumnHidden(column); }

    // The column type-to-select searches: the sort column; -1 searches column 0.
    void setSearchColumnProvider(std::function<int()> provider) { mSearchColumn = std::move(provider); }
    QString typedString() const { return mTypedString; }

    // Drawn in the empty table, so an empty list tells how to fill it.
    void setEmptyText(const QString& text);
    QString emptyText() const { return mEmptyText; }

signals:
    // Left arrow in a table whose left neighbour should take the focus.
    void focusPreviousRequested();
    // Enter or Return on a selected row: open it; Delete or Backspace: delete it.
    void openRequested();
    void deleteRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A right press leaves the selection to the record menu's rule.
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void typeToSelect(const QString& text, quint64 timestamp);

    std::function<int()> mSearchColumn;
    QString mTypedString;
    QString mEmptyText;
    quint64 mTimeStamp = 0;
    bool mHasTimeStamp = false;
};

} // namespace kv
