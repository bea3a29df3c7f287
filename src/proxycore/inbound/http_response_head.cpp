#include "proxycore/inbound/http_response_head.h"

#include <strings.h>

#include "proxycore/inbound/hop_by_hop.h"

namespace pellora::proxycore::inbound::http {

std::optional<std::string> ForwardedResponseHead(const ResponseFramer& response, bool close) {
  std::string connection;
  for (const auto& [name, value] : response.fields()) {
    if (strcasecmp(name.c_str(), "connection") == 0) connection.append(value).append(",");
  }
  if (NamesFramingField(connection)) return std::nullopt;
  std::string head = response.status_line();
  head.replace(0, head.find(' '), "HTTP/1.1");
  head.append("\r\n");
  for (const auto& [name, value] : response.fields()) {
    if (!IsHopByHop(name, connection)) head.append(name).append(": ").append(value).append("\r\n");
  }
  if (close) head.append("Connection: close\r\n");
  head.append("\r\n");
  return head;
}

}  // namespace pellora::proxycore::inbound::http
