// Arrays, lists and maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mfc/afx.h"

namespace {

// An element whose assignment keeps the target's own text, as the disc
// model's sessions and tracks do: moving elements inside an array must keep
// every field all the same.
struct Keeper {
  // The copy constructor carries the text across while the assignment below leaves it alone. The
  // text of an element therefore shows whether the array copy-constructed it or assigned to a slot
  // that already existed.
  CString text;
  DWORD value = 0;
  Keeper() = default;
  Keeper(const Keeper&) = default;
  Keeper& operator=(const Keeper& other) {
    value = other.value;  // text stays
    return *this;
  }
};

// Returns 1 when f raises CInvalidArgException and 0 when it returns normally. An exception of
// another type passes through and fails the calling test.
int CatchInvalidArg(const std::function<void()>& f) {
  try {
    f();
  } catch (CInvalidArgException* e) {
    // MFC exceptions are thrown as pointers, so the handler that ends one has to release it with
    // Delete.
    e->Delete();
    return 1;
  }
  return 0;
}

}  // namespace

TEST(CArrayTest, PositionsOutsideRaiseInvalidArgument) {
  CArray<DWORD, DWORD> a;
  a.Add(1);
  a.Add(2);
  // clang-format off
  const std::vector<std::function<void()>> bad = {
      [&] { a.GetAt(2); },          [&] { a.GetAt(-1); },           [&] { a[5] = 1; },
      [&] { a.SetAt(2, 0); },       [&] { a.ElementAt(-2); },       [&] { a.RemoveAt(2); },
      [&] { a.RemoveAt(0, 3); },    [&] { a.RemoveAt(-1); },        [&] { a.InsertAt(-1, DWORD(0)); },
      [&] { a.InsertAt(0, DWORD(0), 0); }, [&] { a.SetSize(-1); },         [&] { a.SetAtGrow(-1, 0); },
  };
  // clang-format on
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(CatchInvalidArg(bad[i]), 1) << i;
  // The array holds indexes 0 and 1 throughout, so a rejected call must not have done part of its
  // work. RemoveAt(0, 3), for example, may not drop the two elements it could reach before
  // raising.
  EXPECT_EQ(a.GetSize(), 2);
  EXPECT_EQ(a[1], 2u);
}

TEST(CArrayTest, SizeGrowInsertRemove) {
  CArray<DWORD, DWORD> a;
  a.SetSize(3);
  EXPECT_EQ(a[0] + a[1] + a[2], 0u);  // new elements are zero
  // Index 5 lies past the size of 3, so the array grows to 6 and the skipped slots 3 and 4 are
  // zero.
  a.SetAtGrow(5, 9);
  EXPECT_EQ(a.GetSize(), 6);
  EXPECT_EQ(a.GetUpperBound(), 5);
  EXPECT_EQ(a[4], 0u);
  // Two copies of 7 go in at index 1 and the old elements 1 to 5 move up by two, which takes the 9
  // from index 5 to 7.
  a.InsertAt(1, 7, 2);
  std::vector<DWORD> got(a.GetData(), a.GetData() + a.GetSize());
  EXPECT_EQ(got, (std::vector<DWORD>{0, 7, 7, 0, 0, 0, 0, 9}));
  a.InsertAt(10, 4);  // beyond the end: grows
  EXPECT_EQ(a.GetSize(), 11);
  EXPECT_EQ(a[10], 4u);
  // Dropping three elements from the front moves the 9 from index 7 to 4 and the size from 11 to
  // 8.
  a.RemoveAt(0, 3);
  EXPECT_EQ(a.GetSize(), 8);
  EXPECT_EQ(a[4], 9u);
  CArray<DWORD, DWORD> b;
  b.Add(100);
  // Append returns the index of the first element it added, which is the old size.
  EXPECT_EQ(a.Append(b), 8);
  // The pointer overload inserts the elements of another array, here the single 100.
  a.InsertAt(0, &b);
  EXPECT_EQ(a[0], 100u);
  // Copy replaces the contents instead of adding to them, so ten elements become one.
  a.Copy(b);
  EXPECT_EQ(a.GetSize(), 1);
  a.FreeExtra();
  EXPECT_EQ(a.GetSize(), 1);
  a.RemoveAll();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.GetData(), nullptr);  // the storage is freed
}

TEST(CArrayTest, ElementsKeepAllFieldsWhenTheArrayMoves) {
  CArray<Keeper, Keeper&> a;
  for (int i = 0; i < 40; ++i) {
    Keeper k;
    // The fields are filled in place after Add, because assigning a finished Keeper would lose its
    // text.
    a.Add(k);
    a[i].text.Format("t%d", i);
    a[i].value = static_cast<DWORD>(i);
  }
  a.InsertAt(0, a[39]);  // an element of the array itself, inserted while it grows
  // After the insertion, old element i sits at i + 1. Removing indexes 5 to 7 drops t4, t5 and t6,
  // so t7 lands at index 5 and t39 at 37, the last of 40 + 1 - 3 elements.
  a.RemoveAt(5, 3);
  ASSERT_EQ(a.GetSize(), 38);
  EXPECT_EQ(a[0].value, 39u);
  EXPECT_STREQ(a[0].text, "");  // assigned: the new slot keeps its own empty text
  EXPECT_STREQ(a[1].text, "t0");
  EXPECT_STREQ(a[5].text, "t7");
  EXPECT_EQ(a[5].value, 7u);
  EXPECT_STREQ(a[37].text, "t39");

  CArray<CString, const CString&> s;
  s.Add("x");
  for (int i = 0; i < 100; ++i) s.Add(s[0]);  // adding its own element while growing
  EXPECT_EQ(s.GetSize(), 101);
  EXPECT_STREQ(s[100], "x");
  // The copy has its own elements, so emptying the source must not disturb it.
  CArray<CString, const CString&> copy(s);
  s.RemoveAll();
  EXPECT_STREQ(copy[50], "x");
}

