// CObject and runtime classes: type queries, creation by class, and the
// process-wide list of classes that archives look names up in.
//
// Every class implemented with IMPLEMENT_DYNAMIC, IMPLEMENT_DYNCREATE or
// IMPLEMENT_SERIAL enters the list when its library is loaded and leaves it
// when the library is unloaded. The list lives in this shared library, so a
// program and the libraries it loads see one list.
//
// Schemas: IMPLEMENT_SERIAL(C, Base, schema) stores the schema number; with
// VERSIONABLE_SCHEMA or'ed in, an archive object of another schema is handed
// to C::Serialize (which asks CArchive::GetObjectSchema) instead of being
// refused. Classes that are not serialisable carry schema 0xFFFF.
#pragma once

#include <functional>

#include "win32/types.h"

class CArchive;
class CObject;
class CDumpContext;

#define VERSIONABLE_SCHEMA (0x80000000u)

struct QEL_EXPORT CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* m_pBaseClass;
  CRuntimeClass* m_pNextClass;  // unused; the class list is kept elsewhere

  // A new object of the class, or null when it has no creation function.
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
  BOOL IsSerializable() const { return m_wSchema != 0xFFFF; }

  // Looks a class up by its exact (case-sensitive) name; null when none is
  // registered under that name.
  static CRuntimeClass* FromName(LPCSTR lpszClassName);
  static CObject* CreateObject(LPCSTR lpszClassName);

  // Archive form of a class: WORD schema (low 16 bits), WORD name length,
  // the name's characters.
  void Store(CArchive& ar) const;
  // Reads that form and looks the class up; null for an unknown name.
  // *pwSchemaNum receives the schema read.
  static CRuntimeClass* Load(CArchive& ar, UINT* pwSchemaNum);
};

// The class list.
QEL_EXPORT void AfxRegisterRuntimeClass(CRuntimeClass* pClass);
QEL_EXPORT void AfxUnregisterRuntimeClass(CRuntimeClass* pClass);
QEL_EXPORT void AfxForEachRuntimeClass(const std::function<void(CRuntimeClass*)>& visit);

// Puts a class into the list for as long as the object lives; the
// IMPLEMENT_ macros place one per class in static storage.
struct QEL_EXPORT QelClassRegistration {
  explicit QelClassRegistration(CRuntimeClass* pClass) : m_pClass(pClass) { AfxRegisterRuntimeClass(pClass); }
  ~QelClassRegistration() { AfxUnregisterRuntimeClass(m_pClass); }
  QelClassRegistration(const QelClassRegistration&) = delete;
  QelClassRegistration& operator=(const QelClassRegistration&) = delete;
  CRuntimeClass* m_pClass;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

class QEL_EXPORT CObject {
 public:
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject();
  virtual void Serialize(CArchive& ar);
  virtual void AssertValid() const;
  virtual void Dump(CDumpContext& dc) const;

  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  BOOL IsSerializable() const;

  static CRuntimeClass classCObject;

 protected:
  CObject() = default;
  // Copying is for derived classes only (a bare CObject copy would slice).
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define DECLARE_DYNAMIC(class_name)       \
 public:                                  \
  static CRuntimeClass class##class_name; \
  virtual CRuntimeClass* GetRuntimeClass() const;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) \
  DECLARE_DYNCREATE(class_name)    \
  friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

#define QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                                    \
  CRuntimeClass class_name::class##class_name = {                                                                   \
      #class_name, static_cast<int>(sizeof(class class_name)), (wSchema), (pfnNew), RUNTIME_CLASS(base_class_name), \
      nullptr};                                                                                                     \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }                          \
  static const QelClassRegistration qel_class_registration_##class_name(RUNTIME_CLASS(class_name));

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFFu, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFFu, class_name::CreateObject)

#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                                 \
  CObject* class_name::CreateObject() { return new class_name; }                               \
  QEL_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, (wSchema), class_name::CreateObject) \
  CArchive& operator>>(CArchive& ar, class_name*& pOb) {                                       \
    pOb = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name)));                  \
    return ar;                                                                                 \
  }

// Checked downcast: null when the object is not of that class.
#define DYNAMIC_DOWNCAST(class_name, object) \
  (static_cast<class_name*>(AfxDynamicDownCast(RUNTIME_CLASS(class_name), (object))))
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

QEL_EXPORT CObject* AfxDynamicDownCast(CRuntimeClass* pClass, CObject* pObject);
