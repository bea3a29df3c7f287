#pragma once

// The names of one xhttp session: its mode and the request targets it uses.
// Pure: no I/O.
//
//   stream-one:  POST <path>                  body up, response body down
//   stream-up:   GET  <path><session>         response body down
//                POST <path><session>         one streaming body up
//   packet-up:   GET  <path><session>         response body down
//                POST <path><session>/<seq>   one request per upload
//                                             packet, seq 0, 1, 2, ...
//
// <path> starts and ends with "/", <session> is a random UUID. Every
// request carries a Referer header of <scheme>://<host><path>?x_padding=
// and 100 to 1000 "X", so that requests do not all have the same length
// (in a header rather than the target: it stays out of the access logs of
// reverse proxies).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::proxycore::transport::xhttp {

enum class Mode { kAuto, kPacketUp, kStreamUp, kStreamOne };

// "auto" (or an empty name), "packet-up", "stream-up", "stream-one";
// nullopt for any other name.
std::optional<Mode> ParseMode(std::string_view name);

// What "auto" stands for: behind REALITY, where the connection is HTTP/2
// and looks like one browser request anyway, stream-one (one stream, no
// second request to match up); otherwise packet-up, which passes any HTTP
// middlebox, including those that buffer request bodies.
Mode ResolveMode(Mode mode, bool reality);

// The path option as the prefix of every target: "" -> "/", "a" -> "/a/",
// "/a/" stays; a query after "?" is dropped.
std::string BasePath(std::string_view path);

// A random version 4 UUID in its text form.
std::string NewSessionId();

// The target of one request: `base_path` (BasePath), then the session and
// the sequence number when given.
std::string RequestTarget(std::string_view base_path, std::string_view session, std::optional<uint64_t> seq);

// The Referer header that carries `padding` "X".
std::string PaddingReferer(std::string_view scheme, std::string_view host, std::string_view base_path,
                           std::size_t padding);

// A padding length between 100 and 1000.
std::size_t RandomPadding();

}  // namespace pellora::proxycore::transport::xhttp
