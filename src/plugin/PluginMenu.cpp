/*
 * Turns a menu tree into JSON by recursion, handing each carried object to keep and writing only
 * the number it returns.
 */
#include "plugin/PluginMenu.h"

#include <QJsonArray>

namespace kv {

QJsonObject menuToJson(const PluginMenu& menu, const std::function<qint64(const QVariant&)>& keep) {
    QJsonArray items;
    for (const PluginMenuItem& item : menu.items) {
        QJsonObject entry;
        // A separator carries nothing but its mark; its other fields are ignored.
        if (item.separator) {
            items.append(QJsonObject{{QStringLiteral("separator"), true}});
            continue;
        }
        entry.insert(QStringLiteral("title"), item.title);
        entry.insert(QStringLiteral("tag"), item.tag);
        // From here on, a field is written only when set, so its absence means empty or false.
        if (!item.action.isEmpty())
            entry.insert(QStringLiteral("action"), item.action);
        if (!item.image.isEmpty())
            entry.insert(QStringLiteral("image"), item.image);
        if (!item.toolTip.isEmpty())
            entry.insert(QStringLiteral("toolTip"), item.toolTip);
        if (item.state)
            entry.insert(QStringLiteral("state"), true);
        if (item.representedObject.isValid()) {
            entry.insert(QStringLiteral("ref"), keep(item.representedObject));
        }
        // Submenus use the same keep, so the references of all levels come from one source.
        if (item.submenu)
            entry.insert(QStringLiteral("submenu"), menuToJson(*item.submenu, keep));
        items.append(entry);
    }
    return QJsonObject{{QStringLiteral("title"), menu.title}, {QStringLiteral("items"), items}};
}

} // namespace kv
