#pragma once
// The folder of this user's short-lived files (decrypted attachment copies,
// files waiting to be mailed): "kevrolin" in the runtime folder
// ($XDG_RUNTIME_DIR), else a private folder of this user in /tmp.
#include <QString>

namespace kv {

QString kevrolinRuntimeFolder();

// Makes `path` a folder of our own: made 0700, never a link, never another
// user's; a folder of ours open to others is closed. False, with the reason
// in `error`, when it cannot be.
bool makeOwnPrivateFolder(const QString& path, QString* error = nullptr);

} // namespace kv
