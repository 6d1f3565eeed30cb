// The settings store without its sheet: defaults, the per-drive words, the
// accessors and the protected proxy password.
#include <sys/stat.h>

#include <algorithm>

#include "shell/options.h"
#include "shell/protect.h"
#include "shell_fixture.h"

namespace {

using Store = ShellTest;
// Section that the tests seed and read back directly, so that they check what is stored, not just
// what the getters return.
const char* S = kSettingsSection;

TEST_F(Store, AnEmptyProfileGivesTheDefaults) {
  // The profile is declared before the store and so outlives it: the store keeps the pointer,
  // which is why the later LoadSaveSettings(TRUE) calls name no profile.
  CMemoryProfile p;
  COptions o(&p);
  // clang-format off
  struct IntCase {
    // What a getter returned. All rows are evaluated while the table is built, before the first
    // comparison.
    int value;
    int expected;
  } cases[] = {
      {o.GetVerifyEvery(), 1},        {o.GetVerifyCDImage(), 1},       {o.GetMode2SoftEDCECC(), 1},
      {o.GetCacheMB(), 128},          {static_cast<int>(o.GetDefaults()), 0xD000081},
      {o.GetBatchCopies(), 1},        {o.GetMaxBlocks(FALSE), 360000}, {o.GetMaxBlocks(TRUE), 2304000},
      {o.GetJitterCorrection(), 256}, {o.GetNotifyOnOK(), 1},          {o.GetNotifyOnError(), 17},
      {o.GetNotifyOnInputReq(), 49},  {o.GetConfirmations(), 8191},    {o.GetMaxConsecutiveRejects(), 4},
      {o.GetSimplifyLabel(), 1},      {o.GetWaitCycle(), 1},           {o.GetEjectType(), 2},
      {o.GetLanguage(), 0},           {o.GetDisableDocs(), 0},         {o.GetUseASPI(), 0},
  };
  // clang-format on
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].value, cases[i].expected) << i;
  // The call fills all six by reference; only ev, days and filter are checked.
  int ev, days, hide, clear, confirm, filter;
  o.GetLogSettings(ev, days, hide, clear, confirm, filter);
  EXPECT_EQ(ev, 0);
  EXPECT_EQ(days, 0);
  EXPECT_EQ(filter, 3);
  CString t;
  o.GetTempFolder(t);
  EXPECT_STREQ(static_cast<LPCTSTR>(t), "/srv/scratch");
  // With nothing stored, the work folder is the same as the temp folder.
  o.GetWorkFolder(t);
  EXPECT_STREQ(static_cast<LPCTSTR>(t), "/srv/scratch");
  EXPECT_STREQ(static_cast<LPCTSTR>(o.OperatorInfo), "user / host");
  EXPECT_STREQ(static_cast<LPCTSTR>(o.PVDAppID), "Library 4.60");
  EncoderSettings enc;
  o.GetEncoderSettings(enc);
  EXPECT_EQ(enc.bitRate, 128);
  EXPECT_EQ(enc.frequency, 44100);
  // Checked last, so it covers the getters as well as the load: no default is written back just
  // because it was asked for.
  EXPECT_EQ(p.writes, 0) << "loading an empty profile writes nothing";
}

// A word's index is its letter's distance from A (C is 2, R is 17, Z is 25). Index 26 follows the
// letters and holds the network entry, hence 27 words. Loading corrects a word that does not fit
// the kind of drive found on this machine.
TEST_F(Store, DriveWordsFollowTheDriveKindsAndCorrectedValuesAreWrittenBack) {
  CMemoryProfile p;
  // 8199 is 8198 + 1, so clearing bit 0 gives the 8198 expected below.
  p.WriteInt(S, "DriveC", 8199);  // bit 0 set on a fixed drive
  p.WriteInt(S, "DriveE", 0);     // equal to the removable default
  p.WriteInt(S, "DriveF", 77);    // a letter without a drive
  p.WriteInt(S, "DriveNetwork", 5);
  // The seeding above counts as writes too. Without this reset the count of 1 below would not be
  // the store's own.
  p.ClearWrites();
  COptions o(&p);
  const auto& d = o.DriveProps();
  ASSERT_EQ(d.size(), 27u);
  EXPECT_EQ(d[2], 8198u) << "C: bit 0 cleared";
  EXPECT_EQ(d[3], 0u) << "D: CD-ROM";
  EXPECT_EQ(d[4], 0u) << "E: removable";
  EXPECT_EQ(d[5], 1u) << "F: no drive";
  EXPECT_EQ(d[17], 8198u) << "R: RAM disk";
  EXPECT_EQ(d[25], 1u) << "Z: unknown kind";
  EXPECT_EQ(d[26], 5u) << "network entry as stored";
  EXPECT_EQ(p.GetInt(S, "DriveC", 0), 8198) << "written back at once";
  EXPECT_EQ(p.writes, 1) << "only the corrected value is written";
  EXPECT_EQ(p.GetInt(S, "DriveF", 0), 77) << "a missing drive keeps its stored value";
  // A save writes the words held in memory, so F's 1 now replaces the 77 that loading had left in
  // the profile.
  o.LoadSaveSettings(TRUE);
  EXPECT_EQ(p.GetInt(S, "DriveF", 0), 1) << "the next save writes 1";
}

