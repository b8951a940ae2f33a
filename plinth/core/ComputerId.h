#pragma once
// A stable identifier of this computer for the service's feedback form. It is
// a keyed hash of the machine id, so the raw machine id never leaves the
// machine.

#include <string>
#include <string_view>

// The identifier of this computer: 32 upper-case hex digits. Derived from
// /etc/machine-id (or /var/lib/dbus/machine-id, or the host name when neither
// can be read); on Windows from the machine GUID the system keeps in the
// registry (or the host name). The same machine always gives the same text.
std::string GetComputerID();

// The computer's host name, as the log-in gives it to the service (on
// Windows asked through Winsock); empty when it cannot be had.
std::string GetHostName();

// The identifier derived from a given machine id (surrounding white space is
// ignored).
std::string ComputerIDFromMachineId(std::string_view machine_id);
