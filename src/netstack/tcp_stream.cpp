#include "netstack/tcp_stream.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "lwip/tcp.h"
#include "net/context_watch.h"
#include "netstack/context_end.h"
#include "netstack/lwip_address.h"
#include "netstack/lwip_error.h"
#include "netstack/lwip_port/lent_bytes.h"
#include "netstack/stack.h"

namespace pellora::netstack {
namespace {

// Writes from this size on are lent to lwIP rather than copied.
constexpr std::size_t kLendFrom = 16 * 1024;

// Received pbufs lent out (ReadLent), freed when the last holder lets go.
struct LentPbufs {
  ~LentPbufs() {
    for (pbuf* p : list) pbuf_free(p);
  }
  std::vector<pbuf*> list;
};

}  // namespace

// lwIP's callbacks: each records what happened and wakes the coroutine
// that waits for it.
struct TcpStream::Callbacks {
  static err_t Connected(void* arg, tcp_pcb*, err_t) {
    auto* stream = static_cast<TcpStream*>(arg);
    stream->connected_ = true;
    stream->writable_.Notify();
    return ERR_OK;
  }

  static err_t Received(void* arg, tcp_pcb* pcb, pbuf* data, err_t) {
    auto* stream = static_cast<TcpStream*>(arg);
    // lwIP asks for an acknowledgement now on every second segment; while
    // acknowledgements are held, it waits for the end of the burst
    // (LwipCore::AcknowledgeReceived).
    if (stream->core_->acks_held()) stream->core_->AckLater(pcb);
    if (data != nullptr) {
      stream->received_.push_back(data);
    } else {
      stream->peer_closed_ = true;
      // Both ways have ended: lwIP finishes the close on its own (after
      // TIME_WAIT it frees the connection without a word, so we must not
      // keep it).
      if (stream->write_shut_) stream->Release();
    }
    stream->readable_.Notify();
    return ERR_OK;
  }

  static err_t Sent(void* arg, tcp_pcb*, u16_t) {
    static_cast<TcpStream*>(arg)->writable_.Notify();
    return ERR_OK;
  }

  // lwIP has freed the connection.
  static void Failed(void* arg, err_t err) {
    auto* stream = static_cast<TcpStream*>(arg);
    stream->pcb_ = nullptr;
    stream->error_ = ToErrorCode(err);
    stream->readable_.Notify();
    stream->writable_.Notify();
  }
};

asio::awaitable<std::unique_ptr<TcpStream>> TcpStream::Connect(Stack& stack, const Context& ctx,
                                                               const asio::ip::tcp::endpoint& to, error_code& ec) {
  ec = {};
  const auto source = stack.SourceFor(to.address());
  if (!source) {
    ec = asio::error::network_unreachable;
    co_return nullptr;
  }
  tcp_pcb* pcb = tcp_new_ip_type(to.address().is_v4() ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
  if (pcb == nullptr) {
    ec = asio::error::no_buffer_space;
    co_return nullptr;
  }
  auto stream = std::make_unique<TcpStream>(stack.core(), pcb);
  stream->connected_ = false;
  tcp_bind_netif(pcb, stack.lwip_netif());
  const ip_addr_t local = ToLwip(*source);
  const ip_addr_t remote = ToLwip(to.address());
  err_t err = tcp_bind(pcb, &local, 0);
  if (err == ERR_OK) err = tcp_connect(pcb, &remote, to.port(), &Callbacks::Connected);
  stack.core()->Touch();
  if (err != ERR_OK) {
    ec = ToErrorCode(err);
    co_return nullptr;
  }

  bool ended = false;
  {
    net::ContextWatch watch(stack.executor(), ctx, [&] {
      ended = true;
      stream->writable_.Notify();
    });
    while (!stream->connected_ && !stream->error_ && !ended) co_await stream->writable_.Wait();
  }
  if (stream->connected_) co_return stream;
  if (ended) {
    ec = ContextEndError(ctx);
  } else if (stream->error_ == asio::error::connection_reset) {
    ec = asio::error::connection_refused;
  } else if (stream->error_ == asio::error::connection_aborted) {
    ec = asio::error::timed_out;  // no answer to any of lwIP's attempts
  } else {
    ec = stream->error_;
  }
  co_return nullptr;
}

TcpStream::TcpStream(std::shared_ptr<LwipCore> core, tcp_pcb* pcb)
    : core_(std::move(core)), pcb_(pcb), connected_(true), readable_(core_->executor()), writable_(core_->executor()) {
  tcp_arg(pcb_, this);
  tcp_recv(pcb_, &Callbacks::Received);
  tcp_sent(pcb_, &Callbacks::Sent);
  tcp_err(pcb_, &Callbacks::Failed);
  tcp_nagle_disable(pcb_);
}

TcpStream::~TcpStream() { Close(); }

asio::awaitable<bool> TcpStream::AwaitReceived(error_code& ec) {
  while (received_.empty() && !peer_closed_ && !error_ && !closed_) co_await readable_.Wait();
  ec = {};
  if (closed_) {
    ec = asio::error::operation_aborted;
  } else if (received_.empty()) {
    ec = peer_closed_ ? error_code(asio::error::eof) : error_;
  }
  co_return !ec;
}

asio::awaitable<std::size_t> TcpStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  const bool received = co_await AwaitReceived(ec);
  co_return received ? TakeReceived(buffer) : 0;
}

asio::awaitable<net::LentBytes> TcpStream::ReadLent(std::size_t most, error_code& ec) {
  net::LentBytes lent;
  const bool received = co_await AwaitReceived(ec);
  if (!received) co_return lent;
  auto pbufs = std::make_shared<LentPbufs>();
  while (!received_.empty() && (lent.size == 0 || lent.size + received_.front()->tot_len <= most)) {
    pbuf* head = received_.front();
    received_.pop_front();
    Stack::Pieces(head, lent.pieces);
    lent.size += head->tot_len;
    Consumed(head->tot_len);
    pbufs->list.push_back(head);
  }
  lent.keep = std::move(pbufs);
  co_return lent;
}

std::size_t TcpStream::TakeReceived(asio::mutable_buffer buffer) {
  auto* out = static_cast<char*>(buffer.data());
  std::size_t taken = 0;
  while (taken < buffer.size() && !received_.empty()) {
    pbuf* head = received_.front();
    const auto n = static_cast<u16_t>(std::min<std::size_t>(buffer.size() - taken, head->tot_len));
    pbuf_copy_partial(head, out + taken, n, 0);
    received_.front() = pbuf_free_header(head, n);
    if (received_.front() == nullptr) received_.pop_front();
    Consumed(n);
    taken += n;
  }
  return taken;
}

void TcpStream::Consumed(std::size_t n) {
  if (pcb_ != nullptr) tcp_recved(pcb_, static_cast<u16_t>(n));
}

asio::awaitable<void> TcpStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  co_await Write(buffer, nullptr, ec);
}

