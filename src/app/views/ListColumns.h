#pragma once
// The records list's columns and the per-type set of those shown: a 16-bit
// set whose bits name the columns (the icon column has none and always shows).
#include <QFont>
#include <QList>
#include <QtGlobal>

#include <array>

namespace kv::ListColumns {

struct Column {
    int identifier; // the column's number: "1" type, "2" category, "3".."12" fields, "13" notes, "14" attachment
    quint16 bit;
};

// In the order the list applies them: type, category, Field 1 to Field 10, notes, attachment.
const std::array<Column, 14>& columns();
// The set a new user starts with: type, Field 1 to Field 3 and the attachment.
inline constexpr quint16 kDefaultColumnSet = 9223;
// Whether the set shows the column; the icon column ("0") always shows.
bool shows(quint16 set, int identifier);
// The columns the set shows, in identifier order, the icon first.
QList<int> visibleColumns(quint16 set);
// Row height for a font: the height of "Font" in it, never below 20.
int rowHeightForFont(const QFont& font);

} // namespace kv::ListColumns
