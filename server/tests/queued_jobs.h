// Jobs put into a server folder's queue for the process tests of the real
// program, and the small images they write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config.h"
#include "jobqueue.h"
#include "qeltest/peer_tool.h"

namespace program_test {

// Queues jobs of one copy each, numbered from 1, whose job file is a copy of
// `file` (an image, or a job file that names its data elsewhere), for discs
// of the medium kind (0 CD, 1 DVD).
inline void QueueJobs(const std::string& server, const std::string& file, int count, LONG mediumKind = 0) {
  CConfig config(server.c_str());
  CTransfer transfer(&config);
  for (int number = 1; number <= count; ++number) {
    auto* job = new QueuedJob;
    job->number = static_cast<DWORD>(number);
    job->copies = 1;
    job->unit = 2;
    job->mediumKind = mediumKind;
    job->discType = DiscCdRom;
    job->size = std::filesystem::file_size(file);
    std::snprintf(job->name, sizeof job->name, "job %d", number);
    std::strcpy(job->address, "127.0.0.1");
    std::filesystem::copy_file(file, transfer.JobFilePath(JobFile::Image, 2, job->priority, job->number));
    transfer.AppendJob(job, TRUE);
  }
}

// An ISO image "job.iso" in the folder, made by xorriso: one short file, and
// as many kilobytes of data beside it as asked.
inline std::string SmallIso(const std::string& root, size_t dataKilobytes = 0) {
  std::string tree = root + "/tree";
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/readme.txt") << "queued\n";
  if (dataKilobytes != 0) {
    std::ofstream data(tree + "/data.bin", std::ios::binary);
    std::string kilobyte(1024, '\0');
    for (size_t k = 0; k < dataKilobytes; ++k) {
      for (size_t i = 0; i < kilobyte.size(); ++i) kilobyte[i] = static_cast<char>((i * 31 + k) ^ (k >> 3));
      data.write(kilobyte.data(), static_cast<std::streamsize>(kilobyte.size()));
    }
  }
  std::string iso = root + "/job.iso";
  EXPECT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V QUEUED -o " + qeltest::ShellQuote(iso) + " " +
                             qeltest::ShellQuote(tree))
                .status,
            0);
  return iso;
}

}  // namespace program_test
