#pragma once

// A Shadowsocks AEAD session over the stream to the server: writes are
// sealed into chunks (the first write also carries this side's salt), reads
// open the server's chunks after its salt.

#include <memory>

#include "proxycore/outbound/shadowsocks/aead_framing.h"

namespace pellora::proxycore::outbound {

std::unique_ptr<net::Stream> MakeShadowsocksStream(std::unique_ptr<net::Stream> inner, crypto::AeadKind kind,
                                                   std::string master_key);

}  // namespace pellora::proxycore::outbound
