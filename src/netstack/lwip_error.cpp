#include "netstack/lwip_error.h"

namespace pellora::netstack {

error_code ToErrorCode(err_t err) {
  switch (err) {
    case ERR_OK:
      return {};
    case ERR_MEM:
    case ERR_BUF:
      return asio::error::no_buffer_space;
    case ERR_TIMEOUT:
      return asio::error::timed_out;
    case ERR_RTE:
      return asio::error::network_unreachable;
    case ERR_INPROGRESS:
      return asio::error::in_progress;
    case ERR_WOULDBLOCK:
      return asio::error::would_block;
    case ERR_USE:
      return asio::error::address_in_use;
    case ERR_ALREADY:
      return asio::error::already_started;
    case ERR_ISCONN:
      return asio::error::already_connected;
    case ERR_CONN:
    case ERR_CLSD:
      return asio::error::not_connected;
    case ERR_IF:
      return asio::error::network_down;
    case ERR_ABRT:
      return asio::error::connection_aborted;
    case ERR_RST:
      return asio::error::connection_reset;
    default:
      return asio::error::invalid_argument;
  }
}

}  // namespace pellora::netstack
