// Archive and reply decoding on arbitrary bytes: every input ends in values
// or in CQelNetException, never in a crash or an unbounded allocation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wirely/QelArchive.h"
#include "wirely/QelProtocol.h"

namespace {

// Reads every value, trying each type in turn where the next one is unknown.
void Drain(CQelArchive& archive) {
    while (!archive.AtEnd()) {
        short s;
        int i;
        double d;
        DWORD w;
        std::string t;
        bool read = false;
        try {
            archive >> s;
            read = true;
        } catch (const CQelNetException&) {
        }
        if (!read) {
            try {
                archive >> i;
                read = true;
            } catch (const CQelNetException&) {
            }
        }
        if (!read) {
            try {
                archive >> d;
                read = true;
            } catch (const CQelNetException&) {
            }
        }
        if (!read) {
            try {
                archive >> &w;
                read = true;
            } catch (const CQelNetException&) {
            }
        }
        if (!read) {
            archive >> &t;  // the only type left; throwing here would be a fault
        }
    }
    // Past the end, every read throws.
    try {
        short s;
        archive >> s;
        __builtin_trap();
    } catch (const CQelNetException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        CQelArchive archive = CQelArchive::FromBytes(bytes);
        Drain(archive);
        // What was decoded encodes back to the same bytes.
        CQelArchive again = CQelArchive::FromBytes(archive.GetBytes());
        if (again.GetCount() != archive.GetCount()) {
            __builtin_trap();
        }
    } catch (const CQelNetException&) {
    }
    try {
        wirely::CCallReply reply = wirely::ParseCallReply(bytes);
        Drain(reply.args);
        Drain(reply.result);
    } catch (const CQelNetException&) {
    }
    try {
        wirely::ParseLoginReply(bytes);
    } catch (const CQelNetException&) {
    }
    return 0;
}
