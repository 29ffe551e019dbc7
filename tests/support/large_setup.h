#pragma once

// A `setup` request whose state makes every status answer larger than small socket buffers
// between guard and client hold (16 KiB or so): 200 work programs with names of 240-odd
// letters, some 55 KB, the request itself still within the guard's 64 KiB line.

#include <string>

namespace dorv::test {

inline std::string large_setup_request()
{
    std::string setup = R"({"type":"setup","level":"gentle",)"
                        R"("prefs":{"unsealWaitMin":10,"emergencyMin":5,"workMin":25,"capMin":120,"warnMin":1},)"
                        R"("sealed":[],"sealedSites":[],"workSites":[],"work":[)";
    for (int i = 0; i < 200; ++i)
        setup += std::string(i ? "," : "") + R"({"name":")" + std::string(240, 'w') + std::to_string(i) + R"(","exes":["tool)"
            + std::to_string(i) + R"(.exe"]})";
    return setup + "]}";
}

}
