#include <gtest/gtest.h>

#include "ComputerUseMacOS/protocol/Request.hpp"

namespace corvane {
namespace {

TEST(RequestDecode, MinimalRequestHasEmptyParamsAndNoToken) {
    auto request = Request::decode(R"({"id": 7, "method": "handshake"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 7);
    EXPECT_EQ(request->method, "handshake");
    EXPECT_TRUE(request->params.empty());
    EXPECT_FALSE(request->token);
}

}  // namespace
}  // namespace corvane
