// File icons by name through the desktop's type database, and their copies
// into an owner's list through the cache.
#include <gtest/gtest.h>

#include "shell/system_image_list.h"
#include "shell_fixture.h"
#include "ui/testkit/frame_driver.h"

namespace {

using SystemImageListTest = ShellTest;

// The two text files share one icon, so the second lookup gives the cached index 0 and the list
// stays at one image. The folder has a different icon and is appended as image 1.
TEST_F(SystemImageListTest, SameFileTwiceIsACacheHit) {
  CSystemImageList icons;
  icons.SetDestination(icons.GetImageList(TRUE));
  ASSERT_EQ(icons.GetImageList(TRUE)->GetImageCount(), 0);
  int first = icons.GetFileIcon("notes.txt", "/nowhere/notes.txt", FALSE, TRUE, FALSE, nullptr, TRUE);
  EXPECT_EQ(first, 0) << "the first copy of the process";
  EXPECT_EQ(icons.GetImageList(TRUE)->GetImageCount(), 1);
  EXPECT_EQ(icons.GetFileIcon("other.txt", "/nowhere/other.txt", FALSE, TRUE, FALSE, nullptr, TRUE), 0);
  EXPECT_EQ(icons.GetImageList(TRUE)->GetImageCount(), 1) << "a hit adds nothing";
  int folder = icons.GetFileIcon("Music", "/nowhere/Music", FALSE, TRUE, TRUE, nullptr, TRUE);
  EXPECT_EQ(folder, 1);
  EXPECT_EQ(icons.GetImageList(TRUE)->GetImageCount(), 2);
  // ResetCache forgets the cached indices but leaves the two copied images in the list, so the
  // next copy is appended as image 2 rather than 0.
  icons.ResetCache();
  EXPECT_EQ(icons.GetFileIcon("notes.txt", "/nowhere/notes.txt", FALSE, TRUE, FALSE, nullptr, TRUE), 2)
      << "after a reset the icon is copied again";
}

// Both owners ask for the same icon. A cache shared between the lists would give b the index 3,
// which its one-image list does not have.
TEST_F(SystemImageListTest, EachDestinationListHasItsOwnCache) {
  CSystemImageList a, b;
  CImageList own, empty;
  ASSERT_TRUE(own.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4));
  ASSERT_TRUE(empty.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4));
  // Three filler images make the first copy land at 3, so the two lists expect different numbers.
  for (int i = 0; i < 3; ++i) qeluitest::AddSolidImage(own, 16, 16, RGB(255, 0, 0));
  a.SetDestination(&own);
  b.SetDestination(&empty);
  EXPECT_EQ(a.GetFileIcon("song.mp3", "song.mp3", FALSE, TRUE, FALSE, nullptr, TRUE), 3);
  EXPECT_EQ(b.GetFileIcon("song.mp3", "song.mp3", FALSE, TRUE, FALSE, nullptr, TRUE), 0)
      << "another list's copy is not handed out";
  // Asked again after b has made its own copy. The count of 4, three fillers and one copy, shows
  // that a's cache entry survived b's lookup.
  EXPECT_EQ(a.GetFileIcon("song.mp3", "song.mp3", FALSE, TRUE, FALSE, nullptr, TRUE), 3);
  EXPECT_EQ(own.GetImageCount(), 4);
  EXPECT_EQ(empty.GetImageCount(), 1);
}

// Without the copy flag, or in the large size, GetFileIcon returns an index into the desktop lists
// and leaves the owner's list empty.
TEST_F(SystemImageListTest, DesktopIndexAndTypeNameWithoutCopy) {
  CSystemImageList icons;
  CImageList own;
  ASSERT_TRUE(own.Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 4));
  icons.SetDestination(&own);
  CString type;
  // The upper-case extension must lead to the same type name as the lower-case one.
  int txt = icons.GetFileIcon("README.TXT", "/x/README.TXT", FALSE, TRUE, FALSE, &type, FALSE);
  EXPECT_EQ(std::string(type), qeluitest::TypeNameOfFile("readme.txt"));
  EXPECT_FALSE(type.IsEmpty());
  EXPECT_EQ(own.GetImageCount(), 0) << "only small with copy copies";
  EXPECT_GE(txt, 0);
  // Copying is requested here, but the small flag is FALSE, so the result is still the desktop
  // index. Both desktop sizes use the same numbering.
  EXPECT_EQ(icons.GetFileIcon("b.txt", "/x/b.txt", FALSE, FALSE, FALSE, nullptr, TRUE), txt) << "large: same index";
  CString folderType;
  int closed = icons.GetFileIcon("dir", "/x/dir", FALSE, TRUE, TRUE, &folderType, FALSE);
  int open = icons.GetFileIcon("dir", "/x/dir", TRUE, TRUE, TRUE, nullptr, FALSE);
  EXPECT_NE(closed, txt);
  EXPECT_NE(open, closed);
  EXPECT_EQ(std::string(folderType), qeluitest::TypeNameOfMime("inode/directory"));
  // Both desktop lists hold every index, in their sizes.
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(CSystemImageList::DesktopIconList(FALSE), &cx, &cy));
  EXPECT_EQ(cx, 32);
  EXPECT_GT(ImageList_GetImageCount(CSystemImageList::DesktopIconList(FALSE)), open);
  EXPECT_GT(ImageList_GetImageCount(CSystemImageList::DesktopIconList(TRUE)), open);
}

TEST_F(SystemImageListTest, TheLastInstanceFreesTheSharedLists) {
  {
    // The shared lists live as long as some instance does. The block has to end before the next
    // instance is made, or the image copied through the first one would still be counted.
    CSystemImageList one, two;
    EXPECT_EQ(one.GetImageList(TRUE), two.GetImageList(TRUE));
    one.SetDestination(one.GetImageList(TRUE));
    one.GetFileIcon("a.txt", "a.txt", FALSE, TRUE, FALSE, nullptr, TRUE);
    EXPECT_EQ(two.GetImageList(TRUE)->GetImageCount(), 1);
  }
  CSystemImageList again;
  EXPECT_EQ(again.GetImageList(TRUE)->GetImageCount(), 0);
  EXPECT_EQ(again.GetImageList(FALSE)->GetImageCount(), 0);
}

}  // namespace
