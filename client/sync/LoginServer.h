#pragma once
// Log-in to the update server at the start of a server procedure.

#include "resources/SiteHosts.h"
#include "wirely/QelNetClient.h"

// 1 when the client is logged in on return (at once when it already was);
// 0 when not, after telling the user why in a message box, except when the
// log-in was cancelled through the client's cancel check: then the caller,
// who asked to stop, tells the user (*cancelled is then set, when given).
int LoginServer(CQelNetClient& client, const CServerEndpoint& endpoint, bool* cancelled = nullptr);
// The same with the server the environment names (or the default).
int LoginServer(CQelNetClient& client);