asio::awaitable<void> TcpStream::WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) {
  // A short write is copied: lending costs a pbuf per segment, and the
  // device copies a small packet anyway.
  std::shared_ptr<const void> owner;
  if (bytes->size() >= kLendFrom) owner = bytes;
  co_await Write(asio::buffer(*bytes), std::move(owner), ec);
}

asio::awaitable<void> TcpStream::Write(asio::const_buffer buffer, std::shared_ptr<const void> owner, error_code& ec) {
  const auto* data = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  ec = {};
  while (left > 0) {
    ec = WriteError();
    if (ec) co_return;
    // lwIP takes at most 64 KiB a call. What it copies goes into its send
    // buffer; lent bytes start segments of their own, so they go in whole
    // segments while more follow. When the send buffer is full,
    // acknowledgements make room.
    const std::size_t room = tcp_sndbuf(pcb_);
    const std::size_t segment = pcb_->mss > 0 ? pcb_->mss : 0xffff;
    std::size_t n = std::min<std::size_t>({left, room, 0xffff});
    if (owner && n < left) n = n >= segment ? n / segment * segment : 0;
    err_t err = ERR_MEM;
    if (n > 0) {
      std::optional<Lending> lending;
      if (owner) lending.emplace(owner);
      err = tcp_write(pcb_, data, static_cast<u16_t>(n), owner ? TCP_WRITE_FLAG_REFERENCE : TCP_WRITE_FLAG_COPY);
    }
    if (err != ERR_OK && err != ERR_MEM) {
      ec = ToErrorCode(err);
      co_return;
    }
    tcp_output(pcb_);
    if (err == ERR_MEM) {
      co_await writable_.Wait();
      continue;
    }
    data += n;
    left -= n;
  }
}

error_code TcpStream::WriteError() const {
  if (closed_) return asio::error::operation_aborted;
  if (write_shut_) return asio::error::broken_pipe;
  if (pcb_ == nullptr) return error_ ? error_ : error_code(asio::error::not_connected);
  return {};
}

asio::awaitable<void> TcpStream::ShutdownWrite(error_code& ec) {
  ec = {};
  if (write_shut_ && !closed_) co_return;  // done already
  ec = WriteError();
  if (ec) co_return;
  ec = ToErrorCode(tcp_shutdown(pcb_, 0, 1));
  if (ec) co_return;
  write_shut_ = true;
  core_->Touch();
  if (peer_closed_) Release();
}

void TcpStream::Close() {
  if (closed_) return;
  closed_ = true;
  // Bytes never read keep the window short of full, which makes lwIP
  // reset the connection rather than close it.
  for (pbuf* data : received_) pbuf_free(data);
  received_.clear();
  if (pcb_ != nullptr) Release();
  readable_.Notify();
  writable_.Notify();
}

void TcpStream::Release() {
  tcp_pcb* pcb = pcb_;
  pcb_ = nullptr;
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
  core_->Touch();
}

}  // namespace pellora::netstack
