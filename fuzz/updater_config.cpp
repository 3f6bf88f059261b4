// Any bytes at all as vrex.conf: parsed whole or refused with a line number;
// every answer the first-run configuration writes reads back the same.

#include "updater/model/Config.h"
#include "updater/services/Setup.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto config = vrex::updater::parseConfig(text);
    if (!config) {
        if (config.error().line < 1 || config.error().message.empty()) {
            std::abort();
        }
        return 0;
    }
    vrex::updater::checkConfig(*config);
    config->allowedUsers();
    // A value without line ends, of the length an answer may have, survives the round trip.
    const std::string value = text.substr(0, text.find_first_of("\r\n")).substr(0, 1024);
    if (value.find('\0') == std::string::npos) {
        const auto written = vrex::updater::newConfigText("u", value, "root");
        const auto back = vrex::updater::parseConfig(written);
        if (!back || back->password != value) {
            std::abort();
        }
    }
    return 0;
}
