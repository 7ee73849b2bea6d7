#pragma once
// Record files written byte by byte, independently of the code under test:
// explicit byte order for every integer, Blowfish from libcrypto.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char kCheckText[40] = "Kevrolin record file password check 09!";

// A string table of the given strings followed by 7 filler bytes.
inline Bytes Strings(std::initializer_list<std::string> strings, std::uint8_t filler = 0xF0) {
    Bytes out;
    for (const auto& s : strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    for (int i = 0; i < 7; ++i)
        out.push_back(static_cast<std::uint8_t>(filler + i));
    return out;
}

// Thirteen strings: the given ones first, the rest empty.
inline Bytes RecordStrings(std::initializer_list<std::string> first, std::uint8_t filler = 0xF0) {
    Bytes out;
    std::size_t n = 0;
    for (const auto& s : first) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
        ++n;
    }
    for (; n < 13; ++n)
        out.push_back(0);
    for (int i = 0; i < 7; ++i)
        out.push_back(static_cast<std::uint8_t>(filler + i));
    return out;
}

struct Rec {
    std::uint32_t uniqueID = 0;
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::uint32_t palmID = 0;
    std::uint16_t cloud = 0, reserve1 = 0, reserve2 = 0;
    std::uint32_t reserve3 = 0;
    std::uint16_t oldCRC = 0;
    std::uint8_t uid[8] = {};
    std::uint8_t category[8] = {};
    std::uint16_t icon = 0, mask = 0, views = 0;
    Bytes data;
    // The data size written; by default the data's length.
    int sizeOverride = -1;
};

class BFKey {
public:
    explicit BFKey(const std::string& password) {
        BF_set_key(&mKey, static_cast<int>(password.size()),
                   reinterpret_cast<const unsigned char*>(password.data()));
    }
    // Whole 8-byte blocks in place; a shorter tail stays as it is.
    void Encrypt(std::uint8_t* p, std::size_t n, bool encrypt = true) const {
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            BF_ecb_encrypt(p + i, p + i, &mKey, encrypt ? BF_ENCRYPT : BF_DECRYPT);
    }

private:
    BF_KEY mKey{};
};

class FileBytes {
public:
    explicit FileBytes(bool bigEndian = false, std::uint8_t version = 9, std::uint16_t tag = 3)
        : mBig(bigEndian), mVersion(version) {
        Put16(tag);
        mBytes.push_back(version);
        mBytes.resize(86, 0);
    }
    FileBytes& IconName(const std::string& name) {
        std::memcpy(mBytes.data() + 14, name.data(), std::min<std::size_t>(name.size(), 32));
        return *this;
    }
    FileBytes& Password(const std::string& password) {
        mKey = std::make_unique<BFKey>(password);
        std::memcpy(mBytes.data() + 46, kCheckText, 40);
        mKey->Encrypt(mBytes.data() + 46, 40);
        return *this;
    }
    FileBytes& Add(const Rec& r) {
        Put32(r.uniqueID);
        mBytes.push_back(r.kind);
        mBytes.push_back(r.flags);
        Put16(static_cast<std::uint16_t>(r.sizeOverride >= 0 ? r.sizeOverride
                                                             : static_cast<int>(r.data.size())));
        Put32(r.palmID);
        for (int i = 0; i < 8; ++i)
            mBytes.push_back(0x40); // time stamp bytes, taken as they are
        Put16(r.cloud);
        Put16(r.reserve1);
        Put16(r.reserve2);
        Put32(r.reserve3);
        Put16(r.oldCRC);
        mBytes.insert(mBytes.end(), r.uid, r.uid + 8);
        if (r.kind == 0) {
            mBytes.insert(mBytes.end(), r.category, r.category + 8);
            Put16(r.icon);
            Put16(r.mask);
            Put16(r.views);
        } else if (r.kind == 1) {
            Put16(r.icon);
            Put16(r.mask);
            mBytes.resize(mBytes.size() + 10, 0);
        } else {
            mBytes.resize(mBytes.size() + 14, 0);
        }
        Bytes data = r.data;
        if (mKey)
            mKey->Encrypt(data.data(), data.size());
        mBytes.insert(mBytes.end(), data.begin(), data.end());
        return *this;
    }
    // A record in the header layout of the file's older version: 34 bytes
    // for version 6, 36 for 7 and 8, 32 for 5 (no unique ID, 2 unused bytes
    // at the end).
    FileBytes& AddOld(const Rec& r) {
        if (mVersion != 5)
            Put32(r.uniqueID);
        mBytes.push_back(r.kind);
        mBytes.push_back(r.flags);
        Put16(static_cast<std::uint16_t>(r.sizeOverride >= 0 ? r.sizeOverride
                                                             : static_cast<int>(r.data.size())));
        Put32(r.palmID);
        Put16(r.oldCRC);
        mBytes.insert(mBytes.end(), r.uid, r.uid + 8);
        if (r.kind == 0) {
            mBytes.insert(mBytes.end(), r.category, r.category + 8);
            Put16(r.icon);
            Put16(r.mask);
        } else if (r.kind == 1) {
            Put16(r.icon);
            Put16(r.mask);
            mBytes.resize(mBytes.size() + 8, 0);
        } else {
            mBytes.resize(mBytes.size() + 12, 0);
        }
        // Version 5 pads to 32 bytes; versions 7 and 8 have 2 unused bytes.
        if (mVersion == 5 || mVersion >= 7) {
            mBytes.push_back(0xEE);
            mBytes.push_back(0xEE);
        }
        Bytes data = r.data;
        if (mKey)
            mKey->Encrypt(data.data(), data.size());
        mBytes.insert(mBytes.end(), data.begin(), data.end());
        return *this;
    }
    FileBytes& Raw(const Bytes& extra) {
        mBytes.insert(mBytes.end(), extra.begin(), extra.end());
        return *this;
    }
    const Bytes& Get() const { return mBytes; }

private:
    void Put16(std::uint16_t v) {
        if (mBig) {
            mBytes.push_back(static_cast<std::uint8_t>(v >> 8));
            mBytes.push_back(static_cast<std::uint8_t>(v));
        } else {
            mBytes.push_back(static_cast<std::uint8_t>(v));
            mBytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    void Put32(std::uint32_t v) {
        if (mBig) {
            Put16(static_cast<std::uint16_t>(v >> 16));
            Put16(static_cast<std::uint16_t>(v));
        } else {
            Put16(static_cast<std::uint16_t>(v));
            Put16(static_cast<std::uint16_t>(v >> 16));
        }
    }
    bool mBig;
    std::uint8_t mVersion;
    Bytes mBytes;
    std::unique_ptr<BFKey> mKey;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A private folder removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvrecXXXXXX").string();
        mPath = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    std::string File(const std::string& name = "KevrolinDataBase.kvd") const { return mPath + "/" + name; }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace kvtest
