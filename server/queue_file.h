// The queue file's contents without a transfer object: the jobs that the
// bytes of a jobs.xml give when the server reads it at start, and the bytes
// the server writes for a list of jobs. CTransfer reads and writes the file
// through the same code (jobs_xml.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobqueue.h"

struct QueueFileJobs {
  std::vector<std::unique_ptr<QueuedJob>> jobs;
  bool whole = true;    // false: the file would be kept aside and the loss logged
  std::string problem;  // why it is not whole
  std::string lost;     // what was lost
};

// The jobs of a queue file's bytes; `mainUnit` is the cache disk of a job
// whose unit is out of range.
QueueFileJobs ReadQueueFileBytes(const std::string& bytes, DWORD mainUnit);

// The whole file the server writes for these jobs, rows numbered from 1.
std::string QueueFileBytes(const std::vector<const QueuedJob*>& jobs);
