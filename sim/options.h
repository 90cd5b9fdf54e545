// The command line of kivo-sim.
#pragma once

#include "sim/telegram.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::sim {

enum class Output {
    Pty,    // a pseudo-terminal of our own; its path is the first line on stdout
    Device, // an existing serial device or a file
    Stdout,
};

struct Options {
    Output output = Output::Pty;
    std::string device;
    bool waitForReader = true;
    std::chrono::milliseconds linger{2000};
    std::uint32_t baud = 9600; // 0: unpaced
    GeneratorOptions generator;
    bool help = false;
};

struct ParseResult {
    Options options;
    std::string error; // empty when the command line is good
};

// `args` without the program name. Accepts "--name value" and "--name=value".
ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

} // namespace tessaly::sim
