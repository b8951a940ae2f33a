#include "tabula/AdoConnection.h"

int CAdoConnection::ConnectAccess(const std::string& /*path*/, bool /*read_only*/,
                                  std::string_view /*password*/, int /*options*/) {
    return 0;
}
