// tarn-emulator: the hub emulator as a program, for the demo and manual use.
// Prints the address it listens on and runs until SIGINT or SIGTERM.
#include "tarn/emulator/Emulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

void usage(FILE* to) {
    std::fputs(
        "usage: tarn-emulator [--port N] [--bypass] [--model NAME] [--attach ID[,ID...]]\n"
        "  --port N      TCP port on 127.0.0.1 (default: any free port)\n"
        "  --bypass      a bare device: no hub framing\n"
        "  --model NAME  hub model name (default KAVELOR_YH100)\n"
        "  --attach IDS  device ids present at start, e.g. 1,40,131 (may repeat)\n",
        to);
}

bool parseNumber(const std::string& s, unsigned long max, unsigned long& out) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 5) return false;
    out = std::strtoul(s.c_str(), nullptr, 10);
    return out <= max;
}

bool parseIds(const std::string& list, std::vector<uint8_t>& ids) {
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        unsigned long id;
        if (!parseNumber(list.substr(start, comma - start), 255, id)) return false;
        ids.push_back(static_cast<uint8_t>(id));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    tarn::emu::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarn-emulator: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        unsigned long n;
        if (arg == "--port") {
            if (!parseNumber(value(), 65535, n)) {
                std::fprintf(stderr, "tarn-emulator: bad port\n");
                return 2;
            }
            options.port = static_cast<uint16_t>(n);
        } else if (arg == "--bypass") {
            options.hubMode = false;
        } else if (arg == "--model") {
            options.hubModel = value();
        } else if (arg == "--attach") {
            if (!parseIds(value(), options.attached)) {
                std::fprintf(stderr, "tarn-emulator: --attach takes ids 0-255 separated by commas\n");
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tarn-emulator: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Block the stop signals before the IO thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tarn::emu::Emulator emulator(options);
    try {
        emulator.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn-emulator: %s\n", e.what());
        return 1;
    }
    std::printf("tarn-emulator listening on %s (%s)\n", emulator.address().c_str(),
                options.hubMode ? "hub" : "bypass");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    emulator.stop();
    return 0;
}
