// Any bytes at all as "vrex-front.cfg": the reader takes at most 54 of them and never lets the
// host name reach beyond its 50 characters.

#include "core/FrontCfg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/vrex-fuzz-settings-" + std::to_string(::getpid());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return 0;
    }
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::close(fd);

    vrex::TFrontCfg cfg;
    std::memset(static_cast<void*>(&cfg), 0x5A, sizeof cfg);
    if (!vrex::readSettingsFile(cfg, path.c_str())) {
        std::abort();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&cfg);
    const std::size_t used = size < sizeof cfg ? size : sizeof cfg;
    for (std::size_t i = 1; i < used; ++i) {
        if (bytes[i] != data[i]) {
            std::abort();
        }
    }
    for (std::size_t i = used; i < sizeof cfg; ++i) {
        if (i > 0 && bytes[i] != 0x5A) {
            std::abort();
        }
    }
    if (cfg.Domain.size() > 50 || cfg.Domain.lengthByte() > 50 ||
        cfg.Domain.view().data() + cfg.Domain.size() > reinterpret_cast<const char*>(&cfg) + 51) {
        std::abort();
    }
    return 0;
}
