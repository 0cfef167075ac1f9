# SPDX-License-Identifier: Apache-2.0
# The configuration partition mounted on /var/runtime as on a recorder: jffs2 on
# /dev/mtdblock3 with its garbage-collector thread (which killall -9 ends), or ubifs on the
# UBI volume ubi1_0 that the mount-table probe looks for. Argument: jffs2 or ubifs.
fs=$1
case $fs in
    jffs2) expect_grep "jffs2 mounted" "^/dev/mtdblock3 /var/runtime jffs2 " /proc/mounts ;;
    ubifs) expect_grep "ubifs mounted" "^ubi1_0 /var/runtime ubifs " /proc/mounts ;;
esac
mkdir -p /var/runtime/log
echo kept > /var/runtime/log/update_record.log
sync
expect_eq "file on the runtime file system" kept "$(cat /var/runtime/log/update_record.log)"
if [ "$fs" = jffs2 ]; then
    expect_ok "the garbage collector of mtd3 runs" pidof jffs2_gcd_mtd3
    killall -9 jffs2_gcd_mtd3
    expect_ok "killall -9 ends it" wait_until 5 ! pidof jffs2_gcd_mtd3
    expect_eq "runtime still readable" kept "$(cat /var/runtime/log/update_record.log)"
fi
