#pragma once

// Administrator rights, which TUN mode needs.

#include "base/error.h"

namespace pellora::winhost {

// Whether this process runs with the rights TUN mode needs (on Linux: the
// effective CAP_NET_ADMIN capability). False also when they cannot be read.
bool Elevated();

// Starts this program again with those rights and the argument
// "--connect-once", through the system's consent prompt. Returns once the
// new instance runs (it is not waited for); the caller then ends its own
// window. A declined or refused prompt is an error (on Linux ECANCELED for a
// dismissed prompt, EACCES for a refusal), as is a failure to find this
// program's own executable or the prompt program.
Result<> Elevate();

}  // namespace pellora::winhost
