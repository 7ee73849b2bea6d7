#pragma once
// An empty record file in a private temporary folder, shared by the calls of
// one fuzzing process and emptied before every input.
#include "core/CKevrolinDatabase.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace kvfuzz {

inline kv::CKevrolinDatabase& EmptyDatabase() {
    static std::unique_ptr<kv::CKevrolinDatabase> db = [] {
        char folder[] = "/tmp/kvfuzzXXXXXX";
        std::string path = std::string(::mkdtemp(folder)) + "/KevrolinDataBase.kvd";
        auto d = std::make_unique<kv::CKevrolinDatabase>(path);
        d->LoadDatabase(false);
        return d;
    }();
    db->ResetDatabase();
    return *db;
}

} // namespace kvfuzz
