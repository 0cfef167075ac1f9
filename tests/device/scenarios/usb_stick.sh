# SPDX-License-Identifier: Apache-2.0
# USB_STICK: /mnt/usb is a FAT file system (not RAM) and the fixtures below it are there.
expect_grep "FAT mounted on /mnt/usb" "^/dev/loop0 /mnt/usb vfat " /proc/mounts
expect_eq "fixture on the stick" "$(md5sum < /bench/in/scenario.sh)" "$(md5sum < /mnt/usb/Program.bin)"
expect_eq "file system type" msdos "$(stat -f -c %T /mnt/usb/Program.bin)"
expect_eq "/tmp is RAM" tmpfs "$(stat -f -c %T /tmp)"
