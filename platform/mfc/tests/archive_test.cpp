// Object archives: bytes against hand-written tables, round trips, the
// UTF-16 string form, and malformed input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "mfc/afx.h"

// ---------------------------------------------------------------------------
// Allocation watch: the largest single request made through operator new
// while a test watches. Reading malformed input must never ask for memory
// in proportion to a length or count taken from the input.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> g_watch{false};
std::atomic<size_t> g_largest{0};

void Note(size_t n) {
  if (!g_watch.load(std::memory_order_relaxed)) return;
  size_t prev = g_largest.load(std::memory_order_relaxed);
  while (n > prev && !g_largest.compare_exchange_weak(prev, n)) {
  }
}
}  // namespace

void* operator new(size_t n) {
  Note(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  Note(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  Note(n);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  Note(n);
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

// ---------------------------------------------------------------------------
// Test classes. They own nothing they point at (a loaded graph may share
// objects or form cycles); every one the archive creates is tracked, so that
// a test can free what a failed load left behind with FreeLoaded().

namespace {
std::set<void*>& Loaded() {
  static std::set<void*> loaded;
  return loaded;
}
}  // namespace

#define TRACKED_ON_THE_HEAP              \
  static void* operator new(size_t n) {  \
    void* p = ::operator new(n);         \
    Loaded().insert(p);                  \
    return p;                            \
  }                                      \
  static void operator delete(void* p) { \
    Loaded().erase(p);                   \
    ::operator delete(p);                \
  }

// Frees every test object still on the heap.
void FreeLoaded() {
  while (!Loaded().empty()) delete static_cast<CObject*>(*Loaded().begin());
}

class CTestLeaf : public CObject {
  DECLARE_SERIAL(CTestLeaf)
 public:
  TRACKED_ON_THE_HEAP
  DWORD value = 0;
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << value;
    } else {
      ar >> value;
    }
  }
};
IMPLEMENT_SERIAL(CTestLeaf, CObject, 1)

class CTestNode : public CObject {
  DECLARE_SERIAL(CTestNode)
 public:
  TRACKED_ON_THE_HEAP
  CString name;
  CTestLeaf* a = nullptr;
  CTestLeaf* b = nullptr;
  CTestNode* child = nullptr;
  UINT loadedSchema = 0;
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << name << a << b << child;
    } else {
      loadedSchema = ar.GetObjectSchema();
      ar >> name >> a >> b >> child;
    }
  }
};
IMPLEMENT_SERIAL(CTestNode, CObject, VERSIONABLE_SCHEMA | 6)

// Reads a DWORD: 0xBAD raises, 1 is followed by an inner object of any
// class (not owned). Counts the live objects.
class CTestThrower : public CObject {
  DECLARE_SERIAL(CTestThrower)
 public:
  static int live;
  CObject* inner = nullptr;
  CTestThrower() { ++live; }
  ~CTestThrower() override { --live; }
  void Serialize(CArchive& ar) override {
    DWORD value = 0;
    ar >> value;
    if (value == 0xBAD) AfxThrowArchiveException(CArchiveException::genericException, nullptr);
    if (value == 1) ar >> inner;
  }
};
IMPLEMENT_SERIAL(CTestThrower, CObject, 1)
int CTestThrower::live = 0;

namespace {

using Bytes = std::vector<BYTE>;

Bytes Store(const std::function<void(CArchive&)>& write) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    write(ar);
    ar.Close();
  }
  return Bytes(file.GetData(), file.GetData() + file.GetLength());
}

