// SPDX-License-Identifier: GPL-2.0
/*
 * Board files of the simulated recorder.
 *
 *   /proc/board_type, /proc/uboot_rev, /proc/env   text set by the bench (write replaces)
 *   /proc/cmdline                                   replaced by a settable text
 *   /proc/rmc/test                                  records every write (the reset request)
 *                                                   instead of resetting; reading lists them
 *   /proc/mounts                                    stays the kernel's link to self/mounts
 *                                                   until text is written to /proc/boardsim/mounts
 *                                                   ("kernel" restores the link)
 *   /dev/hal_nvram                                  NVRAM driver: store request 0x00040615 with
 *                                                   a 1088-byte item record
 *   /proc/boardsim/nvram                            read: stored items; write "fail N ERRNO",
 *                                                   "fail always ERRNO" or "ok"
 *   /proc/boardsim/mtdpart                          write "NAME OFFSET SIZE": adds a partition
 *                                                   on the chip behind /dev/mtd0. For a chip
 *                                                   whose driver registers it as a partition
 *                                                   (nandsim), where mtdpart's BLKPG request
 *                                                   is refused.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>

#define TEXT_MAX 8192
#define NVRAM_SET 0x00040615u
#define NVRAM_NAME_LEN 64
#define NVRAM_VALUE_LEN 1024

struct text_file {
	const char *name;
	char *buf;
	size_t len;
	size_t cap;
	bool append_only;	/* a log: writes are appended with a time stamp */
	struct proc_dir_entry *entry;
};

static DEFINE_MUTEX(bs_lock);

static struct text_file f_board_type = { .name = "board_type", .cap = TEXT_MAX };
static struct text_file f_uboot_rev = { .name = "uboot_rev", .cap = TEXT_MAX };
static struct text_file f_env = { .name = "env", .cap = TEXT_MAX };
static struct text_file f_cmdline = { .name = "cmdline", .cap = TEXT_MAX };
static struct text_file f_rmc = { .name = "test", .cap = TEXT_MAX, .append_only = true };
static struct text_file f_mounts = { .name = "mounts", .cap = TEXT_MAX };
static struct text_file f_nvram_log = { .name = "nvram", .cap = TEXT_MAX, .append_only = true };

static struct proc_dir_entry *d_rmc, *d_ctl, *e_mounts, *e_mounts_ctl, *e_nvram_ctl;
static int nvram_fail_count;	/* >0: that many requests fail; -1: all fail */
static int nvram_fail_errno = EIO;

static void text_append(struct text_file *f, const char *s, size_t n)
{
	if (f->len + n > f->cap)
		n = f->cap - f->len;
	memcpy(f->buf + f->len, s, n);
	f->len += n;
}

static ssize_t text_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct text_file *f = pde_data(file_inode(file));
	ssize_t ret;

	mutex_lock(&bs_lock);
	ret = simple_read_from_buffer(ubuf, count, ppos, f->buf, f->len);
	mutex_unlock(&bs_lock);
	return ret;
}

static ssize_t text_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	struct text_file *f = pde_data(file_inode(file));
	char *tmp;

	if (count > TEXT_MAX)
		return -EFBIG;
	tmp = memdup_user(ubuf, count);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	mutex_lock(&bs_lock);
	if (f->append_only) {
		char stamp[48];
		struct timespec64 ts;
		size_t i;
		int n;

		ktime_get_real_ts64(&ts);
		n = scnprintf(stamp, sizeof(stamp), "%lld.%09ld ", (long long)ts.tv_sec, ts.tv_nsec);
		text_append(f, stamp, n);
		for (i = 0; i < count; i++) {
			unsigned char c = tmp[i];

			if (c >= 0x20 && c < 0x7f && c != '\\') {
				text_append(f, &tmp[i], 1);
			} else {
				n = scnprintf(stamp, sizeof(stamp), "\\x%02x", c);
				text_append(f, stamp, n);
			}
		}
		text_append(f, "\n", 1);
	} else {
		if (*ppos == 0)
			f->len = 0;
		text_append(f, tmp, count);
	}
	mutex_unlock(&bs_lock);
	kfree(tmp);
	*ppos += count;
	return count;
}

static const struct proc_ops text_ops = {
	.proc_read = text_read,
	.proc_write = text_write,
	.proc_lseek = default_llseek,
};

static int text_init(struct text_file *f, struct proc_dir_entry *parent, umode_t mode)
{
	f->buf = kzalloc(f->cap, GFP_KERNEL);
	if (!f->buf)
		return -ENOMEM;
	f->entry = proc_create_data(f->name, mode, parent, &text_ops, f);
	return f->entry ? 0 : -ENOMEM;
}

/* Writing text makes /proc/mounts a file with that text; "kernel" restores the link. */
static ssize_t mounts_ctl_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	ssize_t ret = text_write(file, ubuf, count, ppos);

	if (ret < 0)
		return ret;
	mutex_lock(&bs_lock);
	if (f_mounts.len == 7 && !memcmp(f_mounts.buf, "kernel\n", 7))
		f_mounts.len = 0;
	if (f_mounts.len == 6 && !memcmp(f_mounts.buf, "kernel", 6))
		f_mounts.len = 0;
	if (e_mounts)
		proc_remove(e_mounts);
	else
		remove_proc_entry("mounts", NULL);	/* the kernel's link */
	e_mounts = NULL;
	if (f_mounts.len)
		e_mounts = proc_create_data("mounts", 0444, NULL, &text_ops, &f_mounts);
	else
		e_mounts = proc_symlink("mounts", NULL, "self/mounts");
	mutex_unlock(&bs_lock);
	return ret;
}

static const struct proc_ops mounts_ctl_ops = {
	.proc_read = text_read,
	.proc_write = mounts_ctl_write,
	.proc_lseek = default_llseek,
};

