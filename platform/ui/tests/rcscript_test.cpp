#include "ui/rcscript.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QPixmap>
#include <fstream>

#include "qeltest/temp_folder.h"
#include "ui/gdi.h"
#include "ui/testkit/uitest.h"

#include "ui/uidefs.h"

using qelui::RcScript;

namespace {

const char kScript[] = R"rc(
// A small module with every kind of resource the reader knows.
#pragma code_page(65001)
LANGUAGE 9, 1
100 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Sample ""quoted"""
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    LTEXT           "&Count:", -1, 7, 9, 40, 8
    EDITTEXT        1001, 50, 7, 40, 14, ES_AUTOHSCROLL | ES_NUMBER
    CONTROL         "", 1002, "msctls_updown32", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY, 90, 7, 10, 14
    AUTOCHECKBOX    "Enable", 1003, 7, 30, 80, 10
    AUTORADIOBUTTON "One", 1004, 7, 44, 80, 10, WS_GROUP | WS_TABSTOP
    CONTROL         "Two", 1005, "Button", BS_AUTORADIOBUTTON, 7, 56, 80, 10
    COMBOBOX        1006, 7, 70, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
    ICON            "", 1007, 120, 7, 20, 20
    DEFPUSHBUTTON   "OK", IDOK, 143, 99, 50, 14
    PUSHBUTTON      "Cancel", IDCANCEL, 90, 99, 50, 14, NOT WS_TABSTOP
END

128 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&New\tCtrl+N", 57600
        MENUITEM SEPARATOR
        MENUITEM "E&xit", 57665, GRAYED
    END
END

128 ACCELERATORS
BEGIN
    "N", 57600, VIRTKEY, CONTROL, NOINVERT
    VK_DELETE, 57632, VIRTKEY
    "^C", 57634
END

6756 BITMAP "browse.png"

1 VERSIONINFO
 FILEVERSION 4,60,1214,0
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        VALUE "FileVersion", "4.60"
    END
END

STRINGTABLE
BEGIN
    322, "No limit"
    333 "Options"
    334 "Line\nbreak \"x\""
END
)rc";

TEST(RcScript, ReadsDialogControlsMenusAcceleratorsBitmapsAndStrings) {
  RcScript s;
  std::string err;
  ASSERT_TRUE(s.Parse(kScript, &err)) << err;
  const qelui::RcDialog* d = s.Dialog(100);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->caption, "Sample \"quoted\"");
  EXPECT_EQ(d->cx, 200);
  EXPECT_EQ(d->fontFace, "MS Shell Dlg");
  EXPECT_TRUE(d->style & WS_CAPTION);
  ASSERT_EQ(d->controls.size(), 10u);

  // clang-format off
  struct Want {
    const char* cls;
    int id;
    DWORD typeBits;
  } want[] = {
      {"Static", -1, SS_LEFT},           {"Edit", 1001, ES_NUMBER},
      {"msctls_updown32", 1002, UDS_AUTOBUDDY}, {"Button", 1003, BS_AUTOCHECKBOX},
      {"Button", 1004, BS_AUTORADIOBUTTON},     {"Button", 1005, BS_AUTORADIOBUTTON},
      {"ComboBox", 1006, CBS_DROPDOWNLIST},     {"Static", 1007, SS_ICON},
      {"Button", IDOK, BS_DEFPUSHBUTTON},       {"Button", IDCANCEL, BS_PUSHBUTTON},
  };
  // clang-format on
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d->controls[i].cls, want[i].cls);
    EXPECT_EQ(d->controls[i].id, want[i].id);
    EXPECT_EQ(d->controls[i].style & want[i].typeBits, want[i].typeBits);
    EXPECT_TRUE(d->controls[i].style & WS_CHILD);
  }
  EXPECT_TRUE(d->controls[4].style & WS_GROUP);
  EXPECT_FALSE(d->controls[5].style & WS_GROUP);
  EXPECT_FALSE(d->controls[9].style & WS_TABSTOP) << "NOT clears a bit";
  EXPECT_EQ(d->controls[2].x, 90);
  EXPECT_EQ(d->controls[2].cy, 14);

  const qelui::RcMenu* m = s.Menu(128);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->items.size(), 1u);
  EXPECT_TRUE(m->items[0].popup);
  ASSERT_EQ(m->items[0].items.size(), 3u);
  EXPECT_EQ(m->items[0].items[0].text, "&New\tCtrl+N");
  EXPECT_TRUE(m->items[0].items[1].separator);
  EXPECT_TRUE(m->items[0].items[2].grayed);

  const qelui::RcAccelTable* a = s.Accelerators(128);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->entries.size(), 3u);
  EXPECT_EQ(a->entries[0].key, 'N');
  EXPECT_EQ(a->entries[0].flags, qelui::kFVirtKey | qelui::kFControl);
  EXPECT_EQ(a->entries[1].key, 0x2E);
  EXPECT_EQ(a->entries[2].key, 3) << "^C is control-C";
  EXPECT_EQ(a->entries[2].cmd, 57634);

  EXPECT_EQ(s.BitmapPath(6756), "browse.png");
  std::string str;
  ASSERT_TRUE(s.String(322, &str));
  EXPECT_EQ(str, "No limit");
  ASSERT_TRUE(s.String(334, &str));
  EXPECT_EQ(str, "Line\nbreak \"x\"");
  EXPECT_FALSE(s.String(999, &str));
}

TEST(RcScript, RefusesMalformedScriptsWithTheLine) {
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {"100 DIALOGEX 0, 0, 10\nBEGIN\nEND\n", "line 2: ',' expected"},
      {"100 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"x\", 1, 0, 0, 1\nEND\n", "line 4: ',' expected"},
      {"100 DIALOGEX 0,0,1,1\nBEGIN\n  FOO 1, 2\nEND\n", "unknown control"},
      {"100 DIALOGEX 0,0,1,1\nBEGIN\n  LTEXT \"x\", 1, 0, 0, 1, 1, WS_NONSENSE\nEND\n", "unknown symbol"},
      {"STRINGTABLE\nBEGIN\n 1 \"unterminated\nEND\n", "unterminated string"},
      {"100 DIALOGEX 0,0,1,1\nBEGIN\n", "END expected"},
      {"1 BITMAP \"../etc/passwd\"\n", "plain name"},
      {"/* never closed", "unterminated comment"},
      {"STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END", "twice"},
      {"0x12345678901234567 MENU BEGIN END", "too long"},
  };
  for (const Case& c : cases) {
    RcScript s;
    std::string err;
    EXPECT_FALSE(s.Parse(c.text, &err)) << c.text;
    EXPECT_NE(err.find(c.fault), std::string::npos) << c.text << " -> " << err;
    EXPECT_EQ(s.Dialog(100), nullptr);
  }
}

namespace {

std::string Repeat(const std::string& part, size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

// A dialog whose style is the expression, on line 2.
std::string DialogStyle(const std::string& expression) {
  return "100 DIALOGEX 0,0,1,1\nSTYLE " + expression + "\nBEGIN\nEND\n";
}

// A menu with `depth` POPUPs one inside the other, each on two lines from
// line 3 on, and one item in the innermost.
std::string NestedPopups(size_t depth) {
  return "200 MENU\nBEGIN\n" + Repeat("POPUP \"p\"\nBEGIN\n", depth) + "MENUITEM \"x\", 1\n" + Repeat("END\n", depth) +
         "END\n";
}

}  // namespace

// Nesting is bounded (parentheses, signs, POPUP blocks: 100 levels) and the
// constant arithmetic is checked: a script beyond either is refused with the
// line, before the stack or the 64-bit range runs out; one within them reads.
TEST(RcScript, NestingAndArithmeticStayInBounds) {
  struct Case {
    std::string text;
    const char* fault;  // null: the script reads
  } cases[] = {
      {DialogStyle(Repeat("(", 100) + "5" + Repeat(")", 100)), nullptr},
      {DialogStyle(Repeat("(", 101) + "5" + Repeat(")", 101)), "line 2: nested too deeply"},
      {DialogStyle(Repeat("(", 100000) + "5" + Repeat(")", 100000)), "line 2: nested too deeply"},
      {DialogStyle(Repeat("- ", 100000) + "5"), "line 2: nested too deeply"},
      {DialogStyle(Repeat("~", 100000) + "5"), "line 2: nested too deeply"},
      {DialogStyle("-0x8000000000000000"), "line 2: value out of range"},
      {DialogStyle("0x7FFFFFFFFFFFFFFF + 1"), "line 2: value out of range"},
      {DialogStyle("0 - 0x7FFFFFFFFFFFFFFF - 2"), "line 2: value out of range"},
      {DialogStyle("0x7FFFFFFFFFFFFFFF - 0x7FFFFFFFFFFFFFF0 + -(-5) - 20"), nullptr},
      {NestedPopups(100), nullptr},
      {NestedPopups(101), "line 203: nested too deeply"},
      {NestedPopups(60000), "line 203: nested too deeply"},
  };
  for (const Case& c : cases) {
    RcScript s;
    std::string err;
    const std::string head = c.text.substr(0, 60);
    if (c.fault == nullptr) {
      EXPECT_TRUE(s.Parse(c.text, &err)) << head << " -> " << err;
    } else {
      EXPECT_FALSE(s.Parse(c.text, &err)) << head;
      EXPECT_NE(err.find(c.fault), std::string::npos) << head << " -> " << err;
    }
  }
  RcScript s;
  std::string err;
  ASSERT_TRUE(s.Parse(DialogStyle(Repeat("(", 100) + "5" + Repeat(")", 100)), &err)) << err;
  EXPECT_EQ(s.Dialog(100)->style, 5u);
  ASSERT_TRUE(s.Parse(DialogStyle("0x7FFFFFFFFFFFFFFF - 0x7FFFFFFFFFFFFFF0 + -(-5) - 20"), &err)) << err;
  EXPECT_EQ(s.Dialog(100)->style, 0u);
  ASSERT_TRUE(s.Parse(NestedPopups(100), &err)) << err;
  const qelui::RcMenuItem* item = &s.Menu(200)->items[0];
  for (int i = 1; i < 100; ++i) item = &item->items[0];
  ASSERT_EQ(item->items.size(), 1u);
  EXPECT_EQ(item->items[0].text, "x");
}

TEST(RcScript, ModulesByHandleAndTheCurrentModule) {
  std::string path = std::string(QEL_OUT_DIR) + "/rkw1033.rc";
  std::string err;
  HINSTANCE h = qelui::RcLoadModule(path, &err);
  ASSERT_NE(h, nullptr) << err;
  qelui::RcSetCurrentModule(h);
  EXPECT_FALSE(qelui::RcString(333).empty());
  ASSERT_NE(qelui::RcModule(h), nullptr);
  EXPECT_NE(qelui::RcModule(h)->Dialog(340), nullptr);
  EXPECT_EQ(qelui::RcLoadModule("/nonexistent/x.rc", &err), nullptr);
  qelui::RcFreeModule(h);
  EXPECT_EQ(qelui::RcModule(h), nullptr);
  EXPECT_EQ(qelui::RcCurrentModule(), nullptr);
}

TEST(RcScript, CursorsComeWithTheirHotSpot) {
  RcScript parsed;
  std::string err;
  ASSERT_TRUE(parsed.Parse("7158 CURSOR \"nodrop.cur\"\n", &err)) << err;
  EXPECT_EQ(parsed.CursorPath(7158), "nodrop.cur");
  EXPECT_EQ(parsed.CursorPath(7159), "");

  qeluitest::Init();
  HINSTANCE h = qelui::RcLoadModule(std::string(QEL_OUT_DIR) + "/rkw1033.rc", &err);
  ASSERT_NE(h, nullptr) << err;
  qelui::RcSetCurrentModule(h);
  struct {
    int id;
  } cases[] = {{30980}, {30981}};
  for (auto& c : cases) {
    HCURSOR cursor = qelui::LoadCursorResource(c.id);
    ASSERT_NE(cursor, nullptr) << c.id;
    EXPECT_EQ(qelui::LoadCursorResource(c.id), cursor) << "one shared handle";
    const QCursor q = qelui::CursorOf(cursor);
    EXPECT_EQ(q.hotSpot(), QPoint(16, 16)) << c.id;
    EXPECT_EQ(q.pixmap().size(), QSize(32, 32)) << c.id;
    const QImage img = q.pixmap().toImage();
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the corner is clear";
    EXPECT_EQ(qAlpha(img.pixel(16, 16)), 255) << "the hot spot is drawn";
  }
  EXPECT_NE(qelui::LoadCursorResource(30980), qelui::LoadCursorResource(30981));
  EXPECT_EQ(qelui::LoadCursorResource(4711), nullptr);
  qelui::RcFreeModule(h);

  // Damaged files give no cursor.
  qeltest::TempFolder dir("rccursor");
  const std::string header("\0\0\2\0\1\0", 6);
  struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"empty.cur", ""},
      {"icon.cur", std::string("\0\0\1\0\1\0", 6) + std::string(16, '\0')},
      {"short.cur", header + std::string(10, '\0')},
      {"offset.cur", header + std::string("\x20\x20\0\0\x10\0\x10\0\xff\xff\0\0\x16\0\0\0", 16)},
  };
  std::string script;
  int id = 1;
  for (auto& b : bad) {
    std::ofstream(dir / b.name, std::ios::binary) << b.bytes;
    script += std::to_string(id++) + " CURSOR \"" + b.name + "\"\n";
  }
  std::ofstream(dir / "t.rc") << script;
  h = qelui::RcLoadModule(dir / "t.rc", &err);
  ASSERT_NE(h, nullptr) << err;
  qelui::RcSetCurrentModule(h);
  for (int i = 1; i < id; ++i) EXPECT_EQ(qelui::LoadCursorResource(i), nullptr) << bad[i - 1].name;
  qelui::RcFreeModule(h);
}

}  // namespace
