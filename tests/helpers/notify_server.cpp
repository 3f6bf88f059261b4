// A desktop notification service for the updater's tests, on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it owns org.freedesktop.Notifications and appends each
// notification's application name, icon, summary and body to LOGFILE. READYFILE is created once
// the name is owned. NOTIFY_CAPABILITIES, a comma-separated list, is what it says it can do
// ("body" when unset); "-fail" makes it answer GetCapabilities with an error.
//
//   notify_server LOGFILE READYFILE

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace {

// Serves its D-Bus methods from one thread: main connects, registers the vtable and takes the
// name, then its loop runs notify or capabilities from inside sd_bus_process. The handlers
// therefore use the log path and the id counter without a lock. The path has to be set before that
// loop starts, because notify opens it on each call.
const char* logFile = nullptr;
// Incremented before use, so the first id is 1. A call that asks to replace an earlier
// notification gets a new id too.
std::uint32_t lastId = 0;

int notify(sd_bus_message* message, void*, sd_bus_error*)
{
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // Reads the first five of the eight arguments; actions, hints and timeout stay unread. The
    // strings belong to the message and are not freed here.
    const int read = sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body);
    if (read < 0) {
        return read;
    }
    // The temporary stream closes at the end of this statement, so the record is written before
    // the reply goes out.
    std::ofstream(logFile, std::ios::app) << "app " << app << "\nicon " << icon << "\nsummary "
                                          << summary << "\nbody " << body << "\n--end--\n";
    return sd_bus_reply_method_return(message, "u", ++lastId);
}

int capabilities(sd_bus_message* message, void*, sd_bus_error* error)
{
    const char* env = std::getenv("NOTIFY_CAPABILITIES");
    const std::string listed = env != nullptr ? env : "body";
    if (listed == "-fail") {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "no capabilities today");
    }
    std::vector<std::string> names;
    // For "body,,actions", start goes 0, 5, 6, 14: the empty item at 5 is skipped and 14 exceeds
    // the size of 13. An empty list yields no names.
    for (std::size_t start = 0; start <= listed.size();) {
        const std::size_t comma = std::min(listed.find(',', start), listed.size());
        if (comma > start) {
            names.push_back(listed.substr(start, comma - start));
        }
        start = comma + 1;
    }
    // Points into names, which must stay unchanged until the append.
    std::vector<char*> strv;
    for (std::string& name : names) {
        strv.push_back(name.data());
    }
    strv.push_back(nullptr);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(message, &reply);
    if (r >= 0) {
        r = sd_bus_message_append_strv(reply, strv.data());
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r;
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (argc != 3 || address == nullptr) {
        std::fprintf(stderr,
                     "usage: DBUS_SESSION_BUS_ADDRESS=... notify_server LOGFILE READYFILE\n");
        return 2;
    }
    logFile = argv[1];
    sd_bus* bus = nullptr;
    // The vtable precedes the name request, so whoever sees the name owned finds the methods.
    // Flags of 0 make the request fail if another owner exists.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", vtable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
        std::fprintf(stderr, "notify_server: cannot serve on the bus\n");
        return 1;
    }
    std::ofstream(argv[2]).close();
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 1;
        }
        // A positive result may mean more work is queued, so only 0 waits, without a timeout.
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 1;
        }
    }
}