static ssize_t nvram_ctl_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char cmd[64];
	int n = 0, err = EIO;

	if (count >= sizeof(cmd))
		return -EINVAL;
	if (copy_from_user(cmd, ubuf, count))
		return -EFAULT;
	cmd[count] = 0;
	mutex_lock(&bs_lock);
	if (sscanf(cmd, "fail always %d", &err) == 1) {
		nvram_fail_count = -1;
		nvram_fail_errno = err;
	} else if (sscanf(cmd, "fail %d %d", &n, &err) >= 1) {
		nvram_fail_count = n;
		nvram_fail_errno = err;
	} else if (!strncmp(cmd, "ok", 2)) {
		nvram_fail_count = 0;
	} else if (!strncmp(cmd, "clear", 5)) {
		f_nvram_log.len = 0;
	} else {
		mutex_unlock(&bs_lock);
		return -EINVAL;
	}
	mutex_unlock(&bs_lock);
	*ppos += count;
	return count;
}

static const struct proc_ops nvram_ctl_ops = {
	.proc_read = text_read,
	.proc_write = nvram_ctl_write,
	.proc_lseek = default_llseek,
};

static ssize_t mtdpart_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char cmd[96], name[32];
	unsigned long long ofs, size;
	struct mtd_info *mtd;
	int ret;

	if (count >= sizeof(cmd))
		return -EINVAL;
	if (copy_from_user(cmd, ubuf, count))
		return -EFAULT;
	cmd[count] = 0;
	if (sscanf(cmd, "%31s %llu %llu", name, &ofs, &size) != 3)
		return -EINVAL;
	mtd = get_mtd_device(NULL, 0);
	if (IS_ERR(mtd))
		return PTR_ERR(mtd);
	ret = mtd_add_partition(mtd_get_master(mtd), name, ofs, size);
	put_mtd_device(mtd);
	if (ret)
		return ret;
	*ppos += count;
	return count;
}

static const struct proc_ops mtdpart_ops = {
	.proc_write = mtdpart_write,
};

static long nvram_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	char *rec;
	char line[NVRAM_NAME_LEN + NVRAM_VALUE_LEN + 64];
	bool clean = true;
	long ret = 0;
	int i, n;

	if (cmd != NVRAM_SET)
		return -ENOTTY;
	rec = memdup_user((void __user *)arg, NVRAM_NAME_LEN + NVRAM_VALUE_LEN);
	if (IS_ERR(rec))
		return PTR_ERR(rec);
	/* Both texts must end in a NUL and be NUL-padded to their field. */
	for (i = strnlen(rec, NVRAM_NAME_LEN); i < NVRAM_NAME_LEN; i++)
		clean &= rec[i] == 0;
	for (i = NVRAM_NAME_LEN + strnlen(rec + NVRAM_NAME_LEN, NVRAM_VALUE_LEN);
	     i < NVRAM_NAME_LEN + NVRAM_VALUE_LEN; i++)
		clean &= rec[i] == 0;
	rec[NVRAM_NAME_LEN - 1] = 0;
	rec[NVRAM_NAME_LEN + NVRAM_VALUE_LEN - 1] = 0;

	mutex_lock(&bs_lock);
	if (nvram_fail_count) {
		ret = -nvram_fail_errno;
		if (nvram_fail_count > 0)
			nvram_fail_count--;
	}
	n = scnprintf(line, sizeof(line), "%s %s=%s pad=%s", ret ? "refused" : "stored", rec,
		      rec + NVRAM_NAME_LEN, clean ? "zero" : "dirty");
	if (ret)
		n += scnprintf(line + n, sizeof(line) - n, " errno=%ld", -ret);
	line[n++] = '\n';
	text_append(&f_nvram_log, line, n);
	mutex_unlock(&bs_lock);
	kfree(rec);
	return ret;
}

static const struct file_operations nvram_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = nvram_ioctl,
	.compat_ioctl = nvram_ioctl,
};

static struct miscdevice nvram_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "hal_nvram",
	.fops = &nvram_fops,
	.mode = 0666,
};

static int __init boardsim_init(void)
{
	int ret;

	d_rmc = proc_mkdir("rmc", NULL);
	d_ctl = proc_mkdir("boardsim", NULL);
	if (!d_rmc || !d_ctl)
		return -ENOMEM;
	remove_proc_entry("cmdline", NULL);
	ret = text_init(&f_board_type, NULL, 0644);
	ret = ret ?: text_init(&f_uboot_rev, NULL, 0644);
	ret = ret ?: text_init(&f_env, NULL, 0644);
	ret = ret ?: text_init(&f_cmdline, NULL, 0644);
	ret = ret ?: text_init(&f_rmc, d_rmc, 0666);
	if (ret)
		return ret;
	f_mounts.buf = kzalloc(f_mounts.cap, GFP_KERNEL);
	f_nvram_log.buf = kzalloc(f_nvram_log.cap, GFP_KERNEL);
	if (!f_mounts.buf || !f_nvram_log.buf)
		return -ENOMEM;
	e_mounts_ctl = proc_create_data("mounts", 0644, d_ctl, &mounts_ctl_ops, &f_mounts);
	e_nvram_ctl = proc_create_data("nvram", 0644, d_ctl, &nvram_ctl_ops, &f_nvram_log);
	if (!e_mounts_ctl || !e_nvram_ctl || !proc_create("mtdpart", 0200, d_ctl, &mtdpart_ops))
		return -ENOMEM;
	return misc_register(&nvram_dev);
}

/* Never unloaded on the bench: the replaced kernel entries are not restored. */
module_init(boardsim_init);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board files and NVRAM driver of the simulated recorder");
