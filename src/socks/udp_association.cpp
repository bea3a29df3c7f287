#include "socks/udp_association.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <deque>
#include <map>
#include <vector>

#include "net/capture.h"
#include "net/context_watch.h"
#include "net/ip_literal.h"
#include "net/task_group.h"
#include "wire/socks5.h"

namespace pellora::socks {
namespace {

using asio::ip::udp;

constexpr std::size_t kDatagramBuffer = 65535;
constexpr std::size_t kMaxFlows = 64;
constexpr std::size_t kMaxQueued = 32;
constexpr auto kFlowDialLimit = std::chrono::seconds(8);
constexpr auto kSendLimit = std::chrono::seconds(8);
constexpr auto kAnswerIdleLimit = std::chrono::seconds(120);

// One destination of the association: the payloads waiting to go there.
struct Flow {
  explicit Flow(const asio::any_io_executor& executor) : wake(executor, asio::steady_timer::time_point::max()) {}
  std::deque<std::string> queue;
  asio::steady_timer wake;  // cancelled when a payload is queued or the answers end
  bool answers_ended = false;
};

// Who may send: the IP address of the client's TCP connection, and the
// address and port the request declared, where it declared them.
struct Admission {
  asio::ip::address ip;
  std::optional<asio::ip::address> declared_ip;
  uint16_t declared_port = 0;

  bool Allows(const udp::endpoint& from) const {
    const auto address = net::Unmapped(from.address());
    if (address != ip || (declared_ip && address != *declared_ip)) return false;
    return declared_port == 0 || from.port() == declared_port;
  }
};

Admission AdmissionFor(const asio::ip::tcp::endpoint& client_peer, const net::Target& declared) {
  Admission admission{net::Unmapped(client_peer.address()), std::nullopt, declared.port};
  if (auto ip = net::ParseIpLiteral(declared.host); ip && !ip->is_unspecified()) {
    admission.declared_ip = net::Unmapped(*ip);
  }
  return admission;
}

class Association {
 public:
  Association(const asio::any_io_executor& executor, udp::socket socket, Admission admission, net::Dialer& dialer,
              Context context)
      : executor_(executor),
        socket_(std::move(socket)),
        admission_(std::move(admission)),
        dialer_(dialer),
        context_(std::move(context)),
        tasks_(executor) {}

  asio::awaitable<void> Serve(net::Stream& client) {
    tasks_.Spawn(Watch(client));
    {
      net::ContextWatch closing(executor_, context_, [this] {
        error_code ignored;
        socket_.close(ignored);
      });
      co_await Receive();
    }
    context_.Cancel();  // which wakes every flow to end
    client.Close();
    co_await tasks_.Wait();
  }

 private:
  // The association lives as long as the client's TCP connection: what the
  // client sends there is read and dropped until it ends.
  asio::awaitable<void> Watch(net::Stream& client) {
    std::vector<char> buffer(4096);
    error_code ec;
    while (!ec) co_await client.ReadSome(asio::buffer(buffer), ec);
    context_.Cancel();
  }

  asio::awaitable<void> Receive() {
    std::vector<char> buffer(kDatagramBuffer);
    while (true) {
      udp::endpoint from;
      error_code ec;
      std::size_t n = co_await socket_.async_receive_from(asio::buffer(buffer), from, net::Capture(ec));
      if (ec) co_return;
      std::string_view datagram(buffer.data(), n);
      if (Admit(from, datagram)) Route(datagram);
    }
  }

  // Fragments are never accepted; the first datagram admitted fixes the
  // client's address.
  bool Admit(const udp::endpoint& from, std::string_view datagram) {
    if (!admission_.Allows(from) || datagram.size() < 4 || datagram.substr(0, 3) != std::string_view("\0\0\0", 3)) {
      return false;
    }
    if (!client_) client_ = from;
    return from == *client_;
  }

