// The program's per-user profile: sections of integer, text and binary
// values under the application's registry key (HKEY_CURRENT_USER
// "Software\<maker>\<product>\<section>"), as the framework's profile
// functions keep them. A missing or unreadable value yields the caller's
// default; a failed write is ignored by the callers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win32/registry.h"
#include "win32/types.h"

class CProfileStore {
 public:
  virtual ~CProfileStore() = default;
  virtual int GetInt(const char* section, const char* entry, int deflt) = 0;
  virtual bool WriteInt(const char* section, const char* entry, int value) = 0;
  virtual std::string GetString(const char* section, const char* entry, const char* deflt) = 0;
  virtual bool WriteString(const char* section, const char* entry, const char* value) = 0;
  virtual bool GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) = 0;
  virtual bool WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) = 0;
  // REG_DWORD, REG_SZ, REG_BINARY of a stored value, REG_NONE when missing.
  virtual DWORD ValueType(const char* section, const char* entry) = 0;
};

// The profile in the registry layer's user hive.
class CRegistryProfile : public CProfileStore {
 public:
  explicit CRegistryProfile(std::string appKey = "Software\\Tamix\\Spinvault") : key_(std::move(appKey)) {}
  int GetInt(const char* section, const char* entry, int deflt) override;
  bool WriteInt(const char* section, const char* entry, int value) override;
  std::string GetString(const char* section, const char* entry, const char* deflt) override;
  bool WriteString(const char* section, const char* entry, const char* value) override;
  bool GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) override;
  bool WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) override;
  DWORD ValueType(const char* section, const char* entry) override;

 private:
  bool Query(const char* section, const char* entry, DWORD* type, std::vector<BYTE>* data);
  bool Set(const char* section, const char* entry, DWORD type, const BYTE* data, size_t size);
  std::string key_;
};

// The profile functions of the application object (CWinApp), which keep the
// values under its registry key.
class CAppProfile : public CProfileStore {
 public:
  explicit CAppProfile(class CWinApp* app) : app_(app) {}
  int GetInt(const char* section, const char* entry, int deflt) override;
  bool WriteInt(const char* section, const char* entry, int value) override;
  std::string GetString(const char* section, const char* entry, const char* deflt) override;
  bool WriteString(const char* section, const char* entry, const char* value) override;
  bool GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) override;
  bool WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) override;
  DWORD ValueType(const char* section, const char* entry) override;

 private:
  class CWinApp* app_;
};

// A profile held in memory, for tests and tools: same typing rules, and a
// record of the writes made.
class CMemoryProfile : public CProfileStore {
 public:
  struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  int GetInt(const char* section, const char* entry, int deflt) override;
  bool WriteInt(const char* section, const char* entry, int value) override;
  std::string GetString(const char* section, const char* entry, const char* deflt) override;
  bool WriteString(const char* section, const char* entry, const char* value) override;
  bool GetBinary(const char* section, const char* entry, std::vector<BYTE>* out) override;
  bool WriteBinary(const char* section, const char* entry, const BYTE* data, size_t size) override;
  DWORD ValueType(const char* section, const char* entry) override;

  // Every value by "section\entry" (case as first written).
  std::map<std::string, Value> values;
  int writes = 0;
  bool Has(const char* section, const char* entry) const;
  void Erase(const char* section, const char* entry);
  void ClearWrites() { writes = 0; }
};
