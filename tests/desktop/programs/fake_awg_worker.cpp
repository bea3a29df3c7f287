// A stand-in AWG worker that speaks the worker's protocol: it reads the
// JSON record from standard input, answers as PELLORA_FAKE_WORKER_MODE says,
// and serves the record's SOCKS5 port (user "pellora" and the record's
// password) through microsocks until its input ends. The record it got goes
// to PELLORA_FAKE_WORKER_RECORD when that is set.
//
// Modes: "ready" (default) the ready line; "spaced" the ready line between
// blanks and a CR; "blank" {"ready": true}; "long" a 300-byte first line;
// "silent" nothing.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "proxycore/outbound/support/child_process.h"

namespace {

std::string Mode() {
  const char* mode = std::getenv("PELLORA_FAKE_WORKER_MODE");
  return mode != nullptr ? mode : "ready";
}

void Answer(const std::string& mode) {
  if (mode == "ready")
    std::cout << R"({"ready":true})"
              << "\n";
  if (mode == "spaced")
    std::cout << "  "
              << R"({"ready":true})"
              << " \r\n";
  if (mode == "blank")
    std::cout << R"({"ready": true})"
              << "\n";
  if (mode == "long") std::cout << std::string(300, 'x') << "\n";
  std::cout.flush();
}

pid_t ServeSocks(const nlohmann::json& record) {
  const std::string port = std::to_string(record.at("port").get<int>());
  const std::string password = record.at("password").get<std::string>();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("microsocks", "microsocks", "-i", "127.0.0.1", "-p", port.c_str(), "-u", "pellora", "-P", password.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

}  // namespace

int main() {
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  if (const char* path = std::getenv("PELLORA_FAKE_WORKER_RECORD")) std::ofstream(path) << line << "\n";
  const auto record = nlohmann::json::parse(line, nullptr, false);
  if (record.is_discarded()) return 1;
  const pid_t socks = ServeSocks(record);
  // microsocks listens before the ready line goes out.
  pellora::testing::WaitForTcpPort(static_cast<uint16_t>(record.at("port").get<int>()));
  Answer(Mode());
  // The end of the input asks the worker to stop.
  for (std::string rest; std::getline(std::cin, rest);) {
  }
  ::kill(socks, SIGTERM);
  ::waitpid(socks, nullptr, 0);
  return 0;
}
