#include "core/invalid_arg.h"

#include "mfc/throw.h"

void CdxRaiseInvalidArgument() { AfxThrowInvalidArgException(); }
