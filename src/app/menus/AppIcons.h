#pragma once
// The application's own images, drawn in code so they need no image plug-in.
#include <QIcon>
#include <QImage>

namespace kv::AppIcons {

// The application icon: a shield with a keyhole, at any size.
QImage applicationImage(int size);
QIcon application();
QIcon notes();
QIcon paperClip();
QIcon lock();
// A magnifier with a menu caret: the search field's recent searches.
QIcon recentSearches();
// An image of the application's resources by its name ("16x16_Edit", "AddAttachment", ...).
QIcon image(const char* name);

} // namespace kv::AppIcons
