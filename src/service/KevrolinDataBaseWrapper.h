#pragma once
// The database service: users and their preferences, data locations, the
// record file and its lists, attachments, import and export, backups, and
// what the browser bundle and the sync need. Each part has its own header
// under service/wrapper/; a caller that uses one part may include only it.
#include "service/wrapper/WrapperSyncSupport.h"

namespace kv {

class KevrolinDataBaseWrapper final : public WrapperSyncSupport {
public:
    // `defaults` null: the process's store. The object does nothing until
    // init (or User_Preference_Management_Init) is called.
    explicit KevrolinDataBaseWrapper(MVUserDefaults* defaults = nullptr, Mode mode = Mode::ReadWrite);
    ~KevrolinDataBaseWrapper();
    KevrolinDataBaseWrapper(const KevrolinDataBaseWrapper&) = delete;
    KevrolinDataBaseWrapper& operator=(const KevrolinDataBaseWrapper&) = delete;

private:
    // The parts that call a part above them, through wrapper().
    friend class WrapperCore;
    friend class WrapperPaths;
    friend class WrapperUsers;
    friend class WrapperRecordFile;
    friend class WrapperRecords;
};

inline KevrolinDataBaseWrapper& WrapperCore::wrapper() {
    return static_cast<KevrolinDataBaseWrapper&>(*this);
}

inline const KevrolinDataBaseWrapper& WrapperCore::wrapper() const {
    return static_cast<const KevrolinDataBaseWrapper&>(*this);
}

} // namespace kv
