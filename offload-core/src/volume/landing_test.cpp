#include "volume/landing.h"

#include <gtest/gtest.h>

#include "volume/recorded_system_test_support.h"

namespace kivo::volume {
namespace {

// A bind mount lands where its root field says, an overlay in its upper folder (followed
// through stacked overlays, up to a bound); paths compare on whole components.
TEST(Landing, BindsAndOverlaysLandInTheFolderTheyShow) {
  testing::RecordedSystem sys;
  auto more = platform::parse_mountinfo(
      "60 28 0:60 / /srv/ov rw - overlay overlay "
      "rw,lowerdir=/usr,upperdir=/media/ana/BACKUP1/footage/up,workdir=/media/ana/BACKUP1/w\n"
      "61 28 0:61 /sub /srv/ov-sub rw - overlay overlay "
      "rw,lowerdir=/usr,upperdir=/media/ana/BACKUP1/footage/up,workdir=/media/ana/BACKUP1/w\n"
      "62 28 0:62 / /srv/stacked rw - overlay overlay rw,lowerdir=/usr,upperdir=/srv/ov/deeper\n"
      "66 28 0:66 / /srv/ring1 rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ring2/u\n"
      "67 28 0:67 / /srv/ring2 rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ring1/u\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto lands = [&](const char* p) { return *where_writes_land_in(sys.view, p); };
  const platform::DevNumber sdc1{8, 33};
  struct Case {
    const char* path;
    platform::DevNumber fs;
    const char* inside;
  } cases[] = {
      {"/media/ana/BACKUP1", sdc1, "/"},
      {"/srv/footage", sdc1, "/footage"},
      {"/srv/footage/2024/A001", sdc1, "/footage/2024/A001"},
      {"/srv/ov/A001", sdc1, "/footage/up/A001"},
      {"/srv/ov-sub/A001", sdc1, "/footage/up/sub/A001"},
      {"/srv/stacked/A001", sdc1, "/footage/up/deeper/A001"},
      {"/media/ana/CARD2/DCIM", {8, 65}, "/DCIM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Landing l = lands(c.path);
    EXPECT_EQ(l.fs, c.fs);
    EXPECT_EQ(l.inside, c.inside);
  }
  // A ring of overlays ends on one of them, after the bound.
  EXPECT_EQ(lands("/srv/ring1/x").fs.major, 0u);

  const Landing card = lands("/media/ana/BACKUP1/footage");
  EXPECT_TRUE(overlapping(card, lands("/srv/footage/2024")));
  EXPECT_TRUE(overlapping(lands("/srv/footage/2024"), card));
  EXPECT_TRUE(overlapping(card, lands("/srv/ov")));
  EXPECT_TRUE(overlapping(lands("/media/ana/BACKUP1"), card));
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP1/footage2")));
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP2/footage")));  // another partition
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP1/w")));
}

}  // namespace
}  // namespace kivo::volume