TEST_F(Store, SpeedHalvesBurnProofAndTheNonEditedValues) {
  CMemoryProfile p;
  // One value holds two speeds: the low word, 24, is returned for FALSE and the high word, 12, for
  // TRUE.
  p.WriteInt(S, "SpeedWrite", (12 << 16) | 24);
  // A stored 2 is on for argument 1 and off for argument 2. The argument is therefore not a mask,
  // as 2 & 2 would be non-zero.
  p.WriteInt(S, "BURPrevention", 2);
  p.WriteInt(S, "Defaults", 0x10000001);
  p.WriteInt(S, "VerifyCDImage", 7);  // any non-zero value is a set flag
  COptions o(&p);
  // No read speed was stored, and both variants then give 0xFFFF.
  EXPECT_EQ(o.GetReadSpeed(FALSE), 0xFFFF);
  EXPECT_EQ(o.GetReadSpeed(TRUE), 0xFFFF);
  EXPECT_EQ(o.GetWriteSpeed(FALSE), 24);
  EXPECT_EQ(o.GetWriteSpeed(TRUE), 12);
  EXPECT_EQ(o.IsBurnProofOn(1), 1);
  EXPECT_EQ(o.IsBurnProofOn(2), 0);
  EXPECT_EQ(o.GetDefaults() & 0x10000000u, 0x10000000u) << "bit 28 reaches new projects until the sheet's OK";
  EXPECT_EQ(o.GetVerifyCDImage(), 1);
}

// The stored text is ignored on load and replaced on save, so an edit in the profile lasts only
// until the next save.
TEST_F(Store, LibraryIdentityIsReadFreshAtEveryStart) {
  CMemoryProfile p;
  p.WriteString(S, "PVDAppID", "edited by hand");
  COptions o(&p);
  EXPECT_STREQ(static_cast<LPCTSTR>(o.PVDAppID), "Library 4.60");
  o.LoadSaveSettings(TRUE);
  EXPECT_EQ(p.GetString(S, "PVDAppID", ""), "Library 4.60");
}

TEST_F(Store, CddbRecordHasNoProxyTextsWhileTheProxyIsOff) {
  CMemoryProfile p;
  p.WriteInt(S, "Proxy", 0);
  p.WriteString(S, "ProxyPath", "proxy.example:3128");
  p.WriteString(S, "ProxyUser", "u");
  COptions o(&p);
  CddbSettings c;
  o.GetCddbInfo(c);
  EXPECT_TRUE(c.proxyAddress.empty());
  EXPECT_TRUE(c.proxyUser.empty());
  EXPECT_TRUE(c.proxyPassword.empty());
  // The member is changed without a save or a reload. The address appears at the next call, so it
  // was loaded even while the proxy was off, and GetCddbInfo decides anew at each call what to
  // hand out.
  o.Proxy = 1;
  o.GetCddbInfo(c);
  EXPECT_EQ(c.proxyAddress, "proxy.example:3128");
}

TEST_F(Store, PlainProxyPasswordIsUsedThenStoredProtected) {
  CMemoryProfile p;
  // Seeded as a plain string value. Loading accepts it, and the save below changes the value's
  // type to binary.
  p.WriteString(S, "ProxyPassword", "s3cret-word");
  COptions o(&p);
  EXPECT_STREQ(static_cast<LPCTSTR>(o.ProxyPassword), "s3cret-word");
  o.LoadSaveSettings(TRUE);
  EXPECT_EQ(p.ValueType(S, "ProxyPassword"), static_cast<DWORD>(REG_BINARY));
  std::vector<BYTE> blob;
  ASSERT_TRUE(p.GetBinary(S, "ProxyPassword", &blob));
  // The bytes are copied into a string only so that they can be searched for a piece of the
  // password.
  std::string raw(blob.begin(), blob.end());
  EXPECT_EQ(raw.find("s3cret"), std::string::npos) << "no clear text in the profile";
  // A second store on the same profile has to recover the password from the protected bytes alone.
  COptions again(&p);
  EXPECT_STREQ(static_cast<LPCTSTR>(again.ProxyPassword), "s3cret-word");
}