// Runs the reader over the bytes; the archive exception's cause, or -1 when
// none was raised.
int LoadCause(const Bytes& bytes, const std::function<void(CArchive&)>& read) {
  Bytes copy(bytes);
  CMemFile file(copy.empty() ? nullptr : copy.data(), static_cast<UINT>(copy.size()));
  try {
    CArchive ar(&file, CArchive::load);
    read(ar);
    ar.Close();
  } catch (CArchiveException* e) {
    int cause = e->m_cause;
    e->Delete();
    return cause;
  }
  return -1;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Primitive and string layouts

TEST(ArchiveBytes, PrimitivesAreLittleEndian) {
  Bytes b = Store([](CArchive& ar) {
    ar << static_cast<BYTE>(0x12) << static_cast<WORD>(0x3456) << static_cast<DWORD>(0x789ABCDE)
       << static_cast<LONG>(-2) << static_cast<LONGLONG>(0x0102030405060708LL) << 1.0 << 2.0f << true << 'x'
       << static_cast<short>(-1);
  });
  Bytes want = {0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xFE, 0xFF, 0xFF, 0xFF, 0x08,
                0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0,    0,    0,    0,    0,
                0,    0xF0, 0x3F, 0,    0,    0,    0x40, 0x01, 'x',  0xFF, 0xFF};
  EXPECT_EQ(b, want);
}

TEST(ArchiveBytes, StringLengthPrefixes) {
  struct Case {
    size_t length;
    Bytes prefix;
  };
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {300, {0xFF, 0x2C, 0x01}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {0x10000, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    CString s('a', static_cast<int>(c.length));
    Bytes b = Store([&](CArchive& ar) { ar << s; });
    ASSERT_EQ(b.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.length;
    CString back;
    EXPECT_EQ(LoadCause(b, [&](CArchive& ar) { ar >> back; }), -1) << c.length;
    EXPECT_EQ(back, s) << c.length;
  }
}

TEST(ArchiveBytes, CountsWithEscape) {
  struct Case {
    DWORD count;
    Bytes bytes;
  };
  const Case cases[] = {
      {0, {0x00, 0x00}},
      {0xFFFE, {0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {0x10000, {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store([&](CArchive& ar) { ar.WriteCount(c.count); }), c.bytes) << c.count;
    // Reading checks the count against the bytes that follow.
    Bytes withData = c.bytes;
    withData.resize(withData.size() + c.count, 0);
    DWORD_PTR back = 12345;
    EXPECT_EQ(LoadCause(withData, [&](CArchive& ar) { back = ar.ReadCount(); }), -1);
    EXPECT_EQ(back, c.count);
  }
}

TEST(ArchiveBytes, Utf16StringsAreReadAsUtf8) {
  // "Aé€" and U+1F600 (a surrogate pair), in the wide form.
  Bytes b = {0xFF, 0xFE, 0xFF, 0x05, 'A', 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
  CString s;
  EXPECT_EQ(LoadCause(b, [&](CArchive& ar) { ar >> s; }), -1);
  EXPECT_STREQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");

  // The wide form with a WORD length, and an unpaired surrogate.
  Bytes w = {0xFF, 0xFE, 0xFF, 0xFF, 0x02, 0x00, 'o', 0x00, 0x00, 0xD8};
  EXPECT_EQ(LoadCause(w, [&](CArchive& ar) { ar >> s; }), -1);
  EXPECT_STREQ(s, "o\xEF\xBF\xBD");

  // A length of 300 units with only two of them present.
  Bytes cut = {0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01, 'a', 0, 'b', 0};
  EXPECT_EQ(LoadCause(cut, [&](CArchive& ar) { ar >> s; }), CArchiveException::endOfFile);
}

// ---------------------------------------------------------------------------
// Objects

namespace {

Bytes NodeGolden() {
  Bytes nodeName = Text("CTestNode");
  Bytes leafName = Text("CTestLeaf");
  // clang-format off
  return Cat({{0xFF, 0xFF, 0x06, 0x00, 0x09, 0x00}, nodeName,  // new class CTestNode (index 1), object 2
              {0x01, 'N'},                                       // name
              {0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, leafName,  // new class CTestLeaf (index 3), object 4
              {0x07, 0x00, 0x00, 0x00},                          // leaf value
              {0x04, 0x00},                                      // b: the same leaf again
              {0x01, 0x80},                                      // child: known class 1, object 5
              {0x00},                                            // child's name
              {0x03, 0x80}, {0x08, 0x00, 0x00, 0x00},            // known class 3, object 6, value 8
              {0x00, 0x00},                                      // child's b: none
              {0x00, 0x00}});                                    // child's child: none
  // clang-format on
}

}  // namespace

TEST(ArchiveObjects, NestedObjectsTagsAndBackReferences) {
  CTestLeaf leaf;
  leaf.value = 7;
  CTestLeaf leaf2;
  leaf2.value = 8;
  CTestNode child;
  child.a = &leaf2;
  CTestNode root;
  root.name = "N";
  root.a = &leaf;
  root.b = &leaf;
  root.child = &child;

  Bytes b = Store([&](CArchive& ar) { ar << &root; });
  EXPECT_EQ(b, NodeGolden());

  CTestNode* back = nullptr;
  ASSERT_EQ(LoadCause(b, [&](CArchive& ar) { ar >> back; }), -1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->loadedSchema, 6u);
  EXPECT_STREQ(back->name, "N");
  ASSERT_NE(back->a, nullptr);
  EXPECT_EQ(back->a->value, 7u);
  EXPECT_EQ(back->a, back->b);  // one object, referred to twice
  ASSERT_NE(back->child, nullptr);
  EXPECT_EQ(back->child->a->value, 8u);
  EXPECT_EQ(back->child->b, nullptr);
  EXPECT_EQ(back->child->child, nullptr);
  delete back->child->a;
  delete back->child;
  delete back->a;
  delete back;
}

TEST(ArchiveObjects, NullReferenceIsWordZero) {
  EXPECT_EQ(Store([](CArchive& ar) { ar << static_cast<CObject*>(nullptr); }), (Bytes{0x00, 0x00}));
  CObject* p = reinterpret_cast<CObject*>(1);
  EXPECT_EQ(LoadCause({0x00, 0x00}, [&](CArchive& ar) { ar >> p; }), -1);
  EXPECT_EQ(p, nullptr);
}

TEST(ArchiveObjects, BigIndexesUseTheLongForm) {
  // 0x7FFE objects mapped first: the leaf class gets index 0x7FFF and the
  // leaf object 0x8000, both beyond the WORD forms.
  const int kMapped = 0x7FFE;
  std::vector<CTestLeaf> mapped(kMapped);
  CTestLeaf first, second;
  first.value = 1;
  second.value = 2;
  Bytes b = Store([&](CArchive& ar) {
    for (CTestLeaf& m : mapped) ar.MapObject(&m);
    ar << &first << &second << &first;
  });
  // clang-format off
  Bytes want = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, Text("CTestLeaf"), {0x01, 0, 0, 0},
                    {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80}, {0x02, 0, 0, 0},
                    {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00}});
  // clang-format on
  EXPECT_EQ(b, want);

  CObject* r[3] = {};
  ASSERT_EQ(LoadCause(b,
                      [&](CArchive& ar) {
                        for (CTestLeaf& m : mapped) ar.MapObject(&m);
                        ar >> r[0] >> r[1] >> r[2];
                      }),
            -1);
  EXPECT_EQ(static_cast<CTestLeaf*>(r[0])->value, 1u);
  EXPECT_EQ(static_cast<CTestLeaf*>(r[1])->value, 2u);
  EXPECT_EQ(r[0], r[2]);
  delete r[0];
  delete r[1];
}

TEST(ArchiveObjects, VersionableClassAcceptsOtherSchemas) {
  Bytes b = Cat({{0xFF, 0xFF, 0x05, 0x00, 0x09, 0x00}, Text("CTestNode"), {0x00, 0, 0, 0, 0, 0, 0}});
  CTestNode* n = nullptr;
  EXPECT_EQ(LoadCause(b, [&](CArchive& ar) { ar >> n; }), -1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->loadedSchema, 5u);
  delete n;
}

TEST(ArchiveObjects, SchemaIsResetAfterItIsTaken) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  ar.SetObjectSchema(3);
  EXPECT_EQ(ar.GetObjectSchema(), 3u);
  EXPECT_EQ(ar.GetObjectSchema(), static_cast<UINT>(-1));
}

TEST(ArchiveObjects, RuntimeClassLookupAndCreation) {
  EXPECT_EQ(CRuntimeClass::FromName("CTestNode"), RUNTIME_CLASS(CTestNode));
  EXPECT_EQ(CRuntimeClass::FromName("ctestnode"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("CDWordArray"), RUNTIME_CLASS(CDWordArray));
  EXPECT_EQ(RUNTIME_CLASS(CTestNode)->m_wSchema, 0x80000006u);
  CObject* o = RUNTIME_CLASS(CTestLeaf)->CreateObject();
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CTestLeaf)));
  EXPECT_TRUE(o->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(o->IsKindOf(RUNTIME_CLASS(CTestNode)));
  EXPECT_TRUE(o->IsSerializable());
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestNode, o), nullptr);
  EXPECT_EQ(DYNAMIC_DOWNCAST(CTestLeaf, o), o);
  delete o;
  EXPECT_EQ(RUNTIME_CLASS(CFile)->CreateObject(), nullptr);
}

TEST(ArchiveObjects, ClassRegistrationFollowsItsRecord) {
  static CRuntimeClass scratch = {"CScratchClass", 1, 1, nullptr, RUNTIME_CLASS(CObject), nullptr};
  {
    QelClassRegistration reg(&scratch);
    EXPECT_EQ(CRuntimeClass::FromName("CScratchClass"), &scratch);
  }
  EXPECT_EQ(CRuntimeClass::FromName("CScratchClass"), nullptr);
}

// ---------------------------------------------------------------------------
// Malformed input

TEST(ArchiveMalformed, EveryTruncationRaisesTheArchiveException) {
  Bytes whole = NodeGolden();
  for (size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
    CObject* p = nullptr;
    EXPECT_EQ(LoadCause(cut, [&](CArchive& ar) { ar >> p; }), CArchiveException::endOfFile) << n;
    FreeLoaded();
  }
}

TEST(ArchiveMalformed, CountsAndLengthsBeyondTheDataAllocateNothing) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(CArchive&)> read;
  };
  const Case cases[] = {
      {"count 0xFFFFFFFF",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},
       [](CArchive& ar) {
         CDWordArray a;
         a.Serialize(ar);
       }},
      {"count 0x10000 of strings",
       {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x01, 'a'},
       [](CArchive& ar) {
         CStringArray a;
         a.Serialize(ar);
       }},
      {"DWORD count of 1000 DWORDs in 40 bytes", Cat({{0xE8, 0x03}, Bytes(40, 0)}),
       [](CArchive& ar) {
         CDWordArray a;
         a.Serialize(ar);
       }},
      {"string length 0xFFFFFFFE",
       {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'},
       [](CArchive& ar) {
         CString s;
         ar >> s;
       }},
      {"string length 64-bit escape",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       [](CArchive& ar) {
         CString s;
         ar >> s;
       }},
      {"UTF-16 length 0x7FFFFFFF",
       {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0},
       [](CArchive& ar) {
         CString s;
         ar >> s;
       }},
      {"list count 60000",
       {0x60, 0xEA, 0x01, 'x'},
       [](CArchive& ar) {
         CStringList l;
         l.Serialize(ar);
       }},
  };
  for (const Case& c : cases) {
    g_largest = 0;
    g_watch = true;
    int cause = LoadCause(c.bytes, c.read);
    g_watch = false;
    EXPECT_EQ(cause, CArchiveException::endOfFile) << c.what;
    EXPECT_LT(g_largest.load(), 64u * 1024) << c.what;
  }
}

