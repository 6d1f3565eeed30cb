// An execute request run on the caller's own thread, for a caller that
// waits for every request it sends anyway (a write queue's unit thread):
// no transport thread is woken and none wakes the caller again.
#pragma once

#include "aspi/aspi.h"

// Runs the execute request `srb` on the calling thread and answers its final
// status (SS_ABORTED when another thread aborted it meanwhile). Data out is
// sent from SRB_BufPointer itself: that memory must stay in place and
// unchanged until the call returns, also when the request is aborted.
// Its event, when it names one, is signalled as for a sent request.
QEL_EXPORT BYTE TransportRunHere(SRB_ExecSCSICmd* srb);
