// The producer ring and the block writer: data crosses the ring end intact,
// the end of the producer thread wakes a waiting consumer, an abort wakes a
// waiting producer; XA sectors carry their subheaders and end bits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/async_io.h"
#include "image/block_writer.h"

namespace {

struct ProducerArgs {
  CCdxAsyncIO* ring;
  DWORD chunk;
  DWORD total;
};

DWORD WINAPI Produce(LPVOID p) {
  auto* a = static_cast<ProducerArgs*>(p);
  for (DWORD done = 0; done < a->total; done += a->chunk) {
    BYTE* w = a->ring->WriteBufferGet(a->chunk);
    if (w == nullptr) return 1;
    for (DWORD i = 0; i < a->chunk; ++i) w[i] = static_cast<BYTE>((done + i) * 7 + 3);
    a->ring->WriteBufferRelease();
  }
  return 0;
}

}  // namespace

TEST(AsyncIO, BytesCrossTheRingEndInOrder) {
  // Chunk sizes that do not divide the ring, so both sides wrap mid-request.
  HANDLE consumer = win32::DuplicateCurrentThread();
  ProducerArgs args{nullptr, 700, 700 * 500};
  HANDLE producer = CreateThread(nullptr, 0, Produce, &args, CREATE_SUSPENDED, nullptr);
  CCdxAsyncIO ring(consumer, producer, 5000, 1300);
  args.ring = &ring;
  ASSERT_TRUE(ring.Open());
  ResumeThread(producer);
  DWORD got = 0;
  bool same = true;
  while (got < args.total) {
    DWORD n = std::min<DWORD>(1300, args.total - got);
    BYTE* r = ring.ReadBufferGet(n);
    ASSERT_NE(r, nullptr) << got;
    for (DWORD i = 0; i < n; ++i) same = same && r[i] == static_cast<BYTE>((got + i) * 7 + 3);
    ring.ReadBufferRelease();
    got += n;
  }
  EXPECT_TRUE(same);
  WaitForSingleObject(producer, INFINITE);
  CloseHandle(producer);
  CloseHandle(consumer);
}

TEST(AsyncIO, EndedProducerWakesTheConsumerAndAbortWakesTheProducer) {
  HANDLE consumer = win32::DuplicateCurrentThread();
  // The producer writes less than the consumer wants and ends.
  ProducerArgs shortArgs{nullptr, 100, 300};
  HANDLE producer = CreateThread(nullptr, 0, Produce, &shortArgs, CREATE_SUSPENDED, nullptr);
  CCdxAsyncIO ring(consumer, producer, 4096, 1024);
  shortArgs.ring = &ring;
  ASSERT_TRUE(ring.Open());
  ResumeThread(producer);
  EXPECT_EQ(ring.ReadBufferGet(1000), nullptr);
  BYTE* some = ring.ReadBufferGet(300);  // what was produced is still there
  EXPECT_NE(some, nullptr);
  WaitForSingleObject(producer, INFINITE);
  CloseHandle(producer);

  // A producer blocked on a full ring ends on the abort.
  ProducerArgs longArgs{nullptr, 1024, 1 << 30};
  HANDLE blocked = CreateThread(nullptr, 0, Produce, &longArgs, CREATE_SUSPENDED, nullptr);
  CCdxAsyncIO full(consumer, blocked, 4096, 1024);
  longArgs.ring = &full;
  ASSERT_TRUE(full.Open());
  ResumeThread(blocked);
  ASSERT_NE(full.ReadBufferGet(1024), nullptr);  // the producer is running
  full.Abort();
  EXPECT_EQ(WaitForSingleObject(blocked, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(blocked, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(blocked);
  CloseHandle(consumer);
}

// Rings barely larger than the two sides' requests together, or as small as
// one request taken whole, single-byte blocks, and sides that ask for sizes
// that do not divide each other: every byte arrives in order and neither
// side waits for ever (a stall would show as the abort after the bound
// below).
TEST(AsyncIO, TightRingsHandOverEveryByteWithoutStalling) {
  const struct {
    DWORD ring, request, produce, consume;
  } cases[] = {
      {2000, 1300, 700, 1300},   {4096, 1024, 1, 1024}, {2048, 2048, 2048, 2048},
      {10000, 3000, 2048, 2999}, {6144, 2048, 2048, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ring " << c.ring << ", request " << c.request << ", blocks of " << c.produce
                                    << " taken by " << c.consume);
    HANDLE consumer = win32::DuplicateCurrentThread();
    ProducerArgs args{nullptr, c.produce, c.produce * (300000 / c.produce)};
    HANDLE producer = CreateThread(nullptr, 0, Produce, &args, CREATE_SUSPENDED, nullptr);
    CCdxAsyncIO ring(consumer, producer, c.ring, c.request);
    args.ring = &ring;
    ASSERT_TRUE(ring.Open());
    ResumeThread(producer);
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 6000 && !finished.load(); ++i) Sleep(10);
      if (!finished.load()) ring.Abort();
    });
    DWORD got = 0;
    bool same = true;
    while (got < args.total) {
      const DWORD n = std::min<DWORD>(c.consume, args.total - got);
      BYTE* r = ring.ReadBufferGet(n);
      if (r == nullptr) break;
      for (DWORD i = 0; i < n; ++i) same = same && r[i] == static_cast<BYTE>((got + i) * 7 + 3);
      ring.ReadBufferRelease();
      got += n;
    }
    finished.store(true);
    watchdog.join();
    EXPECT_EQ(got, args.total);
    EXPECT_TRUE(same);
    WaitForSingleObject(producer, INFINITE);
    CloseHandle(producer);
    CloseHandle(consumer);
  }
}