TEST(ArchiveMalformed, UnknownOrUnexpectedClassesAreRefused) {
  Bytes unknown = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, Text("CNone"), {0, 0, 0, 0}});
  CObject* p = nullptr;
  EXPECT_EQ(LoadCause(unknown, [&](CArchive& ar) { ar >> p; }), CArchiveException::badClass);

  // A leaf where a node is asked for.
  Bytes leaf = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, Text("CTestLeaf"), {7, 0, 0, 0}});
  CTestNode* node = nullptr;
  EXPECT_EQ(LoadCause(leaf, [&](CArchive& ar) { ar >> node; }), CArchiveException::badClass);

  // A class name of 64 characters or more.
  Bytes longName = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x40, 0x00}, Bytes(64, 'C'), {0, 0}});
  EXPECT_EQ(LoadCause(longName, [&](CArchive& ar) { ar >> p; }), CArchiveException::badClass);

  // A class that exists but is not serialisable.
  Bytes notSerial = Cat({{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00}, Text("CFile")});
  EXPECT_EQ(LoadCause(notSerial, [&](CArchive& ar) { ar >> p; }), CArchiveException::badClass);

  // A non-versionable class stored with another schema.
  Bytes schema = Cat({{0xFF, 0xFF, 0x02, 0x00, 0x09, 0x00}, Text("CTestLeaf"), {7, 0, 0, 0}});
  EXPECT_EQ(LoadCause(schema, [&](CArchive& ar) { ar >> p; }), CArchiveException::badSchema);
}

