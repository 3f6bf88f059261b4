#include "Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex {

bool fileExists(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

void deleteFile(const char* path)
{
    ::unlink(path);
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeNewFile(const char* path, std::string_view content, mode_t mode)
{
    struct stat st {};
    if (::lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode) || ::unlink(path) != 0) {
            return false;
        }
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content);
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path); // made by this call, and not whole
    }
    return ok;
}

bool replaceFile(const char* path, std::string_view content, mode_t mode, bool keepMode)
{
    struct stat old {};
    const bool keep = keepMode && ::lstat(path, &old) == 0 && S_ISREG(old.st_mode);
    const std::string temp = std::string(path) + ".new";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temp.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST) {
        // A leftover of an interrupted write; removing it never touches what a link points to.
        ::unlink(temp.c_str());
        fd = ::open(temp.c_str(), flags, mode);
    }
    if (fd < 0) {
        return false;
    }
    bool ok = !keep || ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, content);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readRegularFile(const char* path, std::size_t maxBytes)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    auto text = readRegularFile(fd, maxBytes);
    const int err = errno;
    ::close(fd);
    errno = err;
    return text;
}

std::optional<std::string> readRegularFile(int fd, std::size_t maxBytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
            errno = EFBIG;
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool isReadOnlyFile(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return !hasWriteBits(st.st_mode) || ::access(path, W_OK) != 0;
}

} // namespace vrex
