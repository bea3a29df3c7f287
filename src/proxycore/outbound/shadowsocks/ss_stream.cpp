#include "proxycore/outbound/shadowsocks/ss_stream.h"

#include <boost/system/error_code.hpp>
#include <optional>

#include "base/token.h"
#include "net/buffered_reader.h"
#include "net/stream_layer.h"
#include "proxycore/transport/chunk_buffer.h"

namespace pellora::proxycore::outbound {

namespace {

class ShadowsocksStream final : public net::StreamLayer {
 public:
  ShadowsocksStream(std::unique_ptr<net::Stream> inner, crypto::AeadKind kind, std::string master_key)
      : net::StreamLayer(std::move(inner)),
        kind_(kind),
        master_key_(std::move(master_key)),
        salt_(RandomBytes(crypto::AeadKeySize(kind))),
        sealer_(kind, shadowsocks::SessionKey(kind, master_key_, salt_)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (ended_) {
      ec = ended_;
      co_return 0;
    }
    while (plain_.empty()) {
      co_await OpenNextChunk(ec);
      if (ec) co_return 0;
    }
    ec = {};
    // An error met while opening the chunks that have arrived is reported
    // by the next read.
    co_return plain_.TakeWithArrived(buffer, [this](std::string& out) { return OpenArrivedChunk(out); });
  }

  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    sealed_.clear();
    if (!salt_sent_) {
      sealed_ = salt_;
      salt_sent_ = true;
    }
    sealer_.Seal(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()), sealed_);
    co_await inner_->WriteAll(asio::buffer(sealed_), ec);
  }

 private:
  asio::awaitable<void> OpenNextChunk(error_code& ec) {
    std::string& plain = plain_.Refill();
    if (!opener_) {
      std::string_view salt = co_await reader_.ReadExact(*inner_, crypto::AeadKeySize(kind_), ec);
      if (ec) co_return;
      opener_.emplace(kind_, shadowsocks::SessionKey(kind_, master_key_, salt));
    }
    if (!pending_size_) {
      std::string_view sealed_length =
          co_await reader_.ReadExact(*inner_, shadowsocks::ChunkOpener::kSealedLengthSize, ec);
      if (ec || !StartChunk(sealed_length, ec)) co_return;
    }
    std::string_view sealed = co_await reader_.ReadExact(*inner_, *pending_size_ + crypto::kAeadTagSize, ec);
    if (ec) co_return;
    FinishChunk(sealed, plain, ec);
  }

  // Like OpenNextChunk, but only when the whole chunk has arrived already:
  // no I/O. False when it has not (a partial chunk stays for OpenNextChunk)
  // or when it is forged (kept in ended_).
  bool OpenArrivedChunk(std::string& plain) {
    if (!opener_) return false;
    if (!pending_size_) {
      auto sealed_length = reader_.TakeBuffered(shadowsocks::ChunkOpener::kSealedLengthSize);
      if (!sealed_length || !StartChunk(*sealed_length, ended_)) return false;
    }
    auto sealed = reader_.TakeBuffered(*pending_size_ + crypto::kAeadTagSize);
    if (!sealed) return false;
    FinishChunk(*sealed, plain, ended_);
    return !ended_;
  }

  bool StartChunk(std::string_view sealed_length, error_code& ec) {
    pending_size_ = opener_->OpenLength(sealed_length);
    if (!pending_size_) ec = make_error_code(boost::system::errc::bad_message);
    return pending_size_.has_value();
  }

  void FinishChunk(std::string_view sealed, std::string& plain, error_code& ec) {
    pending_size_.reset();
    if (!opener_->OpenPayload(sealed, plain)) ec = make_error_code(boost::system::errc::bad_message);
  }

  crypto::AeadKind kind_;
  std::string master_key_;
  std::string salt_;
  bool salt_sent_ = false;
  shadowsocks::ChunkSealer sealer_;
  std::string sealed_;
  std::optional<shadowsocks::ChunkOpener> opener_;
  std::optional<std::size_t> pending_size_;  // of the chunk whose length was opened and whose payload was not yet
  net::BufferedReader reader_;
  transport::ChunkBuffer plain_;
  error_code ended_;  // met while opening arrived chunks; the next read returns it
};

}  // namespace

std::unique_ptr<net::Stream> MakeShadowsocksStream(std::unique_ptr<net::Stream> inner, crypto::AeadKind kind,
                                                   std::string master_key) {
  return std::make_unique<ShadowsocksStream>(std::move(inner), kind, std::move(master_key));
}

}  // namespace pellora::proxycore::outbound
