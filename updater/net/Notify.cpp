#include "updater/net/Notify.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace vrex::updater {

namespace {

// The calls of sd-bus (libsystemd) a notification needs, by the types its own header gives. The
// library is loaded only when there is something to say and a session bus to say it on: a run
// that stays silent, which is most runs, maps none of it.
template <auto Function> using Pointer = decltype(Function);

/// The session bus address: the one the session announces, else the usual socket of the user's
/// runtime directory. Never one that would have to be started first.
std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            return "unix:path=" + socket;
        }
    }
    return {};
}

template <typename F> F symbol(void* library, const char* name)
{
    return reinterpret_cast<F>(::dlsym(library, name));
}

/// Frees a C object with the function given, which may be one loaded at run time.
template <typename T, typename R> struct Releaser {
    R (*release)(T*) = nullptr;
    void operator()(T* object) const
    {
        if (release != nullptr && object != nullptr) {
            release(object);
        }
    }
};
template <typename T, typename R> using Owned = std::unique_ptr<T, Releaser<T, R>>;

/// A list of strings that sd-bus made: each string and the list are the caller's to free.
struct StringsReleaser {
    void operator()(char** strings) const
    {
        for (char** s = strings; *s != nullptr; ++s) {
            std::free(*s);
        }
        std::free(strings);
    }
};

/// text for a notification service that reads the body as markup: its words stay words.
std::string markupEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

void notifyDesktop(const std::string& summary, const std::string& body,
                   std::chrono::milliseconds longest)
{
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        return;
    }
    // Declared first, so that it is closed after everything it made is freed.
    const Owned<void, int> loaded(::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL), {::dlclose});
    void* const library = loaded.get();
    if (library == nullptr) {
        return;
    }
    // sd_bus_open_user_with_address would start no bus either, but needs systemd 248; building
    // the connection from its parts works with every libsystemd.
    const auto busNew = symbol<Pointer<&sd_bus_new>>(library, "sd_bus_new");
    const auto setAddress = symbol<Pointer<&sd_bus_set_address>>(library, "sd_bus_set_address");
    const auto setBusClient =
        symbol<Pointer<&sd_bus_set_bus_client>>(library, "sd_bus_set_bus_client");
    const auto start = symbol<Pointer<&sd_bus_start>>(library, "sd_bus_start");
    const auto setTimeout =
        symbol<Pointer<&sd_bus_set_method_call_timeout>>(library, "sd_bus_set_method_call_timeout");
    const auto call = symbol<Pointer<&sd_bus_call_method>>(library, "sd_bus_call_method");
    const auto messageUnref =
        symbol<Pointer<&sd_bus_message_unref>>(library, "sd_bus_message_unref");
    const auto readStrings =
        symbol<Pointer<&sd_bus_message_read_strv>>(library, "sd_bus_message_read_strv");
    const auto errorFree = symbol<Pointer<&sd_bus_error_free>>(library, "sd_bus_error_free");
    // Not sd_bus_flush_close_unref: a flush waits for a bus that never authenticates as long
    // as sd-bus allows. Each call waits for its reply, so nothing is left to flush.
    const auto busUnref = symbol<Pointer<&sd_bus_close_unref>>(library, "sd_bus_close_unref");
    const auto isReady = symbol<Pointer<&sd_bus_is_ready>>(library, "sd_bus_is_ready");
    const auto process = symbol<Pointer<&sd_bus_process>>(library, "sd_bus_process");
    const auto wait = symbol<Pointer<&sd_bus_wait>>(library, "sd_bus_wait");
    // Connecting, authenticating and both calls together wait no longer than that: neither a
    // bus nor a notification service that does not answer is waited for.
    const auto limit = std::chrono::steady_clock::now() + longest;
    const auto microsecondsLeft = [&] {
        return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          limit - std::chrono::steady_clock::now())
                                          .count(),
                                      0);
    };
    // The bus must have taken us (authentication and Hello) within the limit: a method call
    // would wait for that as long as sd-bus allows (90 seconds), whatever its own timeout.
    const auto connected = [&](sd_bus* b) {
        for (;;) {
            const int ready = isReady(b);
            if (ready != 0) {
                return ready > 0;
            }
            if (microsecondsLeft() == 0) {
                return false;
            }
            const int done = process(b, nullptr);
            if (done < 0) {
                return false;
            }
            if (done == 0 && wait(b, static_cast<std::uint64_t>(microsecondsLeft())) < 0) {
                return false;
            }
        }
    };
    if (!busNew || !setAddress || !setBusClient || !start || !call || !messageUnref || !errorFree ||
        !busUnref || !isReady || !process || !wait) {
        return;
    }
    sd_bus* made = nullptr;
    if (busNew(&made) < 0) {
        return;
    }
    const Owned<sd_bus, sd_bus*> owned(made, {busUnref});
    sd_bus* const bus = owned.get();
    if (setAddress(bus, address.c_str()) < 0 || setBusClient(bus, 1) < 0 || start(bus) < 0 ||
        !connected(bus)) {
        return;
    }
    // One method call of the notification service, waiting at most the time left; its reply,
    // or none when the call failed.
    using Reply = Owned<sd_bus_message, sd_bus_message*>;
    const auto callService = [&](const char* member, const char* types, auto... arguments) {
        if (setTimeout) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                limit - std::chrono::steady_clock::now());
            setTimeout(bus, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 1)));
        }
        sd_bus_error error{}; // SD_BUS_ERROR_NULL
        const Owned<sd_bus_error, void> errorOwned(&error, {errorFree});
        sd_bus_message* reply = nullptr;
        // sd-bus gives a reply only to a call that succeeded.
        call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.Notifications", member, &error, &reply, types, arguments...);
        return Reply(reply, {messageUnref});
    };
    // A service that reads markup in the body would take a service's words in the message
    // ("<a href=...>") for links or pictures: for it they are escaped, and for one that does not
    // say what it reads.
    bool markup = true;
    char** read = nullptr;
    if (const Reply capabilities = callService("GetCapabilities", "");
        capabilities && readStrings && readStrings(capabilities.get(), &read) >= 0 &&
        read != nullptr) {
        const std::unique_ptr<char*, StringsReleaser> strings(read);
        markup = false;
        for (char** c = read; *c != nullptr; ++c) {
            markup = markup || std::string_view(*c) == "body-markup";
        }
    }
    // A service that did not answer the first call within the limit gets no second one: what it
    // reads is not known, and it might read the words as markup.
    if (std::chrono::steady_clock::now() < limit) {
        const std::string text = markup ? markupEscaped(body) : body;
        callService("Notify", "susssasa{sv}i", "VREX updater", 0u, "vrex-front", summary.c_str(),
                    text.c_str(), 0, 2, "urgency", "y", 1, "desktop-entry", "s", "vrex-front", -1);
    }
}

} // namespace vrex::updater
