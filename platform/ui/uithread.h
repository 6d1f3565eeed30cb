// The one way onto the UI thread: the thread that runs the Qt application
// and owns the windows. Job threads, the device layer's callbacks and any
// other worker hand it work here instead of keeping windows of their own
// for the purpose.
//
// Both calls go through the UI thread's window queue (a hidden window of
// the layer made by EnsureApp), so the work runs wherever that queue is
// drained: the Qt event loop, a modal loop, GetMessage, or a SendMessage
// that the UI thread itself is waiting in. Posted work runs in the order it
// was posted; work that a thread waits for goes ahead of posted work, as a
// sent message goes ahead of posted ones.
#pragma once

#include <functional>

namespace qelui {

// Runs `work` on the UI thread and returns when it has run (as SendMessage
// does). On the UI thread itself it runs at once, in place. From another
// thread the caller blocks until the UI thread has run it, so `work` may
// use the caller's locals by reference; the caller must not hold a lock
// the UI thread may wait for. Returns false, without running it, when
// there is no UI thread yet (EnsureApp has not been called) or it has
// ended.
bool RunOnUiThread(const std::function<void()>& work);

// Queues `work` to run on the UI thread later and returns at once (as
// PostMessage does), on any thread, the UI thread included (then it runs
// after the message being handled). `work` is copied: it must not refer to
// the caller's locals. Returns false, dropping it, when there is no UI
// thread or its queue is full.
bool PostToUiThread(std::function<void()> work);

}  // namespace qelui