TEST(ArchiveMalformed, ReferencesTheArchiveNeverDefinedAreRefused) {
  CObject* p = nullptr;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes leaf = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, Text("CTestLeaf"), {7, 0, 0, 0}});
  const Case cases[] = {
      {"object 5 of an empty map", {0x05, 0x00}},
      {"class 1 of an empty map", {0x01, 0x80, 0, 0, 0, 0}},
      {"long object index", {0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}},
      {"long class index", {0xFF, 0x7F, 0x09, 0x00, 0x00, 0x80}},
      {"object tag naming a class", Cat({leaf, {0x01, 0x00}})},
      {"class tag naming an object", Cat({leaf, {0x02, 0x80, 0, 0, 0, 0}})},
      {"object beyond the map", Cat({leaf, {0x03, 0x00}})},
  };
  for (const Case& c : cases) {
    std::vector<CObject*> read;
    EXPECT_EQ(LoadCause(c.bytes,
                        [&](CArchive& ar) {
                          for (;;) {
                            ar >> p;
                            read.push_back(p);
                          }
                        }),
              CArchiveException::badIndex)
        << c.what;
    read.clear();
    FreeLoaded();
  }
}

// An object whose Serialize raises is freed before the exception leaves
// ReadObject, also when it sits inside another object (whose Serialize
// raises in turn), and a later reference to it is refused.
TEST(ArchiveMalformed, ObjectWhoseLoadRaisesIsFreed) {
  const Bytes thrower = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x0C, 0x00}, Text("CTestThrower")});
  struct Case {
    const char* what;
    Bytes bytes;
    int cause;
  } cases[] = {
      {"alone", Cat({thrower, {0xAD, 0x0B, 0, 0}}), CArchiveException::genericException},
      {"inside another", Cat({thrower, {0x01, 0, 0, 0}, {0x01, 0x80}, {0xAD, 0x0B, 0, 0}}),
       CArchiveException::genericException},
      {"data ends inside it", Cat({thrower, {0xAD, 0x0B}}), CArchiveException::endOfFile},
  };
  for (const Case& c : cases) {
    CObject* p = nullptr;
    EXPECT_EQ(LoadCause(c.bytes, [&](CArchive& ar) { ar >> p; }), c.cause) << c.what;
    EXPECT_EQ(CTestThrower::live, 0) << c.what;
    FreeLoaded();
  }

  // A caller that goes on after the failure: the thrower's index (2) no
  // longer names an object.
  Bytes again = Cat({thrower, {0xAD, 0x0B, 0, 0}, {0x02, 0x00}});
  Bytes copy(again);
  CMemFile file(copy.data(), static_cast<UINT>(copy.size()));
  CArchive ar(&file, CArchive::load);
  CObject* p = nullptr;
  try {
    ar >> p;
  } catch (CArchiveException* e) {
    e->Delete();
  }
  EXPECT_EQ(CTestThrower::live, 0);
  try {
    ar >> p;
    ADD_FAILURE() << "a reference to the freed object was handed out";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::badIndex);
    e->Delete();
  }
}

