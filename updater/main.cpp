// The VREX updater: keeps a host name registered with a dynamic DNS service.
//
//   vrex.exe --makeconf     reads user name, password and allowed users, writes vrex.conf
//   vrex.exe --host NAME    registers NAME once

#include "Run.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using namespace vrex::updater;
    if (argc == 2 && std::strcmp(argv[1], "--makeconf") == 0) {
        return makeConfig();
    }
    if (argc == 3 && std::strcmp(argv[1], "--host") == 0) {
        return registerHost(argv[2]);
    }
    std::fprintf(stderr, "usage: vrex.exe --makeconf | --host NAME\n");
    return ExitUsage;
}
