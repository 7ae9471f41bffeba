// Which mounted file systems count as visible volumes, from sample tables.
#include <gtest/gtest.h>

#include "platform/NSFileManager.h"

namespace {

using platform::parseMountInfo;
using platform::parseMtab;
using platform::volumeMountPoints;
using Points = std::vector<std::string>;

// A desktop machine: root on ext4, a home partition, a USB stick, a NAS share,
// a snap, the usual pseudo file systems and a user's runtime directory.
const char* kDesktopMountInfo =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "23 1 0:22 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "24 1 0:5 / /dev rw shared:2 - devtmpfs udev rw,size=8k\n"
    "25 24 0:23 / /dev/pts rw - devpts devpts rw\n"
    "26 1 0:24 / /run rw - tmpfs tmpfs rw\n"
    "1 0 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "31 1 8:3 / /home rw,relatime shared:30 - ext4 /dev/sda3 rw\n"
    "32 1 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
    "33 1 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "34 26 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "35 1 8:17 / /media/ann/My\\040Stick rw - vfat /dev/sdb1 rw\n"
    "36 1 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
    "37 1 0:51 / /home/ann/.cache/doc rw - fuse.portal portal rw\n"
    "38 1 0:52 / /tmp rw - tmpfs tmpfs rw\n"
    "39 1 0:53 / /mnt/remote rw - fuse.sshfs ann@host: rw\n"
    "not a mount line\n";

// A container: overlay root, the runtime's bind-mounted files, a volume.
const char* kContainerMountInfo =
    "500 400 0:60 / / rw - overlay overlay rw,lowerdir=/x\n"
    "501 500 0:61 / /proc rw - proc proc rw\n"
    "502 500 254:0 /docker/containers/abc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "503 500 254:0 /srv/data /data rw - ext4 /dev/vda rw\n"
    "504 500 254:1 / /work rw - ext4 /dev/vdb rw\n"
    "505 500 0:62 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n";

// Each sample goes through parseMountInfo and then volumeMountPoints, whose flag asks for hidden
// mounts to be left out. Whole lists are compared, so a mount wrongly shown fails as surely as one
// wrongly dropped.
TEST(MountTableTest, VisibleVolumesOfSampleTables) {
    auto desktop = parseMountInfo(kDesktopMountInfo);
    // The table has 17 lines. The last, "not a mount line", does not parse and is skipped without
    // failing the rest.
    EXPECT_EQ(desktop.size(), 16u);
    // A real disk is not enough to be visible: /boot/efi sits on /dev/sda1 and is still left out.
    // The type after "fuse." matters too, as fuse.sshfs is kept and fuse.portal is not. The \040
    // in the stick's path comes back as a space.
    EXPECT_EQ(volumeMountPoints(desktop, true),
              (Points{"/", "/home", "/media/ann/My Stick", "/mnt/nas", "/mnt/remote"}));
    // With the flag off nothing is filtered, and as the 16 mount points all differ, none is merged
    // either.
    EXPECT_EQ(volumeMountPoints(desktop, false).size(), 16u);

    // /etc/hosts and /data show a subfolder of their file system (fourth field /srv/data for the
    // latter), so they are not volumes, while /work shows its root "/". An overlay counts at / but
    // not below /var/lib/docker.
    EXPECT_EQ(volumeMountPoints(parseMountInfo(kContainerMountInfo), true), (Points{"/", "/work"}));
}

TEST(MountTableTest, AMountOverAnotherCountsOnceAtItsLastPlace) {
    auto table = parseMountInfo(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /mnt/a rw - ext4 /dev/sda2 rw\n"
        "3 1 8:3 / /mnt/b rw - ext4 /dev/sda3 rw\n"
        "4 2 8:4 / /mnt/a rw - xfs /dev/sda4 rw\n"
        "5 3 0:9 / /mnt/b rw - tmpfs tmpfs rw\n");
    // The later mount decides what a path is. /mnt/a goes from ext4 to xfs and stays visible;
    // /mnt/b is covered by a tmpfs, so the ext4 volume beneath it no longer makes it visible.
    EXPECT_EQ(volumeMountPoints(table, true), (Points{"/", "/mnt/a"}));
    // Five lines give three paths: unfiltered, the tmpfs on /mnt/b counts, but a path mounted
    // twice is still listed once.
    EXPECT_EQ(volumeMountPoints(table, false), (Points{"/", "/mnt/a", "/mnt/b"}));
}

TEST(MountTableTest, MtabFormat) {
    auto table = parseMtab(
        "# comment\n"
        "/dev/sda2 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "//srv/share /mnt/My\\040Share cifs rw 0 0\n"
        "tmpfs /dev/shm tmpfs rw 0 0\n"
        "short line\n");
    // The comment and "short line" are dropped, leaving four entries. An ASSERT, because the next
    // check indexes the table.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[2].source, "//srv/share");
    EXPECT_EQ(volumeMountPoints(table, true), (Points{"/", "/mnt/My Share"}));
}

TEST(MountTableTest, SystemTableHasTheRootVolume) {
    // This reads the table of the machine the test runs on, so it checks just what should hold on
    // any of them: the root is there and /proc is not.
    auto vols = NSFileManager::defaultManager().mountedVolumeURLsIncludingResourceValuesForKeys(
        {}, NSVolumeEnumerationSkipHiddenVolumes);
    ASSERT_TRUE(vols);
    EXPECT_NE(std::find(vols->begin(), vols->end(), NSURL::fileURLWithPath("/")), vols->end());
    // rfind with position 0 looks at the start of the path alone and returns 0 on a match, which
    // makes this a prefix test.
    for (const auto& v : *vols) EXPECT_NE(v.path().rfind("/proc", 0), 0u) << v.path();
}

}  // namespace
