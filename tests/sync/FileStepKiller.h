#pragma once
// Kills a child process with SIGKILL at a chosen file-system change: the
// child runs `body`, and from the moment one of its threads calls
// FileStepKiller::arm() every call of that thread (and of threads it starts
// later) that changes a folder's entries (an open that creates, mkdir,
// rename, link, unlink, rmdir) waits for this process's word (a seccomp user
// notification). The n-th such call is never made: the child gets SIGKILL
// while it waits on it. Run with n = 0 first to learn how many calls there
// are, then with n = 1, 2, ... for a kill at every one.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kvsynctest {

class FileStepKiller {
public:
    struct Outcome {
        bool armed = false;  // the child reached arm()
        bool killed = false; // killed at the chosen call
        int calls = 0;       // calls seen (the chosen one included)
        int exitStatus = -1; // when it ended by itself
        std::string problem; // why the run could not be watched
    };

    // The child's exit status when the system refused the filter.
    static constexpr int kNoFilter = 97;

    static bool supported() {
#if defined(__x86_64__) || defined(__aarch64__)
        return true;
#else
        return false;
#endif
    }

    // In the child, on the thread whose file changes are to be counted; once.
    static void arm() {
        if (socketFd() < 0)
            return;
        std::vector<sock_filter> program = filter();
        sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        const int listener = static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog));
        if (listener < 0)
            ::_exit(kNoFilter);
        sendDescriptor(socketFd(), listener);
        ::close(listener);
        ::close(std::exchange(socketFd(), -1));
    }

    // Runs `body` (its result is the exit status) in a child and kills it
    // before its `killAt`-th counted call (0: never).
    static Outcome run(int killAt, const std::function<int()>& body,
                       std::chrono::seconds deadline = std::chrono::seconds(120)) {
        Outcome outcome;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            outcome.problem = "socketpair failed";
            return outcome;
        }
        const pid_t child = ::fork();
        if (child < 0) {
            outcome.problem = "fork failed";
            return outcome;
        }
        if (child == 0) {
            ::close(pair[0]);
            socketFd() = pair[1];
            const int status = body();
            ::_exit(status);
        }
        ::close(pair[1]);
        const auto end = std::chrono::steady_clock::now() + deadline;
        const auto left = [&] {
            return static_cast<int>(std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count()));
        };
        pollfd wait{pair[0], POLLIN, 0};
        int listener = -1;
        if (::poll(&wait, 1, left()) > 0)
            listener = receiveDescriptor(pair[0]); // -1: the child ended without arming
        else
            outcome.problem = "the child neither armed nor ended";
        ::close(pair[0]);
        outcome.armed = listener >= 0;
        while (listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            const int ready = ::poll(&p, 1, left());
            if (ready == 0) {
                outcome.problem = "the child stopped making progress";
                break;
            }
            if (ready < 0 || (p.revents & (POLLHUP | POLLERR)) || !(p.revents & POLLIN))
                break; // every watched thread is gone
            seccomp_notif request{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (++outcome.calls == killAt) {
                ::kill(child, SIGKILL);
                outcome.killed = true;
                break;
            }
            seccomp_notif_resp response{};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response); // ENOENT: the caller died meanwhile
        }
        if (!outcome.problem.empty())
            ::kill(child, SIGKILL);
        if (listener >= 0)
            ::close(listener);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status))
            outcome.exitStatus = WEXITSTATUS(status);
        else if (!outcome.killed && outcome.problem.empty())
            outcome.problem = "the child died by signal " + std::to_string(WTERMSIG(status));
        return outcome;
    }

private:
    static int& socketFd() {
        static int fd = -1;
        return fd;
    }

    static std::vector<sock_filter> filter() {
#if defined(__x86_64__)
        constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
        constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
        constexpr unsigned arch = 0;
#endif
        const std::vector<long> plain = {
#ifdef SYS_creat
            SYS_creat,
#endif
#ifdef SYS_mkdir
            SYS_mkdir,
#endif
#ifdef SYS_rename
            SYS_rename,
#endif
#ifdef SYS_link
            SYS_link,
#endif
#ifdef SYS_symlink
            SYS_symlink,
#endif
#ifdef SYS_unlink
            SYS_unlink,
#endif
#ifdef SYS_rmdir
            SYS_rmdir,
#endif
            SYS_mkdirat, SYS_renameat, SYS_renameat2, SYS_linkat, SYS_symlinkat, SYS_unlinkat,
        };
        // Opens that create: the flags argument of each.
        std::vector<std::pair<long, std::size_t>> opens = {{SYS_openat, 2}};
#ifdef SYS_open
        opens.emplace_back(SYS_open, 1);
#endif
        constexpr __u32 notify = SECCOMP_RET_USER_NOTIF;
        constexpr __u32 allow = SECCOMP_RET_ALLOW;
        std::vector<sock_filter> p;
        p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, allow));
        p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        for (const long nr : plain) {
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1));
            p.push_back(BPF_STMT(BPF_RET | BPF_K, notify));
        }
        for (const auto& [nr, argument] : opens) {
            // nr? load the flags, test O_CREAT, and load the number again for the next test.
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 4));
            p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                 static_cast<__u32>(offsetof(seccomp_data, args) + 8 * argument)));
            p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1));
            p.push_back(BPF_STMT(BPF_RET | BPF_K, notify));
            p.push_back(BPF_STMT(BPF_RET | BPF_K, allow));
        }
        p.push_back(BPF_STMT(BPF_RET | BPF_K, allow));
        return p;
    }

    static void sendDescriptor(int socket, int fd) {
        char control[CMSG_SPACE(sizeof(int))] = {};
        char byte = 'x';
        iovec io{&byte, 1};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        if (::sendmsg(socket, &message, MSG_NOSIGNAL) != 1)
            ::_exit(98);
    }

    static int receiveDescriptor(int socket) {
        char control[CMSG_SPACE(sizeof(int))] = {};
        char byte = 0;
        iovec io{&byte, 1};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1)
            return -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (!header || header->cmsg_type != SCM_RIGHTS)
            return -1;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        return fd;
    }
};

} // namespace kvsynctest
