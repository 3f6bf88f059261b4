// The VREX updater: keeps a host name registered with a dynamic DNS service.
//
//   vrex.exe --makeconf     reads user name, password and allowed users, writes vrex.conf
//   vrex.exe --host NAME    registers NAME once

#include "updater/Run.h"
#include "updater/services/Providers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr const char* Usage =
    "usage: vrex.exe [--config FILE] --makeconf | --host NAME | --all | --set [KEY=VALUE...] |\n"
    "                --status [--host NAME] | --providers [--tsv] | --help | --version\n"
    "  --config FILE  use FILE instead of vrex.conf here; its state lies beside it (or in\n"
    "               $STATE_DIRECTORY for a system service)\n"
    "  --makeconf   read user name, password and allowed users (three lines) and write vrex.conf\n"
    "  --host NAME  register NAME with the dynamic DNS service of vrex.conf once\n"
    "  --all        register each host of \"hosts = ...\" in vrex.conf once\n"
    "  --set [KEY=VALUE...]  change settings of vrex.conf in place, its comments kept; without\n"
    "               arguments, KEY=VALUE lines from standard input (the password only there)\n"
    "  --status     show each host of vrex.state: its addresses, the last result, a pause, and\n"
    "               what its name servers answer; exit 0 when all are verified, 12 when one is\n"
    "               not (yet), 13 when the name servers answer another address, 14 when one\n"
    "               is paused or backing off, 15 when nothing is registered yet; 2 to 5 when\n"
    "               vrex.conf cannot be used\n"
    "  --providers  list the services that vrex.conf can name with provider = NAME; with --tsv\n"
    "               one line each: name, service, families, user, password, tab-separated\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

} // namespace

int main(int argc, char** argv)
{
    using namespace vrex;
    using namespace vrex::updater;
    // The process holds the account's password: no core dump may keep it.
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // The TLS library would write the session keys of the password's request to this file.
    ::unsetenv("SSLKEYLOGFILE");

    // "--config FILE" before the rest: another configuration than vrex.conf here.
    if (argc >= 3 && std::strcmp(argv[1], "--config") == 0) {
        useConfigFile(argv[2]);
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--all") == 0) {
        return registerAll();
    }
    if (argc == 2 && std::strcmp(argv[1], "--makeconf") == 0) {
        return makeConfig();
    }
    if (argc >= 2 && std::strcmp(argv[1], "--host") == 0) {
        // The front end splits its parameters at blanks: a name with blanks arrives in pieces
        // and is judged whole; no name at all means none is set.
        std::string name;
        for (int i = 2; i < argc; ++i) {
            name += (i > 2 ? " " : "") + std::string(argv[i]);
        }
        return registerHost(name);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--set") == 0) {
        return setConfig(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--status") == 0) {
        if (argc == 2) {
            return showStatus("");
        }
        if (argc == 4 && std::strcmp(argv[2], "--host") == 0) {
            return showStatus(argv[3]);
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return ExitDone;
    }
    if (argc == 2 && std::strcmp(argv[1], "--providers") == 0) {
        std::fputs(presetTable().c_str(), stdout);
        return ExitDone;
    }
    if (argc == 3 && std::strcmp(argv[1], "--providers") == 0 &&
        std::strcmp(argv[2], "--tsv") == 0) {
        std::fputs(presetRecords().c_str(), stdout);
        return ExitDone;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vrex.exe %s\n", VREX_VERSION);
        return ExitDone;
    }
    std::fputs(Usage, stderr);
    return ExitUsage;
}
