#pragma once
// The plain parts of e-mailing records: the mail service's settings, the
// check of a name that becomes a mailed file's name, and the private folder
// in which such a file is built and which goes with it after the send.
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kv {

// Application-wide settings: the form-to-e-mail service and its "Referer" page.
inline constexpr char kMailServiceHostKey[] = "Mail Service Host";
inline constexpr char kMailServiceRefererKey[] = "Mail Service Referer";
// The E-mail command of the File menu.
inline constexpr int kEmailMenuItemTag = 116;

// Why a name typed by the user or taken from a record cannot name a mailed
// file (one component, no "/", "..", leading ".", NUL or control
// characters, and short enough); empty when it can. The empty name is the
// caller's own question.
QString mailFileNameProblem(const QString& name);

// Where the folders of files to mail are made: Kevrolin's runtime folder
// (app/RuntimeFolder.h).
QString mailFolderRoot();

// A fresh 0700 "mail-*" folder in `root`, removed with the object; null when
// it could not be made.
std::unique_ptr<QTemporaryDir> makeMailFolder(const QString& root = mailFolderRoot());

// Removes the "mail-*" folders an earlier run left in `root` (a crash or a
// kill while a file waited to be sent); false when one could not go.
bool removeLeftoverMailFolders(const QString& root = mailFolderRoot());

} // namespace kv
