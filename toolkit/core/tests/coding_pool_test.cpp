// The coding pool: every block of a run is worked on exactly once, in
// contiguous parts, whatever the number of threads, and raw blocks coded on
// several threads are the blocks one coder makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/coding_pool.h"

TEST(CodingPool, EveryBlockOnceInContiguousParts) {
  const struct {
    unsigned threads;
    DWORD count;
    DWORD least;
    DWORD parts;  // expected
  } cases[] = {
      {3, 1000, 64, 4},  // one part per thread and the caller
      {3, 200, 64, 3},   // no part shorter than the least
      {3, 100, 64, 1},   // a short run stays on the caller
      {0, 1000, 64, 1},  // no workers
      {7, 7, 1, 7},      // parts of one block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " blocks");
    CCdxCodingPool pool(c.threads);
    const DWORD parts = pool.Parts(c.count, c.least);
    EXPECT_EQ(parts, c.parts);
    // Repeated runs: no run may see a part of the one before.
    for (int round = 0; round < 50; ++round) {
      std::vector<std::atomic<int>> seen(c.count);
      std::vector<DWORD> starts(parts, 0xFFFFFFFFu);
      pool.Run(c.count, parts, [&](DWORD part, DWORD first, DWORD n, CCdxRawCoder&) {
        starts[part] = first;
        for (DWORD b = first; b < first + n; ++b) seen[b].fetch_add(1);
      });
      for (DWORD b = 0; b < c.count; ++b) ASSERT_EQ(seen[b].load(), 1) << "block " << b;
      for (DWORD p = 0; p < parts; ++p) ASSERT_EQ(starts[p], CCdxCodingPool::PartStart(c.count, parts, p));
    }
  }
}

TEST(CodingPool, RawBlocksCodedInPartsEqualOneCodersBlocks) {
  constexpr DWORD kBlocks = 600;
  std::vector<BYTE> one(static_cast<size_t>(kBlocks) * 2352), parts;
  for (size_t i = 0; i < one.size(); ++i) one[i] = static_cast<BYTE>(i * 37 + (i >> 9));
  parts = one;
  CCdxRawCoder coder;
  coder.BuildRawBlocks(one.data(), 1, CDX_BLOCK_2352, 150, kBlocks, FALSE);
  CCdxCodingPool pool(3);
  pool.Run(kBlocks, pool.Parts(kBlocks, 64), [&](DWORD, DWORD first, DWORD n, CCdxRawCoder& own) {
    own.BuildRawBlocks(parts.data() + static_cast<size_t>(first) * 2352, 1, CDX_BLOCK_2352, 150 + LONG(first), n,
                       FALSE);
  });
  EXPECT_EQ(std::memcmp(one.data(), parts.data(), one.size()), 0);
}
