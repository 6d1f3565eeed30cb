// Harness: the bytes of a queue file (jobs.xml) read as the server reads it
// at start. The jobs it gives are written as the server writes them and read
// again: the file must come back whole with every text as it was, and a
// second rewrite must give every field of the first rewrite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "queue_file.h"

namespace {

[[noreturn]] void Differs(size_t index, const char* field) {
  std::fprintf(stderr, "jobs.xml: job %zu: %s differs after a rewrite\n", index, field);
  std::abort();
}

// The jobs written by the server and read back.
QueueFileJobs Rewritten(const QueueFileJobs& read) {
  std::vector<const QueuedJob*> jobs;
  for (const auto& job : read.jobs) jobs.push_back(job.get());
  QueueFileJobs again = ReadQueueFileBytes(QueueFileBytes(jobs), 2);
  if (!again.whole) {
    std::fprintf(stderr, "jobs.xml: the rewritten file is damaged: %s\n", again.problem.c_str());
    std::abort();
  }
  if (again.jobs.size() != read.jobs.size()) Differs(again.jobs.size(), "the count of jobs");
  return again;
}

void SameTexts(const QueueFileJobs& x, const QueueFileJobs& y) {
  for (size_t i = 0; i < x.jobs.size(); ++i) {
    if (std::strcmp(x.jobs[i]->user, y.jobs[i]->user) != 0) Differs(i, "user");
    if (std::strcmp(x.jobs[i]->address, y.jobs[i]->address) != 0) Differs(i, "ip");
    if (std::strcmp(x.jobs[i]->name, y.jobs[i]->name) != 0) Differs(i, "label");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QueueFileJobs first = ReadQueueFileBytes(std::string(reinterpret_cast<const char*>(data), size), 2);
  QueueFileJobs second = Rewritten(first);
  SameTexts(first, second);
  // Fields the file lacked or held out of range take the reader's values at
  // the first rewrite; from then on the file keeps every field.
  QueueFileJobs third = Rewritten(second);
  SameTexts(second, third);
  for (size_t i = 0; i < third.jobs.size(); ++i) {
    const QueuedJob& a = *second.jobs[i];
    const QueuedJob& b = *third.jobs[i];
    if (a.number != b.number) Differs(i, "id");
    if (a.priority != b.priority) Differs(i, "priority");
    if (a.date != b.date) Differs(i, "date");
    if (a.mediumKind != b.mediumKind) Differs(i, "support");
    if (a.discType != b.discType) Differs(i, "type");
    if (a.copies != b.copies) Differs(i, "copies");
    if (a.flag != b.flag) Differs(i, "flag");
    if (a.flag2 != b.flag2) Differs(i, "flag2");
    if (a.unit != b.unit) Differs(i, "unit");
    if (a.copiesMade != b.copiesMade) Differs(i, "alreadycopied");
    if (a.speed != b.speed) Differs(i, "speed");
    if (a.size != b.size) Differs(i, "size");
    if (a.labelSize != b.labelSize) Differs(i, "sizepic");
  }
  return 0;
}
