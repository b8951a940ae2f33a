#include "client/sync/LoginServer.h"

#include <unistd.h>

#include <array>
#include <string>

#include "plinth/core/MessageBox.h"
#include "resources/SiteHosts.h"

int LoginServer(CQelNetClient& client) {
    return LoginServer(client, GetUpdateServerEndpoint());
}

int LoginServer(CQelNetClient& client, const CServerEndpoint& endpoint, bool* cancelled) {
    if (client.IsLoggedIn()) {
        return 1;
    }
    std::array<char, 260> host_name{};
    // A failure leaves the name empty; the log-in goes ahead all the same.
    if (::gethostname(host_name.data(), host_name.size() - 1) != 0) {
        host_name.fill('\0');
    }
    CUserInfo user;
    user.m_strHostName = host_name.data();
    std::string error;
    try {
        if (client.Login(endpoint.Address(), endpoint.port, user, error) == 0) {
            ShowMessageBox(error);
            return 0;
        }
    } catch (const CQelNetException& e) {
        if (e.GetCode() == QEL_ERR_CANCELLED) {
            if (cancelled != nullptr) {
                *cancelled = true;
            }
            return 0;
        }
        ShowMessageBox("网络异常,登录服务器失败!");
        return 0;
    }
    return 1;
}
