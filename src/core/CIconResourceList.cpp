#include "core/CIconResourceList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

int CIconResourceList::LoadIcons(const std::string& folder, const std::string& databaseName) {
    FreeList();
    if (databaseName.empty() || databaseName.find('/') != std::string::npos ||
        databaseName.find('\0') != std::string::npos)
        return 0;
    const std::string path = folder + "/" + databaseName + ".pdb";
    // A regular file only, and not through a link: the name came from outside.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return 0;
    }
    ReadPRC(file);
    std::fclose(file);
    return 0;
}

int CIconResourceList::LoadFromBytes(const std::uint8_t* data, std::size_t size) {
    FreeList();
    if (data == nullptr || size == 0)
        return kPalmFileErrInvalid;
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr)
        return kPalmFileErrNoMemory;
    const int result = ReadPRC(file);
    std::fclose(file);
    return result;
}

int CIconResourceList::ReadPRC(std::FILE* file) {
    PalmFileHandle db = nullptr;
    if (int r = PalmFileStreamOpen(file, &db); r != kPalmFileOK)
        return r;
    PalmFileDBInfo info;
    if (PalmFileInfo(db, &info) == kPalmFileOK) {
        for (std::uint16_t i = 0; i < info.numEntries; ++i) {
            PalmFileRscInfoType rsc;
            if (PalmFileRscInfo(db, i, &rsc) != kPalmFileOK)
                break;
            if (rsc.type != kIconResourceType)
                continue;
            auto icon = std::make_unique<CIconResource>();
            icon->Init(db, i);
            mIcons.push_back(std::move(icon));
        }
    }
    return PalmFileClose(db);
}

const CIconResource* CIconResourceList::GetIcon(std::uint16_t id) const {
    for (const auto& icon : mIcons)
        if (icon->GetID() == id)
            return icon.get();
    return nullptr;
}

const CIconResource* CIconResourceList::GetIconByIndex(std::size_t index) const {
    return index < mIcons.size() ? mIcons[index].get() : nullptr;
}

int CIconResourceList::GetIconIndex(const CIconResource* family) const {
    for (std::size_t i = 0; i < mIcons.size(); ++i)
        if (mIcons[i].get() == family)
            return static_cast<int>(i);
    return -1;
}

} // namespace kv