// Objects read inside an object whose load raised belonged to it (it may
// have freed them): a later reference to one of them is refused.
TEST(ArchiveMalformed, ObjectsReadInsideAFailedObjectAreNotHandedOutAgain) {
  // Node (class 1, object 2) with an empty name, leaf a (class 3, object 4,
  // value 7), then b names the node class where a leaf is wanted; after
  // the failure the caller reads a reference to object 4.
  Bytes bytes = Cat({{0xFF, 0xFF, 0x06, 0x00, 0x09, 0x00},
                     Text("CTestNode"),
                     {0x00},
                     {0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00},
                     Text("CTestLeaf"),
                     {0x07, 0, 0, 0},
                     {0x01, 0x80},
                     {0x04, 0x00}});
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  CObject* p = nullptr;
  try {
    ar >> p;
    ADD_FAILURE() << "the node loaded";
  } catch (CArchiveException* e) {
    e->Delete();
  }
  try {
    ar >> p;
    ADD_FAILURE() << "the leaf read inside the failed node was handed out again";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::badIndex);
    e->Delete();
  }
  FreeLoaded();
}

// ReadNewObject takes a new object or null and refuses a reference to an
// object read before, which another owner holds.
TEST(ArchiveObjects, ReadNewObjectRefusesAReferenceToAnObjectReadBefore) {
  Bytes bytes = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00},
                     Text("CTestLeaf"),
                     {0x07, 0, 0, 0},
                     {0x00, 0x00},
                     {0x01, 0x80},
                     {0x08, 0, 0, 0},
                     {0x02, 0x00}});
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  auto* first = static_cast<CTestLeaf*>(ar.ReadNewObject(RUNTIME_CLASS(CTestLeaf)));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->value, 7u);
  EXPECT_EQ(ar.ReadNewObject(RUNTIME_CLASS(CTestLeaf)), nullptr);
  auto* second = static_cast<CTestLeaf*>(ar.ReadNewObject(RUNTIME_CLASS(CTestLeaf)));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->value, 8u);
  try {
    ar.ReadNewObject(RUNTIME_CLASS(CTestLeaf));
    ADD_FAILURE() << "a reference to the first leaf was taken as a new object";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::badIndex);
    e->Delete();
  }
  FreeLoaded();
}

