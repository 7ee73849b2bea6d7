#pragma once
// While it lives, this thread meets file modes as a user does, also when the
// tests run as root (whose overrides would remove a file from a 0500 folder).
#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvtest {

class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::geteuid() != 0)
            return;
        mHeader.version = _LINUX_CAPABILITY_VERSION_3;
        mHeader.pid = 0;
        if (::syscall(SYS_capget, &mHeader, mSaved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, mSaved, sizeof reduced);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        mActive = ::syscall(SYS_capset, &mHeader, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (mActive)
            ::syscall(SYS_capset, &mHeader, mSaved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct mHeader{};
    __user_cap_data_struct mSaved[2]{};
    bool mActive = false;
};

} // namespace kvtest
