// The record checker of kobrat-check alone, fed in blocks of every size:
// the same records and verdict whatever the block boundaries.
#include "check/checker.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kt::record;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Everything the checker tells about a stream: the records it read (text
// and size) and its verdict.
struct Verdict {
  std::string records;
  Fault fault = Fault::NONE;
  std::uint64_t offset = 0;
  std::uint64_t count = 0;
  std::size_t longest = 0;
  std::string description;
};

Verdict check_in_blocks(const std::string &bytes, std::size_t block) {
  RecordChecker checker;
  checker_start(checker);
  Verdict v;
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  auto take = [&](const CheckedRecord &r) {
    v.records.append(reinterpret_cast<const char *>(r.text), r.text_size);
    v.records += '|';
    v.records += std::to_string(r.size);
    v.records += '\n';
    return true;
  };
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    std::size_t count = std::min(block, bytes.size() - at);
    if (check_block(checker, data + at, count, take) == Step::FAULT)
      break;
  }
  if (!checker_end(checker)) {
    char text[96];
    describe_fault(checker, text, sizeof text);
    v.description = text;
  }
  v.fault = checker.fault;
  v.offset = checker.offset;
  v.count = checker.records;
  v.longest = checker.longest;
  return v;
}

// Streams of sound records and of every kind of fault, some of them past
// a long first record so that a fault can fall across a block boundary.
std::vector<std::string> streams() {
  std::string sound = record("abc") + record("") +
                      record(std::string("a\0\rb", 4)) +
                      record(repeat('x', 2047)) + record("") +
                      record(repeat('y', 2046)) + record("z");
  std::string lead = record(repeat('q', 1500));
  return {
      "",
      sound,
      lead + "00x9abc\r\n",
      lead + "0003\r\n",
      lead + "2054" + repeat('a', 2048) + "\r\n",
      lead + "0010abc\r\n",
      lead + "00",
      lead + "0x",
      lead + "0009abcd\n",
      sound + "0100" + repeat('b', 94) + "\r",
      sound + "0020" + repeat('c', 13) + "\r\n" + record("d"),
      lead + "0009a\nc\r\n",
      sound + "0020" + repeat('c', 5) + "\x1a" + repeat('c', 8) + "\r\n",
      sound + record(repeat('e', 1000) + "\n" + repeat('e', 999)),
  };
}

TEST(CheckerBlocks, GivesTheSameRecordsAndVerdictInBlocksOfAnySize) {
  for (const std::string &bytes : streams()) {
    Verdict whole = check_in_blocks(bytes, bytes.size() + 1);
    for (std::size_t block :
         {1, 2, 3, 4, 5, 6, 7, 13, 1000, 2052, 2053, 2054, 4096}) {
      SCOPED_TRACE("stream of " + std::to_string(bytes.size()) +
                   " bytes in blocks of " + std::to_string(block));
      Verdict v = check_in_blocks(bytes, block);
      EXPECT_EQ(v.records, whole.records);
      EXPECT_EQ(v.fault, whole.fault);
      EXPECT_EQ(v.offset, whole.offset);
      EXPECT_EQ(v.count, whole.count);
      EXPECT_EQ(v.longest, whole.longest);
      EXPECT_EQ(v.description, whole.description);
    }
  }
}

TEST(CheckerBlocks, HandsOutEachTextWithItsRecordSize) {
  std::string bytes = record("abc") + record(repeat('x', 2047)) + record("");
  Verdict v = check_in_blocks(bytes, 7);
  EXPECT_EQ(v.records, "abc|9\n" + repeat('x', 2047) + "|2053\n|6\n");
  EXPECT_EQ(v.fault, Fault::NONE);
  EXPECT_EQ(v.count, 3u);
  EXPECT_EQ(v.longest, 2053u);
}

// An LF or a 0x1A anywhere in a text of any length is found, at its own
// offset, and no byte near them is taken for one: the checker looks at
// texts in blocks of 16 and 8 bytes, whose edges these lengths cross.
TEST(CheckerText, FindsEveryLineEndOrEndOfInputInATextAndNothingElse) {
  const char near_misses[] = "\x09\x0b\x0c\x0d\x19\x1b\x8a\x9a\xff";
  const std::string lead = record("abc");
  for (std::size_t length = 0; length <= 70; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text += near_misses[i % (sizeof near_misses - 1)];
    Verdict sound = check_in_blocks(lead + record(text), 4096);
    ASSERT_EQ(sound.fault, Fault::NONE) << "length " << length;
    for (char bad : {'\n', '\x1a'}) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string faulty = text;
        faulty[at] = bad;
        Verdict v = check_in_blocks(lead + record(faulty), 4096);
        std::string byte = std::to_string(lead.size() + 4 + at);
        ASSERT_EQ(v.description, std::string(bad == '\n' ? "an LF" : "a 0x1A") +
                                     " inside the text, at byte " + byte)
            << "length " << length << ", at " << at;
        ASSERT_EQ(v.offset, lead.size());
        ASSERT_EQ(v.count, 1u);
      }
    }
  }
}

} // namespace
