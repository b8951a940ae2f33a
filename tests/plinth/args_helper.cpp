// Started by the spawning test: writes the arguments it was given (from the
// third on), one per line, to the file named by the second, then signals the
// named event named by the first.
#include <cstdio>
#include <string>
#include <vector>

#include "plinth/core/Arguments.h"
#include "plinth/core/FileSystem.h"
#include "plinth/core/NamedEvent.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    if (args.size() < 3) {
        return 2;
    }
    std::FILE* out = OpenStdioFile(args[2], "wb");
    if (out == nullptr) {
        return 1;
    }
    for (size_t i = 3; i < args.size(); ++i) {
        std::fprintf(out, "%s\n", args[i].c_str());
    }
    std::fclose(out);
    if (auto event = CNamedEvent::Open(args[1])) {
        event->Set();
    }
    return 0;
}
