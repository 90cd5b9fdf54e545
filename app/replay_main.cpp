// tessaly-replay: rebuilds a Tessaly workbook from a raw capture.
#include "app/replay.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tessaly::RunReplay(args, std::cout, std::cerr);
}
