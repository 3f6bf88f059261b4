#include "core/Files.h"

#include "core/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex {

namespace {

/// The process's file creation mask, which open() would apply to a new file's mode.
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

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

namespace {

bool writeNew(const char* path, std::string_view content, mode_t mode)
{
    struct stat st {};
    if (::lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR; // the reason is this call's own, not an earlier one's
            return false;
        }
        if (::unlink(path) != 0) {
            return false;
        }
    }
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
        return false;
    }
    bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content);
    ok = fd.reset() && ok;
    if (!ok) {
        const int why = errno;
        ::unlink(path); // made by this call, and not whole
        errno = why;
    }
    return ok;
}

bool replace(const char* path, std::string_view content, mode_t mode, bool keepMode)
{
    struct stat old {};
    const bool keep = keepMode && ::lstat(path, &old) == 0 && S_ISREG(old.st_mode);
    // A name of this writer's own in the same directory: two programs replacing the file at the
    // same moment never rename each other's half-written file.
    std::string temp = std::string(path) + ".new-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    bool ok = ::fchmod(fd.get(), keep ? (old.st_mode & 07777) : (mode & ~currentUmask())) == 0;
    ok = ok && writeAll(fd.get(), content);
    // On the disk before the rename, so that a power cut leaves the old file or the new one.
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.reset() && ok;
    if (!ok || ::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // And the rename itself, which lives in the directory.
    const std::string_view name(path);
    const std::size_t slash = name.rfind('/');
    const std::string directory = slash == std::string_view::npos ? "."
                                  : slash == 0                    ? "/"
                                               : std::string(name.substr(0, slash));
    const UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid()) {
        ::fsync(dirFd.get());
    }
    return true;
}

std::optional<std::string> readRegular(int fd, std::size_t maxBytes)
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

std::optional<std::string> readRegular(const char* path, std::size_t maxBytes)
{
    UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    auto text = readRegular(fd.get(), maxBytes);
    const int err = errno;
    fd.reset();
    errno = err;
    return text;
}

} // namespace

Expected<void, SystemError> writeNewFile(const char* path, std::string_view content, mode_t mode)
{
    if (writeNew(path, content, mode)) {
        return {};
    }
    return Failed{lastSystemError()};
}

Expected<void, SystemError> replaceFile(const char* path, std::string_view content, mode_t mode,
                                        bool keepMode)
{
    if (replace(path, content, mode, keepMode)) {
        return {};
    }
    return Failed{lastSystemError()};
}

Expected<std::string, SystemError> readRegularFile(const char* path, std::size_t maxBytes)
{
    if (auto text = readRegular(path, maxBytes)) {
        return std::move(*text);
    }
    return Failed{lastSystemError()};
}

Expected<std::string, SystemError> readRegularFile(int fd, std::size_t maxBytes)
{
    if (auto text = readRegular(fd, maxBytes)) {
        return std::move(*text);
    }
    return Failed{lastSystemError()};
}

bool isReadOnlyFile(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return !hasWriteBits(st.st_mode) || ::access(path, W_OK) != 0;
}

std::string currentDirectory()
{
    char cwd[4096] = "";
    return ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
}

} // namespace vrex
