#pragma once

// lwIP's errors as the error codes our streams report.

#include "lwip/err.h"
#include "net/asio.h"

namespace pellora::netstack {

// The error code for an lwIP error (ERR_OK gives none): a reset is
// connection_reset, an abort connection_aborted, no route
// network_unreachable, lack of memory no_buffer_space.
error_code ToErrorCode(err_t err);

}  // namespace pellora::netstack
