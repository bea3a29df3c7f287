#pragma once

// Administrator rights, which TUN mode needs.
//
// On Linux the window never runs as root. What TUN mode needs is network
// administration (CAP_NET_ADMIN) in the proxy core alone, which the core's
// file carries as a file capability once an administrator granted it: the
// kernel hands it to the core whenever it starts, as the user.

#include <string_view>

#include "base/error.h"
#include "winhost/program_file.h"

namespace pellora::winhost {

// The argument of this program's privileged step, which Elevate runs through
// the consent prompt: it grants the capability to the core file (and does
// nothing else).
inline constexpr std::string_view kGrantTunRightsFlag = "--grant-tun-rights";

// Whether this process runs with the rights TUN mode needs (on Linux: the
// effective CAP_NET_ADMIN capability, as root has it). False also when they
// cannot be read.
bool Elevated();

// Whether the open program file carries CAP_NET_ADMIN as a file capability
// that is effective when it starts. False also when it cannot be read.
bool GrantsNetworkAdmin(const ProgramFile& program);

// Gives the open program file CAP_NET_ADMIN, permitted and effective, and
// no other capability. Needs CAP_SETFCAP. Errors: the system error.
Result<> GrantNetworkAdmin(const ProgramFile& program);

// Runs this program's privileged step through the system's consent prompt
// (on Linux: pkexec, as root, with kGrantTunRightsFlag) and, once it
// succeeded, starts this program again as the user with "--connect-once".
// Returns once the new instance was started (it is not waited for); the
// caller then ends its own window. A declined or refused prompt is an error
// (on Linux ECANCELED for a dismissed prompt, EACCES for a refusal or a
// failed step), as is a failure to find this program's own executable or
// the prompt program.
Result<> Elevate();

}  // namespace pellora::winhost