namespace {

// A chain of `depth` nodes, each the child of the one before: the first
// with its class record, the others naming the class by index 1.
Bytes NodeChain(size_t depth) {
  Bytes out = Cat({{0xFF, 0xFF, 0x06, 0x00, 0x09, 0x00}, Text("CTestNode"), {0x00, 0x00, 0x00, 0x00, 0x00}});
  for (size_t i = 1; i < depth; ++i) out.insert(out.end(), {0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00});
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

}  // namespace

// Objects nest at most kMaxObjectDepth deep; a deeper chain is refused with
// the generic cause instead of running out of stack, and nothing of it stays
// allocated.
TEST(ArchiveMalformed, NestingDeeperThanTheLimitIsRefused) {
  const size_t limit = CArchive::kMaxObjectDepth;
  struct Case {
    size_t depth;
    int cause;
  } cases[] = {{limit, -1},
               {limit + 1, CArchiveException::genericException},
               {100000, CArchiveException::genericException}};
  for (const Case& c : cases) {
    CTestNode* root = nullptr;
    EXPECT_EQ(LoadCause(NodeChain(c.depth), [&](CArchive& ar) { ar >> root; }), c.cause) << c.depth;
    if (c.cause == -1) {
      size_t depth = 0;
      for (CTestNode* n = root; n != nullptr; n = n->child) ++depth;
      EXPECT_EQ(depth, c.depth);
      EXPECT_EQ(Loaded().size(), c.depth);
    } else {
      EXPECT_TRUE(Loaded().empty()) << c.depth;
    }
    FreeLoaded();
  }
}

// ReadSharedObject: a new object is owned by the shared pointer, a later
// reference to it gives the same owner, a reference to an object that
// ReadObject handed out comes without ownership.
TEST(ArchiveObjects, SharedReadsShareOneOwner) {
  CTestLeaf leaf;
  leaf.value = 5;
  CTestLeaf other;
  other.value = 6;
  Bytes b = Store([&](CArchive& ar) { ar << &leaf << &leaf << &other << &other; });
  std::shared_ptr<CObject> first, second, borrowed;
  CObject* plain = nullptr;
  ASSERT_EQ(LoadCause(b,
                      [&](CArchive& ar) {
                        first = ar.ReadSharedObject(RUNTIME_CLASS(CTestLeaf));
                        second = ar.ReadSharedObject(RUNTIME_CLASS(CTestLeaf));
                        plain = ar.ReadObject(RUNTIME_CLASS(CTestLeaf));
                        borrowed = ar.ReadSharedObject(RUNTIME_CLASS(CTestLeaf));
                      }),
            -1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.use_count(), 2);  // the archive's own share is gone with it
  EXPECT_EQ(static_cast<CTestLeaf*>(first.get())->value, 5u);
  EXPECT_EQ(borrowed.get(), plain);
  EXPECT_EQ(borrowed.use_count(), 0);
  first.reset();
  EXPECT_EQ(Loaded().size(), 2u);
  second.reset();
  EXPECT_EQ(Loaded().size(), 1u);  // only the one ReadObject handed out
  delete plain;
}

TEST(ArchiveMalformed, WrongDirectionRaisesWithTheFileName) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    DWORD d = 0;
    try {
      ar >> d;
      FAIL() << "read from a storing archive";
    } catch (CArchiveException* e) {
      EXPECT_EQ(e->m_cause, CArchiveException::writeOnly);
      e->Delete();
    }
  }
  Bytes data = {1, 2, 3, 4};
  CMemFile in(data.data(), 4);
  in.SetFilePath("/tmp/project.bin");
  CArchive ar(&in, CArchive::load);
  try {
    ar << static_cast<DWORD>(1);
    FAIL() << "write to a loading archive";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::readOnly);
    EXPECT_STREQ(e->m_strFileName, "/tmp/project.bin");
    EXPECT_NE(e->GetErrorText().Find("/tmp/project.bin"), -1);
    e->Delete();
  }
}

