#include "mfc/object.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "mfc/archive.h"
#include "mfc/exceptions.h"

namespace {

struct ClassList {
  std::mutex lock;
  std::vector<CRuntimeClass*> classes;
};

ClassList& Classes() {
  // Never destroyed: libraries unregister their classes while the process
  // ends, in an order this library does not control.
  static ClassList* list = new ClassList;
  return *list;
}

}  // namespace

void AfxRegisterRuntimeClass(CRuntimeClass* pClass) {
  if (pClass == nullptr) return;
  ClassList& list = Classes();
  std::lock_guard<std::mutex> guard(list.lock);
  for (CRuntimeClass* c : list.classes) {
    if (c == pClass) return;
  }
  list.classes.push_back(pClass);
}

void AfxUnregisterRuntimeClass(CRuntimeClass* pClass) {
  ClassList& list = Classes();
  std::lock_guard<std::mutex> guard(list.lock);
  for (auto it = list.classes.begin(); it != list.classes.end(); ++it) {
    if (*it == pClass) {
      list.classes.erase(it);
      return;
    }
  }
}

void AfxForEachRuntimeClass(const std::function<void(CRuntimeClass*)>& visit) {
  std::vector<CRuntimeClass*> copy;
  {
    std::lock_guard<std::mutex> guard(Classes().lock);
    copy = Classes().classes;
  }
  for (CRuntimeClass* c : copy) visit(c);
}

CObject* CRuntimeClass::CreateObject() const {
  if (m_pfnCreateObject == nullptr) return nullptr;
  return m_pfnCreateObject();
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  if (pBaseClass == nullptr) return FALSE;
  for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass) {
    if (c == pBaseClass) return TRUE;
  }
  return FALSE;
}

CRuntimeClass* CRuntimeClass::FromName(LPCSTR lpszClassName) {
  if (lpszClassName == nullptr) return nullptr;
  ClassList& list = Classes();
  std::lock_guard<std::mutex> guard(list.lock);
  // The first class registered under a name wins.
  for (CRuntimeClass* c : list.classes) {
    if (std::strcmp(c->m_lpszClassName, lpszClassName) == 0) return c;
  }
  return nullptr;
}

CObject* CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
  CRuntimeClass* c = FromName(lpszClassName);
  return c == nullptr ? nullptr : c->CreateObject();
}

void CRuntimeClass::Store(CArchive& ar) const {
  size_t len = std::strlen(m_lpszClassName);
  ar << static_cast<WORD>(m_wSchema & 0xFFFF);
  ar << static_cast<WORD>(len);
  ar.Write(m_lpszClassName, static_cast<UINT>(len));
}

CRuntimeClass* CRuntimeClass::Load(CArchive& ar, UINT* pwSchemaNum) {
  WORD schema = 0;
  WORD len = 0;
  ar >> schema >> len;
  if (pwSchemaNum != nullptr) *pwSchemaNum = schema;
  // Class names are short identifiers; anything longer is not a class this
  // process can know, and is refused before reading it.
  if (len == 0 || len >= 64) return nullptr;
  char name[64];
  if (ar.Read(name, len) != len) AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetArchiveName());
  name[len] = 0;
  if (std::strlen(name) != len) return nullptr;
  return FromName(name);
}

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFFu, nullptr, nullptr,
                                       nullptr};
static const QelClassRegistration qel_class_registration_CObject(&CObject::classCObject);

CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }

CObject::~CObject() = default;

void CObject::Serialize(CArchive&) {}

void CObject::AssertValid() const {}

void CObject::Dump(CDumpContext&) const {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->IsSerializable(); }

CObject* AfxDynamicDownCast(CRuntimeClass* pClass, CObject* pObject) {
  if (pObject != nullptr && pObject->IsKindOf(pClass)) return pObject;
  return nullptr;
}
