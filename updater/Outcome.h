#pragma once

#include "Dyndns2.h"

#include <string>

namespace vrex::updater {

/// What one request to the service came to, whatever the protocol.
struct Outcome {
    ReplyClass kind = ReplyClass::Error;
    std::string code;    ///< the service's answer in short ("badauth", "REFUSED", ...)
    std::string message; ///< plain words for the user when it is not a success
};

} // namespace vrex::updater