TEST(BlockWriter, XaSectorsCarrySubheadersAndEndBits) {
  HANDLE self = win32::DuplicateCurrentThread();
  CCdxAsyncIO ring(self, self, 2352 * 8, 2352);
  ASSERT_TRUE(ring.Open());
  CCdpWriter writer(&ring, 1, 2352, 24);
  // A Form 2 item of 2 sectors: 2,324 user bytes each, EOF on the last.
  SCdpItemFormat form2{{1, 2, 0x20, 0}, 0};
  ASSERT_TRUE(writer.BeginItem(&form2, false, 2, 0x80));
  EXPECT_EQ(writer.UserSize(), 2324u);
  std::vector<BYTE> data(4648, 0xAB);
  ASSERT_TRUE(writer.WriteBytes(data.data(), static_cast<DWORD>(data.size())));
  // Then a plain structure sector with the defaults.
  ASSERT_TRUE(writer.BeginItem(nullptr, false, 1, 0x81));
  ASSERT_TRUE(writer.WriteZeros(2048));
  BYTE* s = ring.ReadBufferGet(2352);
  ASSERT_NE(s, nullptr);
  const BYTE first[8] = {1, 2, 0x20, 0, 1, 2, 0x20, 0};
  EXPECT_EQ(std::memcmp(s + 16, first, 8), 0);
  EXPECT_EQ(s[24], 0xAB);
  EXPECT_EQ(s[24 + 2323], 0xAB);
  EXPECT_EQ(s[2351], 0);  // behind the user data
  ring.ReadBufferRelease();
  s = ring.ReadBufferGet(2352);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[18], 0xA0);
  EXPECT_EQ(s[22], 0xA0);
  ring.ReadBufferRelease();
  s = ring.ReadBufferGet(2352);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[16], 0);
  EXPECT_EQ(s[18], 0x89);  // data, EOR, EOF
  ring.ReadBufferRelease();
  CloseHandle(self);
}

TEST(BlockWriter, PlainStreamGetsNoSubheaderEvenWithAnOffset) {
  HANDLE self = win32::DuplicateCurrentThread();
  CCdxAsyncIO ring(self, self, 2352 * 4, 2352);
  ASSERT_TRUE(ring.Open());
  CCdpWriter writer(&ring, 0, 2352, 24);
  ASSERT_TRUE(writer.BeginItem(nullptr, false, 1, 0x81));
  std::vector<BYTE> data(2048, 0x5A);
  ASSERT_TRUE(writer.WriteBytes(data.data(), 2048));
  BYTE* s = ring.ReadBufferGet(2352);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(s[i], 0) << i;
  EXPECT_EQ(s[24], 0x5A);
  ring.ReadBufferRelease();
  CloseHandle(self);
}

TEST(BlockWriter, CddaDataFillsWholeBlocksOnAnXaImage) {
  HANDLE self = win32::DuplicateCurrentThread();
  CCdxAsyncIO ring(self, self, 2352 * 4, 2352);
  ASSERT_TRUE(ring.Open());
  CCdpWriter writer(&ring, 1, 2352, 24);
  SCdpItemFormat audio{{0, 0, 0x08, 0}, kNodeCdda};
  ASSERT_TRUE(writer.BeginItem(&audio, false, 1, 0x80));
  std::vector<BYTE> samples(2352);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<BYTE>(i * 13 + 1);
  ASSERT_TRUE(writer.WriteBytes(samples.data(), 2352));
  BYTE* s = ring.ReadBufferGet(2352);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::memcmp(s, samples.data(), 2352), 0);
  ring.ReadBufferRelease();
  CloseHandle(self);
}
