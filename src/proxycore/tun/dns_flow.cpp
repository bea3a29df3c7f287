#include "net/buffered_reader.h"
#include "net/deadline.h"
#include "proxycore/dns/dns_answer.h"
#include "proxycore/tun/flows.h"

namespace pellora::proxycore::tun {

asio::awaitable<void> AnswerDnsDatagrams(runtime::Runtime& rt, net::DatagramConn& conn) {
  auto executor = co_await asio::this_coro::executor;
  std::string buffer(65535, '\0');
  while (true) {
    error_code ec;
    std::size_t n = 0;
    {
      net::Deadline idle(executor, kDnsIdle, [&conn] { conn.Close(); });
      n = co_await conn.Receive(asio::buffer(buffer), ec);
    }
    if (ec) co_return;
    auto reply = co_await dns::AnswerQuery(buffer.substr(0, n), rt.fake_ip, rt.resolver);
    if (reply) co_await conn.Send(asio::buffer(*reply), ec);
  }
}

asio::awaitable<void> AnswerDnsStream(runtime::Runtime& rt, net::Stream& stream) {
  auto executor = co_await asio::this_coro::executor;
  net::BufferedReader reader;
  while (true) {
    error_code ec;
    std::string query;
    {
      net::Deadline idle(executor, kDnsIdle, [&stream] { stream.Close(); });
      const std::string_view length = co_await reader.ReadExact(stream, 2, ec);
      if (ec) co_return;
      const std::size_t size = static_cast<uint8_t>(length[0]) << 8 | static_cast<uint8_t>(length[1]);
      query = co_await reader.ReadExact(stream, size, ec);
      if (ec) co_return;
    }
    auto reply = co_await dns::AnswerQuery(std::move(query), rt.fake_ip, rt.resolver);
    if (!reply || reply->size() > 0xffff) co_return;
    std::string framed{static_cast<char>(reply->size() >> 8), static_cast<char>(reply->size() & 0xff)};
    framed += *reply;
    co_await stream.WriteAll(asio::buffer(framed), ec);
    if (ec) co_return;
  }
}

}  // namespace pellora::proxycore::tun