// ---------------------------------------------------------------------------
// Files, offsets and buffering

TEST(ArchiveFiles, LoadsFromAnOffsetAndGivesBackWhatItReadAhead) {
  Bytes data = {'J', 'U', 'N', 'K', '!', 0x78, 0x56, 0x34, 0x12, 0x03, 'a', 'b', 'c', 'T', 'A', 'I', 'L'};
  CMemFile file(data.data(), static_cast<UINT>(data.size()));
  file.Seek(5, CFile::begin);
  {
    CArchive ar(&file, CArchive::load);
    DWORD d = 0;
    CString s;
    ar >> d >> s;
    EXPECT_EQ(d, 0x12345678u);
    EXPECT_STREQ(s, "abc");
    ar.Close();
  }
  EXPECT_EQ(file.GetPosition(), 13u);
}

TEST(ArchiveFiles, RoundTripBeyondTheBufferOverARealFile) {
  char path[] = "/tmp/qel-mfc-archiveXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Bytes block(10000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i * 7);
  {
    CFile f(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive);
    CArchive ar(&f, CArchive::store, 512);
    for (DWORD i = 0; i < 3000; ++i) ar << i;
    ar.Write(block.data(), static_cast<UINT>(block.size()));
    CStringArray names;
    names.Add("first");
    names.Add(CString('x', 1000));
    names.Serialize(ar);
    ar.WriteString("line one\r\nline two\n");
    ar.Close();
    f.Close();
  }
  {
    CFile f(path, CFile::modeRead | CFile::shareDenyWrite);
    CArchive ar(&f, CArchive::load, 512);
    for (DWORD i = 0; i < 3000; ++i) {
      DWORD v = 0;
      ar >> v;
      ASSERT_EQ(v, i);
    }
    Bytes back(block.size());
    EXPECT_EQ(ar.Read(back.data(), static_cast<UINT>(back.size())), block.size());
    EXPECT_EQ(back, block);
    CStringArray names;
    names.Serialize(ar);
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_STREQ(names[0], "first");
    EXPECT_EQ(names[1].GetLength(), 1000);
    CString line;
    EXPECT_TRUE(ar.ReadString(line));
    EXPECT_STREQ(line, "line one");
    EXPECT_TRUE(ar.ReadString(line));
    EXPECT_STREQ(line, "line two");
    EXPECT_FALSE(ar.ReadString(line));
    BYTE extra;
    EXPECT_EQ(ar.Read(&extra, 1), 0u);
  }
  CFile::Remove(path);
}

TEST(ArchiveFiles, LoadLimitBoundsAStream) {
  Bytes data = {0x02, 'h', 'i', 0x05, 'w', 'o', 'r', 'l', 'd'};
  CString a, b;
  EXPECT_EQ(LoadCause(data,
                      [&](CArchive& ar) {
                        ar.SetLoadLimit(5);
                        ar >> a >> b;
                      }),
            CArchiveException::endOfFile);
  EXPECT_STREQ(a, "hi");
}

