#pragma once
// The browser menus as plain data: titles, tags, the command an item runs and
// the object it carries. The host hands them to the extension as JSON, with a
// reference in place of each carried object, which stays in the host.
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace kv {

struct PluginMenu;

struct PluginMenuItem {
    QString title;
    int tag = 0;
    QString action;              // empty: the item only carries its submenu
    QVariant representedObject;  // a web-login or item dictionary, or a value to copy
    std::shared_ptr<PluginMenu> submenu;
    QString image;
    QString toolTip;
    bool separator = false;
    bool state = false; // ticked
};

struct PluginMenu {
    QString title;
    std::vector<PluginMenuItem> items;
    bool empty() const { return items.empty(); }
};

// Menu actions.
inline constexpr char kActionWebLogin[] = "webLoginAction";
inline constexpr char kActionCopy[] = "copyToClipBoard";
inline constexpr char kActionPopClicked[] = "kVLPopClicked";
inline constexpr char kActionAutoSubmit[] = "autoSubmitAction";

// What the extension sees of a menu: every carried object is replaced by
// {"ref": n}, n the number `keep` gives for it.
QJsonObject menuToJson(const PluginMenu& menu, const std::function<qint64(const QVariant&)>& keep);

} // namespace kv
