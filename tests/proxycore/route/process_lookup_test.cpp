#include "proxycore/route/process_lookup.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>

namespace pellora::proxycore::route {
namespace {

namespace asio = boost::asio;

std::string OwnExecutableName() {
  std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
  return path.substr(path.rfind('/') + 1);
}

TEST(ProcessLookupTest, FindsTheProgramOwningTheClientSocket) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  // As the core sees it: the client's address is the source, its own
  // listening address the inbound side.
  SocketPair pair{server.remote_endpoint().address().to_string(), server.remote_endpoint().port(),
                  server.local_endpoint().address().to_string(), server.local_endpoint().port()};
  EXPECT_EQ(FindProcessName(pair), OwnExecutableName());
  pair.local_port = static_cast<uint16_t>(pair.local_port + 1);
  EXPECT_FALSE(FindProcessName(pair));
}

}  // namespace
}  // namespace pellora::proxycore::route
