#pragma once

// A GoogleTest fixture over one Testnet per test suite: the emulator starts
// once for the suite and is reset before every test.

#include <gtest/gtest.h>

#include <memory>

#include "support/testnet.h"

namespace pellora::testsupport {

class TestnetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = Testnet::Start();
    ASSERT_TRUE(started) << started.error().text();
    testnet_ = std::move(*started);
  }
  static void TearDownTestSuite() { testnet_.reset(); }
  void SetUp() override {
    ASSERT_NE(testnet_, nullptr);
    auto reset = testnet_->Reset();
    ASSERT_TRUE(reset) << reset.error().text();
  }

  static const Testnet& net() { return *testnet_; }

 private:
  static inline std::unique_ptr<Testnet> testnet_;
};

}  // namespace pellora::testsupport
