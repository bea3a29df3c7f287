// A copy loop's buffer: bytes handed over stay as they were while the
// buffer reads on into other room, from the keeper's pool while reads stay
// large, where the rooms handed over come back; the size follows the reads.

#include "net/read_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pellora::net {
namespace {

void GrowToLarge(ReadBuffer& buffer) {
  for (int i = 0; i < 16 && buffer.size() < ReadBuffer::kLargeSize; ++i) buffer.Used(buffer.size());
  ASSERT_EQ(buffer.size(), ReadBuffer::kLargeSize);
}

TEST(ReadBufferTest, BytesHandedOverStayWhileTheBufferReadsOnIntoRoomThatCameBack) {
  auto rooms = std::make_shared<BufferPool>(4, ReadBuffer::kLargeSize);
  ReadBuffer buffer;
  GrowToLarge(buffer);
  std::memset(buffer.data(), 'a', buffer.size());
  std::shared_ptr<const std::string> first = buffer.HandOver(1000 * 100, rooms);
  EXPECT_EQ(*first, std::string(1000 * 100, 'a'));
  EXPECT_EQ(buffer.size(), ReadBuffer::kLargeSize) << "a large read keeps the size";
  std::memset(buffer.data(), 'b', buffer.size());
  EXPECT_EQ(*first, std::string(1000 * 100, 'a')) << "the next read went into bytes handed over";

  const char* first_room = first->data();
  std::shared_ptr<const std::string> second = buffer.HandOver(buffer.size(), rooms);
  first.reset();
  std::shared_ptr<const std::string> third = buffer.HandOver(buffer.size(), rooms);
  EXPECT_EQ(buffer.data(), first_room) << "the room let go was not used again";
  EXPECT_EQ(*second, std::string(ReadBuffer::kLargeSize, 'b'));

  // A short read: back to the small size, in room of its own.
  second.reset();
  std::shared_ptr<const std::string> short_read = buffer.HandOver(10, rooms);
  EXPECT_EQ(short_read->size(), 10u);
  EXPECT_EQ(buffer.size(), ReadBuffer::kSmallSize);
  EXPECT_GE(rooms->Take().capacity(), ReadBuffer::kLargeSize) << "the small size took a large room from the pool";
}

}  // namespace
}  // namespace pellora::net
