// The shell keeps its secrets (the proxy password) through the platform's
// per-user data protection.
#pragma once

#include "win32/crypt.h"

using win32::ProtectForUser;
using win32::UnprotectForUser;
