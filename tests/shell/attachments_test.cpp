// Attached images: a window reaches exactly the image files its own open dialog returned.
#include "shell/attachments.hpp"

#include <gtest/gtest.h>

namespace lumivane::shell {
namespace {

TEST(Attachments, OnlyImageNamesHaveAContentType) {
  EXPECT_EQ(attachment_content_type("/a/b.png"), "image/png");
  EXPECT_EQ(attachment_content_type("/a/b.JPG"), "image/jpeg");
  EXPECT_EQ(attachment_content_type("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(attachment_content_type("/a/b.gif"), "image/gif");
  EXPECT_EQ(attachment_content_type("/a/b.WebP"), "image/webp");
  for (const char* refused : {"/a/b.svg", "/a/b.html", "/a/b", "/a.png/b", "/a/b.png.txt", "/a/.png/x"}) {
    EXPECT_FALSE(attachment_content_type(refused)) << refused;
  }
}

TEST(Attachments, AWindowReachesOnlyWhatItsDialogReturned) {
  AttachmentGrants grants;
  grants.grant("main", {"/home/u/Pictures/a b.png", "/home/u/notes.txt", "/home/u/c%20.gif"});

  auto a = grants.resolve("main", "/__attachment/%2Fhome%2Fu%2FPictures%2Fa%20b.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "/home/u/Pictures/a b.png");
  EXPECT_EQ(a->content_type, "image/png");
  // A literal "%" in a file name arrives encoded once more.
  EXPECT_TRUE(grants.resolve("main", "/__attachment/%2Fhome%2Fu%2Fc%2520.gif"));

  // Another window, a file the dialog never returned, a granted file that is no image,
  // a way around the granted name, another prefix.
  EXPECT_FALSE(grants.resolve("settings", "/__attachment/%2Fhome%2Fu%2FPictures%2Fa%20b.png"));
  EXPECT_FALSE(grants.resolve("main", "/__attachment/%2Fetc%2Fpasswd"));
  EXPECT_FALSE(grants.resolve("main", "/__attachment/%2Fhome%2Fu%2Fother.png"));
  EXPECT_FALSE(grants.resolve("main", "/__attachment/%2Fhome%2Fu%2Fnotes.txt"));
  EXPECT_FALSE(grants.resolve("main", "/__attachment/%2Fhome%2Fu%2FPictures%2F..%2FPictures%2Fa%20b.png"));
  EXPECT_FALSE(grants.resolve("main", "/__attachment/%2Fhome%2Fu%2FPictures%2Fa%20b.png%00"));
  EXPECT_FALSE(grants.resolve("main", "/assets/%2Fhome%2Fu%2FPictures%2Fa%20b.png"));

  // Later dialogs add to what was granted.
  grants.grant("settings", {"/tmp/s.webp"});
  EXPECT_TRUE(grants.resolve("settings", "/__attachment/%2Ftmp%2Fs.webp"));
  EXPECT_TRUE(grants.resolve("main", "/__attachment/%2Fhome%2Fu%2FPictures%2Fa%20b.png"));
}

}  // namespace
}  // namespace lumivane::shell
