/*
 * Measures how fast mounted drives can be read, by writing a temporary file on them and timing its
 * blocks as they are read back. The drive list is built once, with the dialog, and the drive rows
 * carry their index into it as item data. A start click collects the selected rows and tests them
 * in turn on the calling thread. The measuring function knows nothing of the dialog: it reports
 * through a callback that pumps messages, shows rates and progress, and returns false to stop. A
 * second click arrives through that pumping and only sets a flag.
 */
#include "shell/explorer_speed.h"

#include <fcntl.h>
#include <mntent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "ui/placement.h"
#include "ui/eventloop.h"
#include "shell/mivo_app.h"
#include "win32/files.h"
#include "win32/threads.h"
#include "ui/rcscript.h"

namespace {

CString Msg(UINT id) { return CString(qelui::RcString(id).c_str()); }

// The mount point that holds `path` (the longest mount prefix).
std::string MountOf(const std::string& path, const std::vector<std::pair<std::string, std::string>>& mounts) {
  std::string best;
  for (const auto& m : mounts) {
    const std::string& dir = m.first;
    // The slash after the prefix is required, so /home holds /home/x but not /homework.
    bool inside = path == dir || dir == "/" ||
                  (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
    if (inside && dir.size() > best.size()) best = dir;
  }
  // Empty when no mount fits; ListDrives skips an empty folder.
  return best;
}

// The result serves as the row's image index, 0 being the root's: 1 fixed, 2 removable, 3 network,
// 4 memory, 5 anything else.
int TypeOf(const std::string& fsType, const std::string& device) {
  if (fsType == "tmpfs" || fsType == "ramfs") return 4;
  if (fsType == "nfs" || fsType == "nfs4" || fsType == "cifs" || fsType == "smb3" || fsType.rfind("fuse.sshfs", 0) == 0)
    return 3;
  if (device.rfind("/dev/", 0) == 0) {
    // Removable block devices say so in sysfs.
    std::string name = std::filesystem::path(device).filename().string();
    std::string base = name;
    while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
    // A partition such as sdb1 has no removable file of its own, so the lookup goes on to the name
    // without its trailing digits, sdb. If neither file opens, the device counts as fixed.
    for (const std::string& n : {name, base}) {
      FILE* f = std::fopen(("/sys/class/block/" + n + "/removable").c_str(), "r");
      if (!f) continue;
      int c = std::fgetc(f);
      std::fclose(f);
      return c == '1' ? 2 : 1;
    }
    return 1;
  }
  return 5;
}

}  // namespace

std::vector<ExpDrive> CExpTestSpeed::ListDrives() {
  std::vector<std::pair<std::string, std::string>> mounts;  // folder, type
  // Runs parallel to mounts: entry k of both comes from the same mount line.
  std::vector<std::string> devices;
  if (FILE* f = setmntent("/proc/self/mounts", "r")) {
    while (mntent* e = getmntent(f)) {
      mounts.emplace_back(e->mnt_dir, e->mnt_type);
      devices.emplace_back(e->mnt_fsname);
    }
    endmntent(f);
  }
  std::vector<ExpDrive> drives;
  std::set<std::string> seen;
  auto add = [&](const std::string& dir) {
    if (dir.empty() || seen.count(dir) || drives.size() >= 26) return;
    // Marked before the checks, so a folder that was refused is not probed again.
    seen.insert(dir);
    if (access(dir.c_str(), W_OK) != 0) return;
    struct statvfs vs {};
    if (statvfs(dir.c_str(), &vs) != 0 || (vs.f_flag & ST_RDONLY)) return;
    size_t k = 0;
    while (k < mounts.size() && mounts[k].first != dir) ++k;
    ExpDrive d;
    d.folder = dir;
    d.type = k < mounts.size() ? TypeOf(mounts[k].second, devices[k]) : 5;
    drives.push_back(d);
  };
  for (size_t k = 0; k < mounts.size(); ++k)
    if (devices[k].rfind("/dev/", 0) == 0 && devices[k].rfind("/dev/loop", 0) != 0) add(mounts[k].first);
  // These two add mounts that the /dev/ pass leaves out, such as a tmpfs on /tmp.
  if (const char* home = getenv("HOME")) add(MountOf(home, mounts));
  const char* tmp = getenv("TMPDIR");
  add(MountOf(tmp && *tmp ? tmp : "/tmp", mounts));
  // Sorted before any row exists, because the rows store positions in this vector.
  std::sort(drives.begin(), drives.end(), [](const ExpDrive& a, const ExpDrive& b) { return a.folder < b.folder; });
  return drives;
}

CExpTestSpeed::CExpTestSpeed(CWnd* parent) : CDialog(kTemplate, parent), m_drives(ListDrives()) {}

CExpTestSpeed::~CExpTestSpeed() { m_bitmap.DeleteObject(); }

BOOL CExpTestSpeed::OnInitDialog() {
  CDialog::OnInitDialog();
  m_progress.SubclassDlgItem(kProgress, this);
  m_list.SubclassDlgItem(kList, this);
  SetDlgItemText(kPercent, "");
  m_progress.SetRange(0, 100);
  m_progress.SetPos(0);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | 0x20000000);
  RECT rc{};
  m_list.GetClientRect(&rc);
  const int scroll = GetSystemMetrics(SM_CXVSCROLL);
  // Room for a vertical scroll bar is taken off first, so the three columns still fit once it
  // appears.
  const int w = (rc.right - rc.left - scroll) / 3;
  m_list.InsertColumn(0, Msg(439), LVCFMT_LEFT, w);
  m_list.InsertColumn(1, Msg(440), LVCFMT_LEFT, w);
  m_list.InsertColumn(2, Msg(442), LVCFMT_LEFT, w);
  if (m_bitmap.LoadBitmap(kBitmap) && m_images.Create(16, 15, ILC_MASK | ILC_COLOR32, 4, 0)) {
    m_images.Add(&m_bitmap, static_cast<COLORREF>(0xFF00FF));
    m_list.SetImageList(&m_images, LVSIL_SMALL);
  }
  HTREEITEM root = m_list.InsertItem(Msg(446), 0, 0);
  // -1 marks the root, which stands for all drives when selected.
  m_list.SetItemData(root, static_cast<DWORD_PTR>(-1));
  for (size_t i = 0; i < m_drives.size() && i < 26; ++i) {
    HTREEITEM row = m_list.InsertItem(m_drives[i].folder.c_str(), m_drives[i].type, m_drives[i].type, root);
    m_list.SetItemData(row, i);
  }
  m_list.SelectItem(root);
  m_list.EnsureVisible(root);
  m_list.Expand(root, TVE_EXPAND);
  return TRUE;
}

