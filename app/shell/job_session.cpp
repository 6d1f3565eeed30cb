/*
 * Keeps one set of job factories for the process; installing a new set returns the old.
 */
#include "shell/job_session.h"

#include <utility>

namespace {
JobSessionFactory& Factory() {
  static JobSessionFactory factory;
  return factory;
}
}  // namespace

JobSessionFactory SetJobSessionFactory(JobSessionFactory factory) {
  return std::exchange(Factory(), std::move(factory));
}

const JobSessionFactory& GetJobSessionFactory() { return Factory(); }
