/*
 * Logs the client in to the update server unless it is already logged in, sending the host name as
 * its user info. It tells the user about any failure except a cancellation. The one-argument form
 * uses the endpoint from GetUpdateServerEndpoint().
 */
#include "client/sync/LoginServer.h"

#include <string>

#include "plinth/core/ComputerId.h"
#include "plinth/core/MessageBox.h"
#include "resources/SiteHosts.h"

int LoginServer(CQelNetClient& client) {
    return LoginServer(client, GetUpdateServerEndpoint());
}

int LoginServer(CQelNetClient& client, const CServerEndpoint& endpoint, bool* cancelled) {
    if (client.IsLoggedIn()) {
        return 1;
    }
    CUserInfo user;
    // A failure leaves the name empty; the log-in goes ahead all the same.
    user.m_strHostName = GetHostName();
    std::string error;
    try {
        // A zero return is a refusal whose reason Login writes into error. A thrown
        // CQelNetException is handled separately below.
        if (client.Login(endpoint.Address(), endpoint.port, user, error) == 0) {
            ShowMessageBox(error);
            return 0;
        }
    } catch (const CQelNetException& e) {
        // A cancellation shows no message box. *cancelled is set only when the caller passed a
        // pointer.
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