BOOL CExpTestSpeed::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kStartStop) {
    OnStartStop();
    return TRUE;
  }
  // No closing while a run is in progress.
  if (m_running && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) return TRUE;
  return CDialog::OnCommand(wp, lp);
}

void CExpTestSpeed::ShowProgress(DWORD value) {
  value = std::min<DWORD>(value, 100);
  CString text;
  if (value != 0) text.Format(Msg(404), static_cast<unsigned long>(value));
  SetDlgItemText(kPercent, text);
  if (m_progress.m_hWnd) m_progress.SetPos(static_cast<int>(value));
}

// Runs between blocks of a test, so that the window repaints and the stop click gets through.
void CExpTestSpeed::Pump() {
  if (CMivoApp* app = MivoApp()) app->PumpPendingMessages(FALSE);
  else qelui::PumpWaiting();
}

void CExpTestSpeed::SetRates(HTREEITEM row, LPCTSTR slowest, LPCTSTR average) {
  m_list.SetItemText(row, slowest, 1);
  m_list.SetItemText(row, average, 2);
  m_list.UpdateWindow();
}

void CExpTestSpeed::OnStartStop() {
  CWnd* button = GetDlgItem(kStartStop);
  // Reached from inside the running test, through Pump. The outer call is still on the stack and
  // does the cleaning up, so this one must not touch m_running.
  if (m_running) {
    if (button) button->EnableWindow(FALSE);
    m_stop = TRUE;
    return;
  }
  CString kept;
  if (button) button->GetWindowText(kept);
  if (kept.GetLength() > 64) kept = kept.Left(64);
  if (button) button->SetWindowText(Msg(444));
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  m_running = TRUE;
  std::vector<HTREEITEM> rows;
  for (int k = 0;; ++k) {
    HTREEITEM item = m_list.GetItemFromIndex(k);
    if (!item) break;
    if (!(m_list.GetItemState(item, TVIS_SELECTED) & TVIS_SELECTED)) continue;
    if (static_cast<LONG>(m_list.GetItemData(item)) == -1) {
      // A selected root replaces whatever was collected by all of its children.
      rows.clear();
      for (HTREEITEM c = m_list.GetChildItem(item); c; c = m_list.GetNextSiblingItem(c)) rows.push_back(c);
      break;
    }
    rows.push_back(item);
  }
  const int n = static_cast<int>(rows.size());
  // m_stop stays set until the loop is over, so after a stop the remaining rows also end at their
  // first tick.
  for (int i = 0; i < n; ++i) TestDrive(rows[static_cast<size_t>(i)], i, n);
  if (!m_stop) {
    ShowProgress(100);
    Sleep(100);
  }
  ShowProgress(0);
  m_running = FALSE;
  m_stop = FALSE;
  if (button) {
    button->SetWindowText(kept);
    button->EnableWindow(TRUE);
  }
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(TRUE);
}

