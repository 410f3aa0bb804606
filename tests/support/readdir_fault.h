#pragma once
// Makes `readdir` fail once for a chosen folder, as a damaged file system or
// a network mount fails to read one entry: the next call goes on with the
// rest. Defining `readdir` here replaces the C library's for the whole test
// program, so include this header from exactly one file of that program.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace quorvane::test::readdir_fault {

// The folder whose listing fails, and after how many successful reads.
inline ino_t g_inode = 0;
inline int g_fail_after = -1;
inline int g_reads = 0;

inline void arm(const std::filesystem::path& folder, int fail_after) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    g_inode = st.st_ino;
    g_fail_after = fail_after;
    g_reads = 0;
}

inline void disarm() { g_fail_after = -1; }

}  // namespace quorvane::test::readdir_fault

extern "C" struct dirent* readdir(DIR* dir) {
    namespace f = quorvane::test::readdir_fault;
    using Real = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
    struct stat st {};
    if (f::g_fail_after >= 0 && ::fstat(::dirfd(dir), &st) == 0 && st.st_ino == f::g_inode) {
        if (f::g_reads++ == f::g_fail_after) {
            errno = EIO;
            return nullptr;
        }
    }
    return real(dir);
}
