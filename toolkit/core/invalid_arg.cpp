#include "core/invalid_arg.h"

#include <stdexcept>

// Raised as a standard invalid_argument until the framework layer provides
// its invalid-argument exception; callers only rely on an exception leaving.
void CdxRaiseInvalidArgument() { throw std::invalid_argument("invalid argument"); }
