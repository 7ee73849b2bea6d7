// src/platform/PropertyList.h
#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>
namespace kv::PropertyList {
// Value mapping: dict <-> QVariantMap, array <-> QVariantList, string <-> QString, integer <-> qlonglong
// (negative values too; int/uint/qulonglong accepted on write), real <-> double, true/false <-> bool,
// date <-> QDateTime (UTC, ISO 8601 "yyyy-MM-ddTHH:mm:ssZ"), data <-> QByteArray (base64).
QVariant parse(const QByteArray& xml, QString* error = nullptr);      // invalid QVariant on any error
QByteArray serialize(const QVariant& root, QString* error = nullptr); // empty on an unsupported value
QVariant readFile(const QString& path, QString* error = nullptr);
// Replaces the file atomically: temporary sibling created exclusively with mode 0600, fsync, rename, fsync of the folder.
bool writeFile(const QString& path, const QVariant& root, QString* error = nullptr);
}
