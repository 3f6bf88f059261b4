// Any bytes at all as vrex.conf: parsed whole or refused with a line number, never half taken;
// every answer the first-run configuration writes reads back the same.

#include "updater/model/Config.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vrex::updater::Config config;
    config.user = "untouched";
    if (const auto error = vrex::updater::parseConfig(text, config)) {
        if (error->line < 1 || error->message.empty() || config.user != "untouched") {
            std::abort();
        }
        return 0;
    }
    vrex::updater::checkConfig(config);
    config.allowedUsers();
    // A value without line ends, of the length an answer may have, survives the round trip.
    const std::string value = text.substr(0, text.find_first_of("\r\n")).substr(0, 1024);
    if (value.find('\0') == std::string::npos) {
        vrex::updater::Config back;
        const auto written = vrex::updater::newConfigText("u", value, "root");
        if (vrex::updater::parseConfig(written, back) || back.password != value) {
            std::abort();
        }
    }
    return 0;
}