  void Route(std::string_view datagram) {
    auto parsed = wire::ParseSocks5Datagram(datagram);
    if (!parsed) return;
    const std::string key = wire::FormatHostPort(parsed->address);
    auto found = flows_.find(key);
    if (found == flows_.end()) {
      if (flows_.size() >= kMaxFlows) return;
      const auto address_end = static_cast<std::size_t>(parsed->payload.data() - datagram.data());
      found = flows_.emplace(key, std::make_shared<Flow>(executor_)).first;
      tasks_.Spawn(RunFlow(found->second, key, parsed->address, std::string(datagram.substr(3, address_end - 3))));
    }
    Flow& flow = *found->second;
    if (flow.queue.size() >= kMaxQueued) return;
    flow.queue.emplace_back(parsed->payload);
    flow.wake.cancel();
  }

  // Dials the destination, then sends what is queued for it until a send
  // fails, its answers end or the association does.
  asio::awaitable<void> RunFlow(std::shared_ptr<Flow> flow, std::string key, net::Target target,
                                std::string raw_address) {
    error_code ec;
    const Context dial_context = context_.WithTimeout(kFlowDialLimit);
    std::unique_ptr<net::DatagramConn> conn = co_await dialer_.DialUdp(dial_context, target, ec);
    if (conn) {
      net::TaskGroup answers(executor_);
      answers.Spawn(ReturnAnswers(flow, *conn, raw_address));
      net::ContextWatch ending(executor_, context_, [flow] { flow->wake.cancel(); });
      while (!flow->answers_ended && !context_.Done()) {
        if (flow->queue.empty()) {
          flow->wake.expires_at(asio::steady_timer::time_point::max());
          error_code ignored;
          co_await flow->wake.async_wait(net::Capture(ignored));
          continue;
        }
        std::string payload = std::move(flow->queue.front());
        flow->queue.pop_front();
        net::Deadline limit(executor_, kSendLimit, [&conn] { conn->Close(); });
        co_await conn->Send(asio::buffer(payload), ec);
        if (ec) break;
      }
      conn->Close();
      co_await answers.Wait();
    }
    // A later datagram for the destination starts a new flow.
    if (auto found = flows_.find(key); found != flows_.end() && found->second == flow) flows_.erase(found);
  }

  // Passes what the destination sends to the client, headed by the
  // destination's address as the client wrote it, until the destination
  // has been quiet for two minutes or a send fails.
  asio::awaitable<void> ReturnAnswers(std::shared_ptr<Flow> flow, net::DatagramConn& conn,
                                      const std::string& raw_address) {
    std::vector<char> buffer(kDatagramBuffer);
    std::string answer;
    while (true) {
      error_code ec;
      std::size_t n = 0;
      {
        net::Deadline idle(executor_, kAnswerIdleLimit, [&conn] { conn.Close(); });
        n = co_await conn.Receive(asio::buffer(buffer), ec);
      }
      if (ec) break;
      answer.assign(3, '\0');
      answer += raw_address;
      answer.append(buffer.data(), n);
      co_await socket_.async_send_to(asio::buffer(answer), *client_, net::Capture(ec));
      if (ec) break;
    }
    flow->answers_ended = true;
    flow->wake.cancel();
  }

  asio::any_io_executor executor_;
  udp::socket socket_;
  const Admission admission_;
  std::optional<udp::endpoint> client_;
  net::Dialer& dialer_;
  const Context context_;  // cancelled when the association ends
  std::map<std::string, std::shared_ptr<Flow>> flows_;
  net::TaskGroup tasks_;  // the watcher and the flows
};

}  // namespace

asio::awaitable<void> ServeUdpAssociate(net::Stream& client, const asio::ip::tcp::endpoint& client_peer,
                                        const Request& request, net::Dialer& dialer, const Context& server) {
  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  const auto local = ec ? udp::endpoint() : socket.local_endpoint(ec);
  if (ec) co_return;
  const std::string reply = wire::BuildSocks5Reply(wire::Socks5Reply::kSucceeded, {"127.0.0.1", local.port()});
  co_await client.WriteAll(asio::buffer(reply), ec);
  if (ec) co_return;
  Association association(executor, std::move(socket), AdmissionFor(client_peer, request.target), dialer,
                          server.WithCancel());
  co_await association.Serve(client);
}

}  // namespace pellora::socks
