// Read and write speeds, speed lists, the MMC write-parameters page and the
// vendor recording modes a drive's vendor-feature word announces.
#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/generic_drive.h"
#include "win32/byte_order.h"
#include "win32/threads.h"

namespace {
// Chooses read and write speeds for a drive, builds its speed lists and sends mode pages, with
// most requests going out as command blocks through ExecuteCdb. The two speed setters settle their
// values first, poll the drive until it is ready, switch the vendor modes through SetVendorMode
// and send the speed itself last. Inside them a speed of -1 stands for the maximum. The cached
// device information in m_common decides which vendor modes are touched at all.
constexpr auto& Put16 = win32::PutBe16;
// A 5-bit signed level (bit 4 the sign).
LONG SignedLevel(DWORD value) {
  // Maps 0 to 31 onto -16 to 15: 0x07 stays 7, while 0x1D is 29 and becomes 29 - 32 = -3.
  const LONG v = static_cast<LONG>(value & 0x1F);
  return (v & 0x10) ? v - 32 : v;
}
}  // namespace

// Sleeps 10 ms after each failed try, the last one included. The speed setters ignore the result,
// so a drive that stays busy delays them but does not stop the command that follows.
BOOL CGenericDrive::TestUnitReadyTries(int tries) {
  for (int i = 0; i < tries; ++i) {
    if (SimpleCommand(0, 0)) return TRUE;
    Sleep(10);
  }
  return FALSE;
}

