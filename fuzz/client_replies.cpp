// Harness: the client library's side of the job dialogue: a request of the
// kind the first byte picks (the lists, the setup block read and written,
// the user, job and writer commands, a job sent as an image, as a CUE set
// and as a stream) runs against a peer on loopback whose answers (the
// server's prompts, result codes, numbers and list records, gathered in
// whatever pieces they arrive) are the input after the second byte; the
// second byte sizes the caller's data area. With the first byte 255 the
// rest is a CUE sheet that the upload's scan reads for its BINARY and
// CD-TEXT files.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "block.h"
#include "broker.h"
#include "dialogue.h"
#include "fuzz_support.h"

namespace {

using namespace netclient;

struct Request {
  int32_t type;
  int32_t flag;
  int32_t imageKind;
  bool cue;
};

constexpr Request kRequests[] = {
    {kReqEnumJobs, 0, 0, false},     {kReqEnumWriters, 0, 0, false},    {kReqEnumUsersHosts, 0, 0, false},
    {kReqEnumLogs, 0, 0, false},     {kReqServerSetup, 0, 0, false},    {kReqServerSetup, 1, 0, false},
    {kReqGetUsermode, 0, 0, false},  {kReqDeleteJob, 1, 0, false},      {kReqPriorityJob, 0, 0, false},
    {kReqEnableWriter, 1, 0, false}, {kReqUserManagement, 0, 0, false}, {kReqGetLastError, 0, 0, false},
    {kReqSendJob, 0, 0, false},      {kReqSendJob, 0, 1, true},         {kReqSendStreamJob, 0, 0, false},
};

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string& work = qelfuzz::WorkFolder();
    setenv("QEL_OBJECT_NAMESPACE", ("qelfuzz" + std::to_string(getpid()) + "-").c_str(), 1);
    std::ofstream(work + "/image.iso", std::ios::binary) << std::string(4096, 'i');
    std::ofstream(work + "/label.bmp", std::ios::binary) << std::string(600, 'l');
    std::ofstream(work + "/disc.bin", std::ios::binary) << std::string(2352 * 2, 'b');
    std::ofstream(work + "/disc.cdt", std::ios::binary) << std::string(18 * 4, 't');
    std::ofstream(work + "/disc.cue") << "CDTEXTFILE \"disc.cdt\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                      << "    INDEX 01 00:00:00\n";
    return work;
  }();
  return folder;
}

void ScanSheet(const uint8_t* data, size_t size) {
  const std::string sheet = qelfuzz::WriteInput("scan.cue", data, size);
  CueSet set;
  if (CueSheetScan(sheet, &set) && (set.binary.empty() || set.binarySize == 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelfuzz::LoopbackPeer& peer = qelfuzz::Peer();
  static const std::unique_ptr<uint8_t[]> block(new uint8_t[blk::kBlockSize]);
  const std::string& folder = Folder();
  if (size < 2) return 0;
  if (data[0] == 255) {
    ScanSheet(data + 1, size - 1);
    return 0;
  }
  const Request& r = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
  uint8_t* b = block.get();
  std::memset(b, 0, blk::kData);
  PutI32(b, blk::kType, r.type);
  PutText(b, blk::kHost, blk::kHostWidth, "127.0.0.1");
  PutU16(b, blk::kPort, peer.port());
  PutText(b, blk::kUser, blk::kUserWidth, "operator");
  PutText(b, blk::kPassword, blk::kUserWidth, "secret");
  PutText(b, blk::kJobName, blk::kJobNameWidth, "Job");
  PutText(b, blk::kImagePath, blk::kPathWidth, (folder + (r.cue ? "/disc.cue" : "/image.iso")).c_str());
  PutText(b, blk::kLabelPath, blk::kPathWidth, (folder + "/label.bmp").c_str());
  PutI32(b, blk::kImageKind, r.imageKind);
  PutI32(b, blk::kFlag, r.flag);
  PutI32(b, blk::kJobNumber, 7);
  PutI32(b, blk::kCopies, 1);
  PutI32(b, blk::kDataLength, static_cast<int32_t>(std::min<size_t>(size_t{data[1]} * 4096, blk::kDataSize)));
  const uint8_t* answers = data + 2;
  const size_t answerBytes = size - 2;
  peer.Serve(
      [&](int fd) {
        qelfuzz::LoopbackPeer::Take(fd, 13);  // the greeting
        qelfuzz::LoopbackPeer::Give(fd, answers, answerBytes);
      },
      [&] {
        int stream = -1;
        NetRequestDispatch(b, &stream, nullptr);
        if (stream >= 0) close(stream);
      });
  return 0;
}
