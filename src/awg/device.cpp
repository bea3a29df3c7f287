#include "awg/device.h"

#include "awg/tunnel.h"
#include "awg/uapi.h"

namespace pellora::awg {

Device::Device(asio::any_io_executor executor, std::unique_ptr<Bind> bind, PacketSink& sink, DeviceOptions options)
    : tunnel_(std::make_shared<Tunnel>(std::move(executor), std::move(bind), sink, std::move(options))) {}

Device::~Device() { Close(); }

Result<> Device::IpcSet(std::string_view text) {
  auto next = ApplyUapiSet(text, tunnel_->config());
  if (!next) return Fail(next.error());
  return tunnel_->Configure(std::move(*next));
}

Result<> Device::Up() { return tunnel_->Up(tunnel_); }

void Device::Close() { tunnel_->Close(); }

void Device::SendPacket(std::span<const uint8_t> packet) { tunnel_->SendPacket(packet); }

std::vector<PeerStatus> Device::Peers() const { return tunnel_->Peers(); }

DeviceCounters Device::Counters() const { return tunnel_->Counters(); }

}  // namespace pellora::awg