TEST(CListTest, PositionsAndEditing) {
  CStringList l;
  // This position is kept and used again below, so it has to stay valid while neighbours are
  // added.
  POSITION b = l.AddTail("b");
  l.AddHead("a");
  l.AddTail("d");
  l.InsertAfter(b, "c");
  l.InsertBefore(l.GetHeadPosition(), "_");
  std::string all;
  // GetNext returns the element at p and moves p on, leaving it null after the tail. That is why
  // the loop has no step of its own.
  for (POSITION p = l.GetHeadPosition(); p != nullptr;) all += l.GetNext(p).GetString();
  EXPECT_EQ(all, "_abcd");
  std::string back;
  for (POSITION p = l.GetTailPosition(); p != nullptr;) back += l.GetPrev(p).GetString();
  EXPECT_EQ(back, "dcba_");
  EXPECT_EQ(l.GetCount(), 5);
  POSITION c = l.Find("c");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(l.GetAt(c), "c");
  // The search starts after the given position, so the only "c" is not found a second time.
  EXPECT_EQ(l.Find("c", c), nullptr);
  EXPECT_EQ(l.FindIndex(2), b);
  // An index past the end gives a null position, unlike the access to an empty list below, which
  // raises.
  EXPECT_EQ(l.FindIndex(5), nullptr);
  l.RemoveAt(c);
  EXPECT_STREQ(l.RemoveHead(), "_");
  EXPECT_STREQ(l.RemoveTail(), "d");
  EXPECT_STREQ(l.GetHead(), "a");
  EXPECT_STREQ(l.GetTail(), "b");
  l.RemoveAll();
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ(CatchInvalidArg([&] { l.GetHead(); }), 1);
  EXPECT_EQ(CatchInvalidArg([&] { l.RemoveTail(); }), 1);

  CPtrList pl;
  int x = 0;
  pl.AddTail(&x);
  EXPECT_EQ(pl.GetHead(), &x);
  CObList ol;
  // A null pointer is stored and counted like another element. The cast gives the literal a
  // definite type for choosing the overload.
  ol.AddTail(static_cast<CObject*>(nullptr));
  EXPECT_EQ(ol.GetCount(), 1);
}

TEST(CMapTest, LookupSetRemoveIterate) {
  CMapStringToString m;
  m.SetAt("one", "1");
  m["two"] = "2";
  m["one"] = "uno";
  EXPECT_EQ(m.GetCount(), 2);
  CString v;
  EXPECT_TRUE(m.Lookup("one", v));
  EXPECT_STREQ(v, "uno");
  // Keys are compared with case, so "ONE" does not match "one".
  EXPECT_FALSE(m.Lookup("ONE", v));
  EXPECT_TRUE(m.RemoveKey("two"));
  EXPECT_FALSE(m.RemoveKey("two"));

  CMapWordToPtr w;
  int vals[300];
  for (WORD i = 0; i < 300; ++i) w[i] = &vals[i];  // grows its table on the way
  EXPECT_EQ(w.GetCount(), 300);
  int seen = 0;
  // The test assumes no iteration order. It checks each value against the key it came with and
  // then compares the number of steps with the count.
  for (POSITION p = w.GetStartPosition(); p != nullptr;) {
    WORD k;
    void* ptr;
    w.GetNextAssoc(p, k, ptr);
    EXPECT_EQ(ptr, &vals[k]);
    ++seen;
  }
  EXPECT_EQ(seen, 300);
  void* found = nullptr;
  EXPECT_TRUE(w.Lookup(299, found));
  EXPECT_EQ(found, &vals[299]);

  CMapPtrToPtr pp;
  pp[&vals[0]] = &vals[1];
  EXPECT_TRUE(pp.Lookup(&vals[0], found));
  CMapStringToPtr sp;
  // A null value is still an entry, so Lookup reports success for it.
  sp["k"] = nullptr;
  EXPECT_TRUE(sp.Lookup("k", found));
  CMapStringToOb so;
  so["k"] = nullptr;
  // Starting from a non-null pointer proves that Lookup wrote the stored null into it.
  CObject* ob = reinterpret_cast<CObject*>(1);
  EXPECT_TRUE(so.Lookup("k", ob));
  EXPECT_EQ(ob, nullptr);
  m.RemoveAll();
  EXPECT_EQ(m.GetStartPosition(), nullptr);
}

TEST(CArrayTest, NamedArraysAndTheirRuntimeClasses) {
  CDWordArray d;
  CStringArray s;
  CUIntArray u;
  CPtrArray p;
  CObArray o;
  CWordArray w;
  CByteArray b;
  EXPECT_TRUE(d.IsKindOf(RUNTIME_CLASS(CDWordArray)));
  EXPECT_STREQ(s.GetRuntimeClass()->m_lpszClassName, "CStringArray");
  EXPECT_TRUE(o.IsSerializable());
  EXPECT_FALSE(p.IsSerializable());
  u.Add(1);
  w.Add(2);
  b.Add(3);
  p.Add(nullptr);
  o.Add(nullptr);
  EXPECT_EQ(u[0] + w[0] + b[0], 6u);
}
