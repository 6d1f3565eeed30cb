// Raw sector coding per core: Mode 1 and Mode 2 Form 1 sectors built from
// their user data (EDC, P and Q parity, scrambling), 96-byte sub-channel
// generation, and sector correction, each beside a plain memcpy of the same
// number of bytes in the same run (the memory-bandwidth limit); the rates
// and their ratios to memcpy's are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/raw_coder.h"

namespace {

constexpr DWORD kBlocks = 64;  // 150 KB of raw sectors: stays in cache like a drive buffer

std::vector<BYTE> RawBuffer(int mode) {
  std::vector<BYTE> buf(size_t(kBlocks) * 2352);
  std::mt19937 rng(1);
  for (auto& b : buf) b = BYTE(rng());
  for (DWORD i = 0; i < kBlocks; ++i) {
    BYTE* s = &buf[size_t(i) * 2352];
    if (mode == 2) s[18] = s[22] = 0x08;  // Form 1
  }
  return buf;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<BYTE> a = RawBuffer(1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_Memcpy);

void EncodeBench(benchmark::State& state, int mode) {
  std::vector<BYTE> buf = RawBuffer(mode);
  CCdxRawCoder coder;
  for (auto _ : state) {
    coder.BuildRawBlocks(buf.data(), mode, CDX_BLOCK_2352, 150, kBlocks, FALSE);
    coder.ScrambleBlocks(buf.data(), CDX_BLOCK_2352, kBlocks);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
void BM_EncodeMode1(benchmark::State& state) { EncodeBench(state, 1); }
void BM_EncodeMode2Form1(benchmark::State& state) { EncodeBench(state, 2); }
BENCHMARK(BM_EncodeMode1);
BENCHMARK(BM_EncodeMode2Form1);

void BM_EdcOnly(benchmark::State& state) {
  std::vector<BYTE> buf = RawBuffer(1);
  for (DWORD i = 0; i < kBlocks; ++i) buf[size_t(i) * 2352 + 15] = 1;
  for (auto _ : state) {
    for (DWORD i = 0; i < kBlocks; ++i) CdxCDBlockEDC32(&buf[size_t(i) * 2352]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_EdcOnly);

void BM_EccOnly(benchmark::State& state) {
  std::vector<BYTE> buf = RawBuffer(1);
  for (DWORD i = 0; i < kBlocks; ++i) buf[size_t(i) * 2352 + 15] = 1;
  for (auto _ : state) {
    for (DWORD i = 0; i < kBlocks; ++i) CdxCDBlockECC(&buf[size_t(i) * 2352]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_EccOnly);

void BM_ScrambleOnly(benchmark::State& state) {
  std::vector<BYTE> buf = RawBuffer(1);
  CCdxRawCoder coder;
  for (auto _ : state) {
    coder.ScrambleBlocks(buf.data(), CDX_BLOCK_2352, kBlocks);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_ScrambleOnly);

void BM_CheckMode1(benchmark::State& state) {
  std::vector<BYTE> buf = RawBuffer(1);
  CCdxRawCoder coder;
  coder.BuildRawBlocks(buf.data(), 1, CDX_BLOCK_2352, 150, kBlocks, FALSE);
  for (auto _ : state) benchmark::DoNotOptimize(coder.CheckBlocks(buf.data(), 1, CDX_BLOCK_2352, kBlocks, 150));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_CheckMode1);

// 96-byte P-W sub-channel of the program area, written behind 2,352 bytes;
// bytes counted as the 2,448-byte blocks the writer sends.
void BM_SubChannel96(benchmark::State& state) {
  SCdxLeadInSession s;
  s.address = 0;
  SCdxLeadInTrack t;
  t.indexLengths = {150, 300000};
  s.tracks = {t};
  s.leadOut = 300150;
  std::vector<BYTE> buf(size_t(kBlocks) * 2448, 0);
  CCdxRawCoder coder;
  LONG address = 0;
  coder.BuildLeadIn(s, CDX_BLOCK_2448, 0);
  for (auto _ : state) {
    if (address + LONG(kBlocks) > 300000) {
      state.PauseTiming();
      coder.BuildLeadIn(s, CDX_BLOCK_2448, 0);
      address = 0;
      state.ResumeTiming();
    }
    coder.GenerateSubChannel(buf.data(), kBlocks, address, FALSE);
    address += LONG(kBlocks);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_SubChannel96);

void BM_MemcpySubChannelBlocks(benchmark::State& state) {
  std::vector<BYTE> a(size_t(kBlocks) * 2448, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_MemcpySubChannelBlocks);

// Keeps each benchmark's rate, so that the ratios to its memcpy can be
// printed after the table.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Sub-channel generation is measured in 2,448-byte blocks, beside the
  // memcpy of such blocks; the others in 2,352-byte sectors.
  const double memcpy = reporter.rates["BM_Memcpy"], subMemcpy = reporter.rates["BM_MemcpySubChannelBlocks"];
  std::printf("\n%-24s %12s %12s %8s\n", "coding", "MB/s", "memcpy MB/s", "ratio");
  bool measured = false;
  for (const auto& [name, rate] : reporter.rates) {
    if (name.rfind("BM_Memcpy", 0) == 0) continue;
    const double peer = name == "BM_SubChannel96" ? subMemcpy : memcpy;
    if (peer <= 0 || rate <= 0) continue;
    measured = true;
    std::printf("%-24s %12.0f %12.0f %8.3f\n", name.c_str(), rate / 1e6, peer / 1e6, rate / peer);
  }
  return measured ? 0 : 1;
}
