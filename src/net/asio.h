#pragma once

// The Asio names that code on the event loop uses unqualified, in every
// package of the program: `asio::` and the error code its operations report.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace pellora {

namespace asio = boost::asio;
using boost::system::error_code;

}  // namespace pellora