ExpSpeedEnd ExpMeasureThroughput(const std::string& folder, const ExpSpeedTick& tick, ExpSpeedRates& rates) {
  constexpr DWORD kBlock = CExpTestSpeed::kBlock, kBlocks = CExpTestSpeed::kBlocks;
  rates = ExpSpeedRates{};
  char path[4096] = {};
  std::string dir = folder;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // With 0 as the number the call creates the file, which is why the opens below do without
  // O_CREAT.
  if (GetTempFileName(dir.c_str(), "~SV", 0, path) == 0) return ExpSpeedEnd::Failed;
  ExpSpeedEnd end = ExpSpeedEnd::Failed;
  void* block = nullptr;
  int fd = -1;
  if (posix_memalign(&block, 4096, kBlock) == 0) {
    std::memset(block, 0x69, kBlock);
    // Past the file cache: O_DIRECT with an aligned block; where the file
    // system refuses it (tmpfs) the data is written through and its cached
    // pages dropped before reading.
    bool direct = true;
    fd = open(path, O_WRONLY | O_TRUNC | O_DIRECT);
    if (fd < 0 && errno == EINVAL) {
      direct = false;
      fd = open(path, O_WRONLY | O_TRUNC);
    }
    bool ok = fd >= 0;
    bool stopped = false;
    DWORD counter = 0;
    for (DWORD k = 0; ok && k < kBlocks; ++k) {
      if (write(fd, block, kBlock) != static_cast<ssize_t>(kBlock)) ok = false;
      if (counter + 100 <= 64000) counter += 100;
      if (ok && k > 0 && k % 8 == 0 && tick && !tick(counter, false, rates)) ok = false, stopped = true;
    }
    // Dirty pages cannot be dropped from the cache, so the data must reach the drive before the
    // reading pass.
    if (ok && fdatasync(fd) != 0) ok = false;
    if (fd >= 0 && close(fd) != 0) ok = false;
    fd = -1;
    if (ok) {
      fd = open(path, O_RDONLY | (direct ? O_DIRECT : 0));
      if (fd < 0) ok = false;
      else if (!direct) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      if (fd >= 0) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    LARGE_INTEGER freq{};
    QueryPerformanceFrequency(&freq);
    const ULONGLONG f = static_cast<ULONGLONG>(freq.QuadPart);
    ULONGLONG total = 0;
    DWORD slowest = 0;
    counter = 0;
    for (DWORD k = 0; ok && k < kBlocks; ++k) {
      LARGE_INTEGER t0{}, t1{};
      QueryPerformanceCounter(&t0);
      if (read(fd, block, kBlock) != static_cast<ssize_t>(kBlock)) {
        ok = false;
        break;
      }
      if (counter + 100 <= 64000) counter += 100;
      // Block 0 is read but not timed, so k is also the number of blocks read since timing began.
      if (k == 0) continue;
      QueryPerformanceCounter(&t1);
      // The low 32 bits of the counter time one block.
      const DWORD time = static_cast<DWORD>(t1.QuadPart) - static_cast<DWORD>(t0.QuadPart);
      if (time == 0) continue;
      total += time;
      slowest = std::max(slowest, time);
      // Multiplied before dividing to keep precision. With f = 10000000 and slowest = 10000 ticks,
      // a block took 1 ms, which gives 1000 * kBlock / 1024 KB/s.
      rates.slowest = f * kBlock / slowest / 1024;
      rates.average = static_cast<ULONGLONG>(k) * f * kBlock / total / 1024;
      rates.timed = true;
      if (k % 8 != 0) continue;
      if (tick && !tick(counter, true, rates)) {
        ok = false;
        stopped = true;
      }
    }
    end = ok ? ExpSpeedEnd::Done : (stopped ? ExpSpeedEnd::Stopped : ExpSpeedEnd::Failed);
  }
  free(block);
  if (fd >= 0) close(fd);
  unlink(path);
  return end;
}

void CExpTestSpeed::TestDrive(HTREEITEM row, int i, int n) {
  const DWORD drive = static_cast<DWORD>(m_list.GetItemData(row));
  // Also turns away the root, whose -1 becomes the largest DWORD.
  if (drive > 25 || drive >= m_drives.size()) return;
  SetRates(row, "...", "...");
  // Each drive takes two equal parts of the bar, one for writing and one for reading.
  const DWORD share = static_cast<DWORD>(2 * n);
  auto rate = [](unsigned long long kb) {
    CString s;
    s.Format(Msg(445), kb, kb / 150);
    return s;
  };
  ExpSpeedRates rates;
  const ExpSpeedEnd end = ExpMeasureThroughput(
      m_drives[drive].folder,
      [&](unsigned long counter, bool reading, const ExpSpeedRates& r) {
        Pump();
        // Checked after pumping, since that is where the stop click sets it.
        if (m_stop) return false;
        // Rates are shown at the reading's updates only, once a block took
        // measurable time.
        if (reading && r.timed) SetRates(row, rate(r.slowest), rate(r.average));
        // With n = 2, i = 1, reading and counter 32000: 50 / 4 = 12, plus 25 * 3 = 75, shows 87.
        // Rounding can leave the last tick below 100, which OnStartStop makes up.
        ShowProgress(counter / 640 / share + (100 / share) * static_cast<DWORD>(2 * i + (reading ? 1 : 0)));
        return true;
      },
      rates);
  if (end == ExpSpeedEnd::Done) return;
  // A stop blanks the row, while a failure puts message 411 in both columns.
  if (m_stop) SetRates(row, "", "");
  else SetRates(row, Msg(411), Msg(411));
}
