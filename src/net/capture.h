#pragma once

// The completion token of our coroutines: the operation's error is
// stored in `ec` instead of thrown, so expected outcomes (end of stream,
// cancellation, a refused connection) are read as values.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace pellora::net {

inline auto Capture(boost::system::error_code& ec) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

}  // namespace pellora::net
