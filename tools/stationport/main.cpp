// stationport: writes the station list that earlier versions kept in the
// registry to radios.xml in the current folder. No arguments. Prints
// nothing when the file was written. Exit codes: 0 written or nothing to
// convert, 1 no station list in the registry, 2 radios.xml not written.
#include "tools/stationport/station_port.h"

#include <csignal>
#include <cstdio>

namespace {

constexpr int kExitNoStationList = 1;
constexpr int kExitWriteFailed = 2;

}  // namespace

int main()
{
    // A file size limit fails the write with an error instead of ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    std::string message;
    const ConvertResult result = ConvertRegistryToXml("radios.xml", &message);
    if (!message.empty())
        std::fprintf(stderr, "stationport: %s\n", message.c_str());
    switch (result) {
    case ConvertResult::Written:
    case ConvertResult::NothingToConvert: return 0;
    case ConvertResult::NoStationList: return kExitNoStationList;
    case ConvertResult::WriteFailed: return kExitWriteFailed;
    }
    return kExitWriteFailed;
}