TEST_F(Store, AProtectedPasswordThatCannotBeReadGivesAnEmptyPassword) {
  CMemoryProfile p;
  std::vector<BYTE> blob = ProtectForUser("pw");
  ASSERT_FALSE(blob.empty());
  // One flipped bit is enough for the whole password to be refused; no partly right text comes
  // back.
  blob.back() ^= 1;  // altered
  p.WriteBinary(S, "ProxyPassword", blob.data(), blob.size());
  COptions o(&p);
  EXPECT_TRUE(o.ProxyPassword.IsEmpty());
  const BYTE junk[] = {1, 2, 3};
  p.WriteBinary(S, "ProxyPassword", junk, sizeof junk);
  COptions o2(&p);
  EXPECT_TRUE(o2.ProxyPassword.IsEmpty());
}

TEST_F(Store, ProtectionKeyIsPrivateToTheUserAndBindsTheSecret) {
  std::vector<BYTE> a = ProtectForUser("same");
  std::vector<BYTE> b = ProtectForUser("same");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b) << "a fresh nonce each time";
  // value_or turns a refusal into a "?" that fails the comparison with a readable message.
  EXPECT_EQ(UnprotectForUser(a).value_or("?"), "same");
  struct stat st {};
  // Protecting the texts above has left the key file in place.
  ASSERT_EQ(stat((tmp + "/protect.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another user's key (another key file) cannot read it.
  setenv("QEL_PROTECT_KEY", (tmp + "/other.key").c_str(), 1);
  EXPECT_FALSE(UnprotectForUser(a).has_value());
  // A key file that others could read is tightened before use.
  setenv("QEL_PROTECT_KEY", (tmp + "/protect.key").c_str(), 1);
  // The key itself must survive the tightening, or the blob made with it earlier could no longer
  // be read.
  chmod((tmp + "/protect.key").c_str(), 0644);
  EXPECT_EQ(UnprotectForUser(a).value_or("?"), "same");
  ASSERT_EQ(stat((tmp + "/protect.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Truncated blobs are refused, never read past their end.
  for (size_t n : {0, 4, 5, 20, 32}) {
    // The length is limited to the blob's own size, so the end iterator stays in range; 0 gives an
    // empty blob.
    std::vector<BYTE> cut(a.begin(), a.begin() + static_cast<long>(std::min(n, a.size())));
    EXPECT_FALSE(UnprotectForUser(cut).has_value()) << n;
  }
}

TEST_F(Store, DirectProfileValuesTakeNoCache) {
  CMemoryProfile p;
  COptions o(&p);
  int v = 0;
  // With nothing stored the call returns -1, whatever v holds.
  EXPECT_EQ(o.ExchangeDocType(FALSE, &v), -1);
  v = 3;
  o.ExchangeDocType(TRUE, &v);
  // Cleared so that the 3 expected next cannot be left over from v.
  v = 0;
  EXPECT_EQ(o.ExchangeDocType(FALSE, &v), 3);
  // Written behind the store's back after it was built, and still seen by the next call. 9 is not
  // returned as stored but as 1.
  p.WriteInt(S, "DocStartUp", 9);
  EXPECT_EQ(o.ExchangeDocStartUp(FALSE, &v), 1) << "flags read as 0/1";
}

TEST_F(Store, WithoutAProfileTheStoreUsesTheApplicationsProfileFunctions) {
  CWinApp app("Spinvault");
  app.SetRegistryKey("Tamix");
  // Seeded through the application object, which shows that a store built without a profile reads
  // from the same place.
  app.WriteProfileInt(S, "CacheMB", 300);
  {
    COptions o;
    EXPECT_EQ(o.GetCacheMB(), 300);
    o.ProxyPassword = "pw";
    o.LoadSaveSettings(TRUE);
  }
  CRegistryProfile reg;
  // Nothing here set Confirmations: a save also writes values that still have their defaults.
  EXPECT_EQ(reg.GetInt(S, "Confirmations", 0), 8191);
  EXPECT_EQ(reg.ValueType(S, "ProxyPassword"), static_cast<DWORD>(REG_BINARY));
  COptions again;
  EXPECT_STREQ(static_cast<LPCTSTR>(again.ProxyPassword), "pw");
}

TEST_F(Store, SettingsLiveInTheUserHiveOfTheRegistry) {
  {
    CRegistryProfile reg;
    COptions o(&reg);
    o.CacheMB = 256;
    o.ProxyPassword = "pw";
    o.LoadSaveSettings(TRUE);
  }
  CRegistryProfile reg;
  EXPECT_EQ(reg.GetInt(S, "CacheMB", 0), 256);
  EXPECT_EQ(reg.ValueType(S, "ProxyPassword"), static_cast<DWORD>(REG_BINARY));
  // REG_NONE means that no such value exists, even after a full save.
  EXPECT_EQ(reg.ValueType(S, "UseASPI"), static_cast<DWORD>(REG_NONE)) << "hidden settings are never written";
  // Built after the first store has gone, so its values can only come from the registry.
  COptions back(&reg);
  EXPECT_EQ(back.GetCacheMB(), 256);
  EXPECT_STREQ(static_cast<LPCTSTR>(back.ProxyPassword), "pw");
}

}  // namespace
