/*
 * Applies start, end and index edits to a signed working copy of a track. Each edit adjusts the
 * copy, has Valid check it and only then calls Store, so a refused edit leaves the track
 * untouched. EditTrackTiming moves the boundaries, while EndIndexEdit redistributes blocks between
 * the indexes or changes the pause.
 */
#include "compilation/track_timing.h"

#include <vector>

namespace compilation {

namespace {

using Len = long long;

// The track's values as signed numbers, written back only when every length
// stays positive.
struct Timing {
  Len start, length, extent, pause;
  std::vector<Len> indexes;

  // The start is stored unsigned but can be negative; going through LONG turns 0xFFFFFFF6 into
  // -10.
  explicit Timing(const CCdxTrack& t)
      : start(static_cast<LONG>(t.m_start)), length(t.m_size), extent(t.m_length), pause(t.m_preGap) {
    for (DWORD i = 0; i < t.IndexTot(); ++i) indexes.push_back(t.m_indexes[i]);
  }
  bool Valid() const {
    if (length <= 0 || pause < 0) return false;
    for (Len v : indexes)
      if (v < 0) return false;
    return true;
  }
  void Store(CCdxTrack& t) const {
    t.m_start = static_cast<DWORD>(static_cast<LONG>(start));
    t.m_size = static_cast<DWORD>(length);
    t.m_preGap = static_cast<DWORD>(pause);
    t.m_indexes.SetSize(static_cast<INT_PTR>(indexes.size()));
    for (size_t i = 0; i < indexes.size(); ++i) t.m_indexes[static_cast<INT_PTR>(i)] = static_cast<DWORD>(indexes[i]);
  }
};

}  // namespace

TimingEdit EditTrackTiming(CCdxTrack& track, int type, LONG a, DWORD free) {
  TimingEdit out;
  Timing t(track);
  const Len F = free;
  if (type == 2) {
    if (a >= t.length || a == t.start) return out;
    if (a < 0) {
      if (F < -static_cast<Len>(a)) {
        out.full = true;
        out.resetDisplay = true;
        return out;
      }
      // Only the distance from the old start is added: going from -20 to -50 adds 30 blocks.
      const Len grow = t.start - a;
      t.length += grow;
      if (!t.indexes.empty()) t.indexes.back() += grow;
      const Len p = (t.indexes.empty() ? 0 : t.indexes[0]) - t.pause;
      if (p != 0) t.pause = p + a == 0 ? t.pause - a : t.pause - (p + a);
      t.start = a;
    } else if (a < t.start) {
      if (t.start - a > F) return out;
      t.length += t.start - a;
      t.start = a;
    } else {
      // The end stays put: start 100 and length 500 moved to 150 leave length 450.
      t.length -= a - t.start;
      t.start = a;
    }
  } else if (type == 3) {
    const Len n = static_cast<Len>(a) - t.start;
    if (n > t.extent + t.pause) {
      out.resetDisplay = true;
      return out;
    }
    // Growth is capped by the free blocks: from 300 to 500 with 120 free gives 420 and sets full.
    if (n <= t.length || n - t.length <= F) {
      t.length = n;
    } else {
      t.length += F;
      out.full = true;
    }
  } else {
    return out;
  }
  if (!t.Valid()) {
    out.resetDisplay = true;
    out.full = false;
    return out;
  }
  t.Store(track);
  out.result = 1;
  return out;
}

bool EndIndexEdit(CCdxTrack& track, DWORD n, DWORD e, bool added, bool firstOfSession, DWORD free) {
  if (e == 0) return false;
  Timing t(track);
  const Len E = e;
  const size_t count = t.indexes.size();
  if (added) {
    if (n == 0 || n > count || E >= t.indexes[n - 1]) return false;
    // The new index is carved out of its predecessor: 500 with E 120 becomes 380 and 120.
    t.indexes[n - 1] -= E;
    t.indexes.push_back(E);
  } else if (n > 0) {
    if (n >= count) return false;
    Len before = 0, after = 0;
    for (size_t i = 0; i < n; ++i) before += t.indexes[i];
    for (size_t i = n + 1; i < count; ++i) after += t.indexes[i];
    const Len total = before + after + E;
    if (total < t.length) {
      if (count >= 99) return false;
      t.indexes[n] = E;
      // The remainder becomes a last index: 200, 500, 300 with index 1 set to 400 gives 200, 400,
      // 300, 100.
      t.indexes.push_back(t.length - total);
    } else if (total == t.length) {
      return false;
    } else {
      Len excess = total - t.length;
      // Later indexes pay from the back; one that would reach zero is removed.
      while (excess > 0 && t.indexes.size() > n + 1) {
        Len& last = t.indexes.back();
        if (last > excess) {
          last -= excess;
          excess = 0;
        } else {
          excess -= last;
          t.indexes.pop_back();
        }
      }
      if (excess > 0) return false;  // nothing after n could take it
      t.indexes[n] = E;
    }
  } else {
    if (count == 0) return false;
    const Len want = firstOfSession && E < 150 ? 150 : E;
    // This is the part of index 0 beyond the pause.
    const Len source = t.indexes[0] - t.pause;
    if (source < 0) return false;
    if (want <= source) {
      if (t.pause == 0) return false;
      t.indexes[0] = source;
      if (t.start < 0) {
        t.length = t.length - t.pause - t.start;
        t.start = 0;
      } else {
        t.length -= t.pause;
        t.start += t.pause;
      }
      t.pause = 0;
    } else {
      Len pause = want - source;
      // The pause can grow only by the free blocks: pause 150 with 40 free stops at 190.
      if (pause > t.pause + static_cast<Len>(free)) pause = t.pause + static_cast<Len>(free);
      const Len change = pause - t.pause;
      if (change == 0) return false;
      t.pause = pause;
      t.indexes[0] = source + pause;
      t.start -= change;
      t.length += change;
    }
  }
  if (!t.Valid()) return false;
  // Index 0 may be empty, later ones may not.
  for (size_t i = 1; i < t.indexes.size(); ++i)
    if (t.indexes[i] == 0) return false;
  t.Store(track);
  return true;
}

}  // namespace compilation
