#include "winhost/update_link.h"

#include <unistd.h>

#include <cerrno>

#include "update/update_rules.h"
#include "winhost/process_launch.h"

namespace pellora::winhost {

Result<> OpenUpdateURL(std::string_view url) {
  if (!update::SafeWindowsUpdateURL(url)) return Fail(kInvalidUpdateURL);
  if (::geteuid() == 0) return Fail(Error::FromErrno(EPERM));
  auto opener = Launch({.Path = "xdg-open", .Args = {std::string(url)}, .Life = ChildLife::kDetached});
  if (!opener) return Fail(opener.error());
  return {};
}

}  // namespace pellora::winhost