TEST(ArchiveFiles, CollectionsSerialiseAsCountThenElements) {
  CDWordArray dw;
  dw.Add(1);
  dw.Add(0xA0B0C0D0);
  CByteArray by;
  by.Add(9);
  CStringArray sa;
  sa.Add("ab");
  CMapStringToString map;
  map["k"] = "v";
  Bytes b = Store([&](CArchive& ar) {
    dw.Serialize(ar);
    by.Serialize(ar);
    sa.Serialize(ar);
    map.Serialize(ar);
  });
  Bytes want = {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0xB0, 0xA0,  // CDWordArray
                0x01, 0x00, 0x09,                                            // CByteArray
                0x01, 0x00, 0x02, 'a',  'b',                                 // CStringArray
                0x01, 0x00, 0x01, 'k',  0x01, 'v'};                          // CMapStringToString
  EXPECT_EQ(b, want);
  CDWordArray dw2;
  CByteArray by2;
  CStringArray sa2;
  CMapStringToString map2;
  ASSERT_EQ(LoadCause(b,
                      [&](CArchive& ar) {
                        dw2.Serialize(ar);
                        by2.Serialize(ar);
                        sa2.Serialize(ar);
                        map2.Serialize(ar);
                      }),
            -1);
  ASSERT_EQ(dw2.GetSize(), 2);
  EXPECT_EQ(dw2[1], 0xA0B0C0D0u);
  EXPECT_EQ(by2[0], 9);
  EXPECT_STREQ(sa2[0], "ab");
  CString v;
  EXPECT_TRUE(map2.Lookup("k", v));
  EXPECT_STREQ(v, "v");
}

TEST(ArchiveFiles, TimeValuesUseEightBytes) {
  CTime t(static_cast<LONGLONG>(0x01020304));
  CTimeSpan span(-2);
  Bytes b = Store([&](CArchive& ar) { ar << t << span; });
  EXPECT_EQ(b, (Bytes{0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  CTime t2;
  CTimeSpan s2;
  EXPECT_EQ(LoadCause(b, [&](CArchive& ar) { ar >> t2 >> s2; }), -1);
  EXPECT_EQ(t2, t);
  EXPECT_EQ(s2, span);
}

TEST(ArchiveFiles, ValuesAcrossBufferBoundaries) {
  // Mixed widths through the smallest buffer: values straddle every refill.
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store, 128);
    for (DWORD i = 0; i < 2000; ++i) {
      ar << static_cast<BYTE>(i) << static_cast<WORD>(i * 3) << i * 7 << static_cast<ULONGLONG>(i) * 0x100000001ULL;
      if (i % 97 == 0) ar << CString('s', static_cast<int>(i % 300));
    }
    ar.Close();
  }
  EXPECT_GT(file.GetLength(), 2000u * 15);
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load, 128);
  for (DWORD i = 0; i < 2000; ++i) {
    BYTE b;
    WORD w;
    DWORD d;
    ULONGLONG q;
    ar >> b >> w >> d >> q;
    ASSERT_EQ(b, static_cast<BYTE>(i));
    ASSERT_EQ(w, static_cast<WORD>(i * 3));
    ASSERT_EQ(d, i * 7);
    ASSERT_EQ(q, static_cast<ULONGLONG>(i) * 0x100000001ULL);
    if (i % 97 == 0) {
      CString s;
      ar >> s;
      ASSERT_EQ(s.GetLength(), static_cast<int>(i % 300));
    }
  }
  BYTE extra;
  EXPECT_EQ(ar.Read(&extra, 1), 0u);
}

TEST(ArchiveMalformed, MutatedArchivesEitherLoadOrRaiseTheArchiveException) {
  const Bytes golden = NodeGolden();
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int loaded = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = golden;
    int flips = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < flips; ++i) b[next() % b.size()] = static_cast<BYTE>(next());
    if (next() % 4 == 0) b.resize(next() % b.size());
    CObject* p = nullptr;
    int cause = -2;
    try {
      cause = LoadCause(b, [&](CArchive& ar) { ar >> p; });
    } catch (CException* e) {
      ADD_FAILURE() << "round " << round << ": not an archive exception: " << e->GetRuntimeClass()->m_lpszClassName;
      e->Delete();
    }
    if (cause == -1) {
      ++loaded;
    } else {
      ++refused;
    }
    FreeLoaded();
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(loaded + refused, 3000);
}
