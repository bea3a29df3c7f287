#pragma once

// A Client of the testnet service address, against the emulator of one
// Testnet per suite, with helpers to read what reached the emulator.

#include <gtest/gtest.h>

#include <optional>

#include "backend/client.h"
#include "endpoints/endpoints.h"
#include "support/testnet_test.h"

namespace pellora::backend {

inline platform::Device TestDevice() {
  return {"windows-0123456789abcdef0123456789abcdef", "test-host", "windows", "0.1.5", "mihomo"};
}

class ServiceTest : public testsupport::TestnetTest {
 protected:
  void SetUp() override {
    TestnetTest::SetUp();
    auto made = Client::New(endpoints::ServiceBaseURL());
    ASSERT_TRUE(made) << made.error().text();
    client_.emplace(std::move(*made));
  }

  const Client& client() const { return *client_; }

  // Every recorded request for `path`, oldest first.
  json::Value Requests(std::string_view path) const {
    auto requests = net().Requests(path);
    EXPECT_TRUE(requests) << requests.error().text();
    return requests ? *requests : json::Value::array();
  }
  // The raw body of the only request for `path`.
  std::string OnlyBody(std::string_view path) const {
    auto requests = Requests(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? "" : requests.back()["body"].get<std::string>();
  }
  void Order(const json::Value& fault) const {
    auto ordered = net().Fault(fault);
    ASSERT_TRUE(ordered) << ordered.error().text();
  }
  void SetWorld(const json::Value& sections) const {
    auto applied = net().World(sections);
    ASSERT_TRUE(applied) << applied.error().text();
  }

  const platform::Device device_ = TestDevice();

 private:
  std::optional<Client> client_;
};

// The error text of a failed result, or "ok".
template <class T>
std::string Outcome(const Result<T>& result) {
  return result ? "ok" : result.error().text();
}

}  // namespace pellora::backend
