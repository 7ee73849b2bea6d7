#pragma once
// Keys of the item, type, category and snapshot dictionaries, with the texts stored files and peers use.
#include <QLatin1StringView>
#include <QString>

namespace kv::keys {

// Item dictionary.
inline constexpr QLatin1StringView kField1{"Field 1"};
inline constexpr QLatin1StringView kField2{"Field 2"};
inline constexpr QLatin1StringView kField3{"Field 3"};
inline constexpr QLatin1StringView kField4{"Field 4"};
inline constexpr QLatin1StringView kField5{"Field 5"};
inline constexpr QLatin1StringView kField6{"Field 6"};
inline constexpr QLatin1StringView kField7{"Field 7"};
inline constexpr QLatin1StringView kField8{"Field 8"};
inline constexpr QLatin1StringView kField9{"Field 9"};
inline constexpr QLatin1StringView kField10{"Field 10"};
inline constexpr QLatin1StringView kNoteColumn{"NoteColumn"};
inline constexpr QLatin1StringView kTypeUID{"TypeUID"};
inline constexpr QLatin1StringView kCategoryUID{"CategoryUID"};
inline constexpr QLatin1StringView kType{"Type"};
inline constexpr QLatin1StringView kCategory{"Category"};
inline constexpr QLatin1StringView kRecordUniqueID{"RecordUniqueID"};
inline constexpr QLatin1StringView kPalmUID{"PalmUID"};
inline constexpr QLatin1StringView kIconID{"IconID"};
inline constexpr QLatin1StringView kRecordViewedCounter{"RecordViewedCounter"};
// The handheld engine's item dictionaries carry this in place of kRecordViewedCounter.
inline constexpr QLatin1StringView kViewCounter{"View Counter"};
inline constexpr QLatin1StringView kTimestamp{"timestamp"};
inline constexpr QLatin1StringView kCloudSyncFlag{"CloudSyncFlag"};
inline constexpr QLatin1StringView kReserveFlagFirst{"ReserveFlagFirst"};
inline constexpr QLatin1StringView kReserveFlagSecond{"ReserveFlagSecond"};
inline constexpr QLatin1StringView kReserveFlagThird{"ReserveFlagThird"};
inline constexpr QLatin1StringView kCustomFields{"CustomFields"};
inline constexpr QLatin1StringView kAttachment{"Attachment"};

// Inside "Attachment" (the spelling of "AttacmentName" is the stored one).
inline constexpr QLatin1StringView kAttachmentName{"AttacmentName"};
inline constexpr QLatin1StringView kAttachmentPath{"AttacmentPath"};
inline constexpr QLatin1StringView kPasskey{"Passkey"};
inline constexpr QLatin1StringView kAttachmentFileSize{"AttachmentFileSize"};

// Type and category dictionaries.
inline constexpr QLatin1StringView kUID{"UID"};
inline constexpr QLatin1StringView kName{"Name"};
inline constexpr QLatin1StringView kFieldName{"Field_Name"};
inline constexpr QLatin1StringView kMask{"Mask"};

// Snapshot dictionary (and the default content resource).
inline constexpr QLatin1StringView kCategories{"Categories"};
inline constexpr QLatin1StringView kTypes{"Types"};
inline constexpr QLatin1StringView kRecords{"Records"};

// "Field 1" to "Field 10" by number (1-based).
inline QString fieldKey(int n) {
    return QStringLiteral("Field %1").arg(n);
}

// Further keys of the database service.
// Input only, inside "Attachment": the unique ID of the item whose attachment file is copied.
inline constexpr QLatin1StringView kDuplicateAttachment{"DUPRecID"};
// The label of every type's tenth field.
inline constexpr QLatin1StringView kDateMod{"Date Mod"};

// A desktop-file sync row (the per-user setting "DataSynchDetails"), and the
// other file's password the merge is handed with it (never stored).
inline constexpr QLatin1StringView kSyncFile{"SyncFile"};
inline constexpr QLatin1StringView kSyncFileState{"SyncFileState"};
inline constexpr QLatin1StringView kModeState{"ModeState"};
inline constexpr QLatin1StringView kConflictState{"ConflictState"};
inline constexpr QLatin1StringView kStartUpState{"StartUpState"};
inline constexpr QLatin1StringView kExitState{"ExitState"};
inline constexpr QLatin1StringView kRemoteDBPassword{"RemoteDBPass"};

} // namespace kv::keys
