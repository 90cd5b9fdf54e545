// tessaly-replay: rebuilds a Tessaly workbook from a raw capture.
#include "app/replay.h"
#include "app/system_regional.h"

#include <iostream>

int main(int argc, char** argv) {
    // Times are written in the user's regional form, as the window writes them.
    tessaly::SetRegional(tessaly::SystemRegional());
    std::vector<std::string> args(argv + 1, argv + argc);
    return tessaly::RunReplay(args, std::cout, std::cerr);
}
