// pellora-desktop: the program the user starts. Everything but the choice
// of this build's core, service address, install root and window lives in
// the application shell.

#include <filesystem>
#include <string_view>
#include <vector>

#include "desktop/core_digest.h"
#include "desktop/decoration_digest.h"
#include "desktop/decoration_pack.h"
#include "endpoints/endpoints.h"
#include "shell/startup.h"
#include "window/page_window.h"
#include "winhost/processes.h"

int main(int argc, char** argv) {
  namespace shell = pellora::shell;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::filesystem::path self = pellora::winhost::OwnExecutable();
  const shell::ProgramSetup program{
      .Root = self.parent_path(),
      .CoreSHA256 = std::string(pellora::desktop::coreSHA256()),
      .Self = self,
      .ServiceBase = pellora::endpoints::ServiceBaseURL(),
      .LoadDecoration =
          [](const pellora::Context& ctx, const std::filesystem::path& dir) {
            return pellora::desktop::LoadDecoration(
                ctx, dir,
                {.url = pellora::endpoints::ServiceBaseURL() + pellora::desktop::kDecorationPath,
                 .ca_file = pellora::endpoints::TrustedCAFile(),
                 .sha256 = std::string(pellora::desktop::decorationSHA256())});
          },
      .MakeWindow = pellora::window::MakePageWindow,
  };
  return shell::RunDesktop(args, program);
}
