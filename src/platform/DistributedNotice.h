#pragma once
#include <QString>
#include <QVariantList>

namespace kv {

// Notices between processes travel as D-Bus session-bus signals whose member
// name is the notice's name.
inline constexpr char kNoticeBusName[] = "com.morrowvale.Kevrolin";
inline constexpr char kNoticeObjectPath[] = "/com/morrowvale/Kevrolin";
inline constexpr char kNoticeInterface[] = "com.morrowvale.Kevrolin";

inline constexpr char kNoticeDatabaseModified[] = "KVRLDBModified";
inline constexpr char kNoticeRecordDeleted[] = "KVRLDBRecordDeleted";
inline constexpr char kNoticeDefaultUserChanged[] = "DefaultUserChanged";

// Sends the notice at once; false when there is no session bus or the bus refused it.
bool postDistributedNotice(const QString& name, const QVariantList& arguments = {});

} // namespace kv
