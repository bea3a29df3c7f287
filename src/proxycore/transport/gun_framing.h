#pragma once

// The "gun" tunnel framing carried by gRPC transports: every chunk of the
// tunnelled stream is one gRPC message (1 byte compression flag 0, 4 bytes
// big-endian length) whose body is a protobuf message with the bytes in
// field 1 (tag 0x0A, varint length). Pure: no I/O.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora::proxycore::transport::gun {

// Appends the gRPC message carrying `payload` to `out`.
void AppendFrame(std::string_view payload, std::string& out);

// Reassembles gRPC messages from HTTP/2 DATA bytes, which may split or join
// them at any point, and yields the tunnelled bytes.
class Decoder {
 public:
  // Consumes `bytes`, appending every completed message's payload to `out`.
  // Returns false on a malformed or compressed message; the decoder is then
  // unusable.
  bool Feed(std::string_view bytes, std::string& out);

 private:
  bool DecodeMessage(std::string_view message, std::string& out);

  std::string pending_;
};

// The request path of the tunnel for a service name ("/<name>/Tun").
std::string TunPath(std::string_view service_name);

}  // namespace pellora::proxycore::transport::gun
