#include <gtest/gtest.h>

#include "tessera/tessera.h"

namespace tessera {
namespace {

TEST(ToBytes, WorkedExample) {
  OSCMessage message{"/test", {{std::int32_t{1}, "i"}, {std::string{"hi"}, "s"}}};
  Result<Bytes> bytes = message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(bytes.value(), (Bytes{0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0,    0,    0x2c, 0x69,
                                  0x73, 0,    0,    0,    0,    1, 0x68, 0x69, 0,    0}));
}

}  // namespace
}  // namespace tessera