BOOL CGenericDrive::SetReadSpeed(BOOL streaming, LONG speed, BOOL readBoost, DWORD level) {
  const BOOL boostGroup = !streaming && m_common.PlextorBoostRec();
  const BOOL boost = boostGroup && readBoost;
  // Speed 0 without boost means "leave the drive alone": no command goes out, not even the one
  // that switches boost off.
  if (speed == 0 && !boost) return TRUE;
  if (speed == 0 || speed >= 80 || boost) speed = -1;
  TestUnitReadyTries(5);
  // Sent whenever the drive has the mode, so a boost left on by an earlier call is cleared when
  // readBoost is FALSE.
  if (boostGroup) SetVendorMode(2, boost, 0, level);
  if (streaming) return SetStreaming(150, m_mounted ? static_cast<DWORD>(m_lastBlock) : 0xFFFFFFFFu, speed, -1, level);
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.cdbLength = 12;
  command.cdb[0] = 0xBB;
  // SET CD SPEED carries both speeds as big-endian kB/s, read in bytes 2-3 and write in bytes 4-5.
  // 0xFFFF asks for the maximum.
  Put16(command.cdb + 2, speed < 0 ? 0xFFFF : CdxSpeedToKBSec(static_cast<DWORD>(speed), FALSE));
  Put16(command.cdb + 4, 0xFFFF);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::SetWriteSpeed(BOOL streaming, LONG speed, BOOL speedControl, BOOL laserPower, BOOL readBoost,
                                  BOOL compression, DWORD level) {
  const CCdxDeviceInfo& r = m_common;
  BOOL controlGroup = FALSE, laserGroup = FALSE, boostGroup = FALSE, compressionGroup = FALSE;
  // Under streaming all group flags stay FALSE, so no vendor mode is switched and the laser, boost
  // and compression requests are dropped.
  if (!streaming) {
    controlGroup = r.PlextorPowerRec() || r.RicohJustSpeed() || r.YamahaOWSC();
    laserGroup = r.PlextorVariRec() || r.YamahaAudioMaster() || r.YamahaAudioMasterHQ() || r.PlextorVariRec2();
    boostGroup = r.PlextorBoostRec();
    compressionGroup = r.PlextorGigaRec();
  }
  BOOL control = controlGroup && speedControl, laser = laserGroup && laserPower, boost = boostGroup && readBoost,
       compress = compressionGroup && compression;
  const BOOL yamahaLaser = laser && (r.YamahaAudioMaster() || r.YamahaAudioMasterHQ());
  // 1. Speed and the audio-quality bit.
  const LONG value = speed;
  BOOL quality = FALSE;
  if (speed >= 1 && speed <= 79 && !control && !boost) {
    quality = yamahaLaser;
  } else if (speed == 0 && !control) {
    // Speed may stay 0 here because the laser branch of step 2 replaces it with a real one.
    if (laser && !boost) {
      quality = yamahaLaser;
    } else if (!laser && !boost && !compress) {
      return TRUE;
    } else if (compress && !laser && !boost) {
      quality = FALSE;
      speed = -1;
    } else {
      speed = -1;
      quality = yamahaLaser;
    }
  } else {
    speed = -1;
    quality = (control && r.YamahaOWSC()) ? TRUE : yamahaLaser;
  }
  // 2. Values.
  LONG laserLevel = 0;
  DWORD strategy = 0, compressionCode = 0;
  if (control) {
    // Only one mode survives, in the order control, boost, laser, compress. Clearing the losers
    // matters in step 4, which sends these flags and so switches the losing modes off.
    laser = boost = compress = FALSE;
    speed = -1;
  } else if (boost) {
    laser = compress = FALSE;
  } else if (laser) {
    // With a vendor mode active the speed argument is really a packed setting: the low five bits
    // hold the signed level, the next three the strategy.
    const DWORD v = static_cast<DWORD>(value);
    if (r.PlextorVariRec2()) {
      // The level selects both speed and laser level: -13 to -5 means 1x, -4 to 4 means 4x and 5
      // to 13 means 8x, each recentred to -4 to 4. For 0x47 the level is 7 and the strategy 2,
      // giving speed 8 and laser level 7 - 9 = -2.
      LONG levelIn = SignedLevel(v);
      strategy = (v >> 5) & 7;
      if (strategy > 6) strategy = 0;
      if (levelIn < -13) {
        speed = 1;
        laserLevel = -4;
      } else if (levelIn >= 14) {
        speed = 8;
        laserLevel = 4;
      } else if (levelIn < -4) {
        speed = 1;
        laserLevel = levelIn + 9;
      } else if (levelIn >= 5) {
        speed = 8;
        laserLevel = levelIn - 9;
      } else {
        speed = 4;
        laserLevel = levelIn;
      }
    } else if (r.PlextorVariRec()) {
      laserLevel = std::clamp<LONG>(SignedLevel(v), -2, 2);
      speed = 4;
    } else if (r.YamahaAudioMaster()) {
      speed = 4;
    } else if (r.YamahaAudioMasterHQ()) {
      // Speeds other than 1, 4 and 8, including 0 and -1, become 4.
      if (speed != 1 && speed != 4 && speed != 8) speed = 4;
    } else {
      speed = -1;
    }
  } else if (compress) {
    compressionCode = static_cast<DWORD>(value) & 3;
    speed = 4;
  }
  // 3.
  TestUnitReadyTries(5);
  // 4. Every present group is switched on or off explicitly.
  if (controlGroup) {
    if (r.PlextorPowerRec()) SetVendorMode(0, control, 0, level);
    if (r.RicohJustSpeed()) SetVendorPage30Option(1, control, level);
  }
  // The level travels as a two's complement byte below the strategy, so -3 is packed as 0xFD and
  // SetVendorMode extends the sign again.
  if (laserGroup && (r.PlextorVariRec() || r.PlextorVariRec2()))
    SetVendorMode(1, laser, (strategy << 8) | (static_cast<DWORD>(laserLevel) & 0xFF), level);
  if (boostGroup) SetVendorMode(2, boost, 0, level);
  if (compressionGroup) SetVendorMode(3, compress, compressionCode, level);
  // 5.
  if (streaming)
    return SetStreaming(150, m_mounted ? static_cast<DWORD>(m_lastBlock) : 0xFFFFFFFFu, -1, speed >= 80 ? -1 : speed,
                        level);
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.cdbLength = 12;
  command.cdb[0] = 0xBB;
  Put16(command.cdb + 2, 0xFFFF);
  Put16(command.cdb + 4, (speed < 0 || speed >= 80) ? 0xFFFF : CdxSpeedToKBSec(static_cast<DWORD>(speed), FALSE));
  // The Yamaha modes have no SetVendorMode command; this bit in the last byte of the speed command
  // is what turns them on.
  if (quality) command.cdb[11] = 0x80;
  return ExecuteCdb(command);
}

// Checks the drive's capability again for each mode and returns FALSE without sending anything
// when it is absent or the mode is unknown.
BOOL CGenericDrive::SetVendorMode(DWORD mode, BOOL on, DWORD value, DWORD level) {
  const CCdxDeviceInfo& r = m_common;
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  // The same 8 is repeated in the CDB, at byte 9 for mode 1 and at byte 8 for the others.
  command.length = 8;
  command.cdbLength = 12;
  BYTE* c = command.cdb;
  switch (mode) {
    case 0:
      if (!r.PlextorPowerRec()) return FALSE;
      c[0] = 0xED;
      c[1] = on ? 0x11 : 0x10;
      Put16(c + 8, 8);
      break;
    case 1: {
      if (!r.PlextorVariRec() && !r.PlextorVariRec2()) return FALSE;
      c[0] = 0xE9;
      c[1] = 0x10;
      c[2] = 0x02;
      if (on) {
        const bool two = r.PlextorVariRec2();
        const LONG levelIn = static_cast<LONG>(static_cast<signed char>(value & 0xFF));
        // The drive takes sign and magnitude, not two's complement. A value of 0x02FD is level -3
        // with strategy 2: VariRec2 gets 0x83 and 2, plain VariRec gets 0x82 and strategy 0.
        const LONG magnitude = std::min<LONG>(levelIn < 0 ? -levelIn : levelIn, two ? 4 : 2);
        DWORD strategy = (value >> 8) & 0xFF;
        if (strategy > 6 || !two) strategy = 0;
        c[3] = two ? 2 : 1;
        c[4] = static_cast<BYTE>(magnitude | (levelIn < 0 ? 0x80 : 0));
        c[5] = static_cast<BYTE>(strategy);
      }
      Put16(c + 9, 8);
      break;
    }
    case 2:
      if (!r.PlextorBoostRec()) return FALSE;
      c[0] = 0xE9;
      c[1] = 0x10;
      c[2] = 0xBB;
      c[4] = on ? 3 : 0;
      Put16(c + 8, 8);
      break;
    case 3:
      if (!r.PlextorGigaRec()) return FALSE;
      c[0] = 0xE9;
      c[1] = 0x10;
      c[2] = 0x04;
      c[4] = on ? static_cast<BYTE>(value & 0x7F) : 0;
      Put16(c + 8, 8);
      break;
    default: return FALSE;
  }
  return ExecuteCdb(command);
}

// Sends one mode page with MODE SELECT(10). With errorRecovery set only the error recovery page
// goes out, the other arguments are ignored and the result is TRUE even if the drive rejects it.
BOOL CGenericDrive::SetWriteParameters(BOOL errorRecovery, DWORD kind, BOOL bufferUnderrunFree, BOOL lastSession,
                                       BOOL testWrite, DWORD level) {
  CommandRecord command;
  InitCommandRecord(command);
  command.direction = kDirOut;
  command.cdbLength = 10;
  command.cdb[0] = 0x55;
  command.cdb[1] = 0x10;
  if (errorRecovery) {
    BYTE data[16] = {};
    data[8] = 0x01;
    data[9] = 6;
    data[11] = 5;
    command.level = 0;
    command.length = sizeof(data);
    command.data = data;
    Put16(command.cdb + 7, sizeof(data));
    ExecuteCdb(command);
    return TRUE;
  }
  if (m_common.RicohJustLink()) SetVendorPage30Option(0, bufferUnderrunFree, 0);
  // 8 bytes of mode header, then the page: 2 bytes of code and length plus the 50 bytes that
  // length announces.
  BYTE data[60] = {};
  BYTE* p = data + 8;
  p[0] = 0x05;
  p[1] = 50;
  if (kind == 1 || kind == 2) {
    // Fixed packets of 16 blocks: 0x20 marks the link size in byte 5 as valid. The top two bits of
    // byte 3 keep the disc open for another session and are clear for the last one.
    p[2] = 0x20;
    p[3] = lastSession ? 0x25 : 0xE5;
    p[5] = 16;
    CdxSet4BytesValue(p + 10, 16);
  } else {
    p[2] = kind == 3 ? 2 : 1;
    p[3] = lastSession ? 0x04 : 0xC4;
  }
  if (testWrite) p[2] |= 0x10;
  if (bufferUnderrunFree) p[2] |= 0x40;
  p[4] = 8;
  Put16(p + 14, 150);
  command.level = level;
  command.length = sizeof(data);
  command.data = data;
  Put16(command.cdb + 7, sizeof(data));
  return ExecuteCdb(command);
}

// Returns TRUE on each path, even with an empty list. A write list comes from the drive if it
// answers, otherwise from the speeds m_common accepts for the medium.
BOOL CGenericDrive::SpeedList(BOOL readList, BOOL askDrive, CDWordArray& factors) {
  factors.RemoveAll();
  const DWORD type = m_medium.GetMediumType();
  const BOOL dvdMedium = (type & CDX_MEDIUM_DVD) != 0 && m_medium.GetState() != CDX_STATE_NO_MEDIUM;
  if (readList) {
    // The DVD read factor is byte 3 of the read-speed word.
    const DWORD m = m_common.ReadSpeedMax(FALSE, dvdMedium);
    // Only steps below the maximum are added, so the maximum is not listed twice: 6 gives 1, 2, 4,
    // 6 and 4 gives 1, 2, 4.
    for (DWORD f : {1u, 2u, 4u, 8u})
      if (f < m) factors.Add(f);
    if (m != 0) factors.Add(m);
    return TRUE;
  }
  const BOOL rewritable = m_medium.IsErasable();
  if (type == 0) {
    for (DWORD f = 1; f <= 80; ++f)
      if (m_common.IsWriteSpeedValid(f, rewritable, dvdMedium ? CdxSpeedDVD : CdxSpeedCD)) factors.Add(f);
    return TRUE;
  }
  if (askDrive && !m_common.GenericNoGetPerformance()) {
    CDWordArray drive;
    // A local array is filled so that a failed query leaves factors empty for the fallback below.
    if (PerformanceSpeedList(dvdMedium, drive, 0)) {
      factors.Copy(drive);
      return TRUE;
    }
  }
  if (dvdMedium) {
    ECdxSpeedType speedType = CdxSpeedDVD;
    if (type == CDX_MEDIUM_DVDR || type == CDX_MEDIUM_DVDR_DL_SEQ || type == CDX_MEDIUM_DVDRW_SEQ)
      speedType = CdxSpeedDVDMinus;
    else if (type == CDX_MEDIUM_DVDPR || type == CDX_MEDIUM_DVDPR_DL || type == CDX_MEDIUM_DVDPRW)
      speedType = CdxSpeedDVDPlus;
    else if (type == CDX_MEDIUM_DVDRAM) speedType = CdxSpeedDVDRAM;
    for (DWORD f = 1; f <= 80; ++f)
      if (m_common.IsWriteSpeedValid(f, rewritable, speedType)) factors.Add(f);
    return TRUE;
  }
  DWORD low = 1, high = 80;
  if (rewritable && m_medium.ATIPIsValid()) {
    // The CD-RW subtype sets the window: 0 runs from 1 to the speed in the ATIP (4 if none is
    // given), 1 from 4 to 12, the others from 10 to 32.
    const DWORD sub = m_medium.ATIPDiscType() & 7;
    if (sub == 0) {
      high = m_medium.ATIPWriteSpeed();
      if (high == 0) high = 4;
    } else if (sub == 1) {
      low = 4;
      high = 12;
    } else {
      low = 10;
      high = 32;
    }
  }
  for (DWORD f = low; f <= high; ++f)
    if (m_common.IsWriteSpeedValid(f, rewritable, CdxSpeedCD)) factors.Add(f);
  return TRUE;
}
