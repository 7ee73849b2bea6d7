// The current user's reminders file and the e-mail address check.
#include "service/KevrolinDataBaseWrapper.h"

#include "platform/PropertyList.h"

#include <QFileInfo>

namespace kv {

namespace {

const QString& placeholderKey() {
    static const QString k = QStringLiteral("Key");
    return k;
}

} // namespace

std::optional<QVariantMap> WrapperRecords::remindersDictionary() const {
    const QString path = remindersPlistFilePath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    const QVariant root = PropertyList::readFile(path);
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

void WrapperRecords::setRemindersToDictionary() {
    mReminderEvents = remindersDictionary().value_or(QVariantMap());
}

bool WrapperRecords::writeRemindersDictionaryCurrentUserFile() {
    return writeRemindersDictionaryCurrentUserFile(mReminderEvents);
}

bool WrapperRecords::writeRemindersDictionaryCurrentUserFile(const QVariantMap& reminders) {
    const QString path = remindersPlistFilePath();
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return false;
    return PropertyList::writeFile(path, reminders);
}

bool WrapperRecords::setValue(const QVariant& value, const QString& key) {
    std::optional<QVariantMap> reminders = remindersDictionary();
    if (!reminders)
        return false; // a missing file is made by the next save of the preferences
    if (value.isValid())
        reminders->insert(key, value);
    else
        reminders->remove(key);
    return writeRemindersDictionaryCurrentUserFile(*reminders);
}

bool WrapperRecords::deleteRemindersWithKeys(const QStringList& keys) {
    std::optional<QVariantMap> reminders = remindersDictionary();
    if (!reminders)
        return false;
    for (const QString& k : keys)
        reminders->remove(k);
    return writeRemindersDictionaryCurrentUserFile(*reminders);
}

QStringList WrapperRecords::expiredReminderKeys() const {
    const std::optional<QVariantMap> reminders = remindersDictionary();
    QStringList expired;
    if (!reminders)
        return expired;
    const QDateTime current = now();
    for (auto it = reminders->begin(); it != reminders->end(); ++it) {
        if (it.key() == placeholderKey() || it->typeId() != QMetaType::QDateTime)
            continue;
        if (it->toDateTime() < current)
            expired.append(it.key());
    }
    return expired;
}

bool WrapperRecords::checkForEmailValidity(const QString& text) {
    static const QString forbidden = QStringLiteral("!#$%^&*()=+{}[]|\\;:'/?>,<");
    for (const QChar c : text)
        if (forbidden.contains(c))
            return false;
    if (text.count(QLatin1Char('@')) != 1)
        return false;
    if (text.contains(QLatin1String("..")) || text.endsWith(QLatin1Char('.')))
        return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at == 0 || at == text.size() - 1)
        return false;
    // The first "." after the "@" (up to the second-to-last character) decides.
    for (qsizetype i = at + 1; i <= text.size() - 2; ++i) {
        if (text[i] == QLatin1Char('.')) {
            const char16_t next = text[i + 1].unicode();
            return (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z');
        }
    }
    return false;
}

} // namespace kv
