#pragma once
// The methods of service "S" the client tests call: Double_Callee returns
// twice the int it gets, Fail_Callee throws.

#include <stdexcept>

#include "wirely/QelServer.h"

namespace wirely_test {

inline void AddTestMethods(CQelServer& server) {
    server.AddMethod("S", "Double_Callee", [](CQelCall& call) {
        int v = 0;
        call.args >> v;
        call.out_args << v * 2;
        call.result << 1;
    });
    server.AddMethod("S", "Fail_Callee",
                     [](CQelCall&) -> void { throw std::runtime_error("refused"); });
}

}  // namespace wirely_test
