// A stand-in for a program that an upgrade starts. What it does comes from
// its first argument, or, when started without one, from the file
// "<its path>.mode" beside it; it writes its process id to "<its path>.pid".
//   signal       open the notify event, signal it, end
//   signal-stay  signal it, then keep running
//   stay         keep running without signalling
//   exit         end at once
#include <unistd.h>

#include <fstream>
#include <string>

#include "plinth/core/NamedEvent.h"

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::string mode;
    if (argc > 1) {
        mode = argv[1];
    } else {
        std::ifstream(self + ".mode") >> mode;
        std::ofstream(self + ".pid") << ::getpid() << "\n";
    }
    if (mode == "signal" || mode == "signal-stay") {
        auto event = CNamedEvent::Open("ZELUpdateNotifyEvent");
        if (!event) {
            return 2;
        }
        event->Set();
    }
    if (mode == "signal-stay" || mode == "stay") {
        ::sleep(60);
    }
    return 0;
}
