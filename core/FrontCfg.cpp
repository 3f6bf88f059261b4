#include "core/FrontCfg.h"

#include "core/Files.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vrex {

TFrontCfg FrontCfg;

namespace {

bool isWritableRegular(const struct stat& st)
{
    return S_ISREG(st.st_mode) && hasWriteBits(st.st_mode);
}

} // namespace

bool readSettingsFile(TFrontCfg& cfg, const char* path)
{
    // Look before opening: opening a FIFO or a device may block or have side effects.
    struct stat st {};
    if (::stat(path, &st) != 0 || !isWritableRegular(st)) {
        return false;
    }
    // Opened for reading and writing, as a read-only file must count as unreadable.
    const UniqueFd fd(::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    if (::fstat(fd.get(), &st) != 0 || !isWritableRegular(st)) {
        return false;
    }
    unsigned char buffer[sizeof(TFrontCfg)];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    std::memcpy(&cfg, buffer, got);
    cfg.Domain.repairLength();
    return true;
}

void writeSettingsFile(const TFrontCfg& cfg, const char* path)
{
    struct stat old {};
    if (::lstat(path, &old) == 0 && !S_ISLNK(old.st_mode) &&
        (S_ISDIR(old.st_mode) || isReadOnlyFile(path))) {
        return;
    }
    replaceFile(path, {reinterpret_cast<const char*>(&cfg), sizeof(TFrontCfg)}, 0666, true);
}

} // namespace vrex
