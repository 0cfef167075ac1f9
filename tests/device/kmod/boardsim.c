// SPDX-License-Identifier: GPL-2.0-only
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
 *   /proc/boardsim/faultmtd                         a small MTD device whose faults a scenario
 *                                                   chooses (see "Fault MTD device" below);
 *                                                   write a configuration to (re)create it,
 *                                                   "remove" to take it away; read: its state
 */
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/math64.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mtd/mtd.h>
#include <linux/mtd/partitions.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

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

/*
 * Fault MTD device. Writing "KEY=VALUE ..." to /proc/boardsim/faultmtd replaces the
 * device (named "faultmtd", the next free MTD number) with a new one:
 *
 *   type=nor|nand        MTD type 3 (NOR) or 4 (NAND)              default nor
 *   size=BYTES           total size, 0 allowed                     default 1048576
 *   erasesize=BYTES      erase-block size, 0 allowed (no erase)    default 65536
 *   bad=N[,N...]         blocks MEMGETBADBLOCK reports bad (erasing them fails, EIO)
 *   badquery=ERRNO       every MEMGETBADBLOCK fails with ERRNO (95 = EOPNOTSUPP)
 *   erasefail=N          erasing block N fails with EIO
 *   shortwrite=OFFSET    nothing at or beyond OFFSET is stored: a write(2) crossing it
 *                        returns what fit, the next one fails with ENOSPC
 *   corrupt=N            block N reads back with its first byte inverted
 *   erasefails=K         erasefail fires K times, then the block erases (0: always)
 *   erase_us=US          time of one block erase, microseconds            default 0
 *   page_us=US           time of one page program, microseconds           default 0
 *   page=BYTES           program page size                                default 256
 *
 * The device starts filled with the bench pattern (each 32-bit little-endian word holds
 * its offset XOR 0xa5a5a5a5); erasing sets 0xff, writing clears bits (AND), as flash does.
 * An erase takes erase_us for each block and a write page_us for each page it touches,
 * block after block and page after page: the caller sleeps (in process context, in slices
 * of at most a millisecond, against deadlines counted from the start of the operation so
 * that the slices' slack does not add up); a block is erased when its time is over, a page
 * programmed when its time is over.
 *
 * Further commands on the device that exists (its content stays):
 *   set KEY=VALUE ...    changes erasefail, erasefails, corrupt, shortwrite, erase_us,
 *                        page_us, page, and power=off|on: the power-cut switch. Cut, an
 *                        erase or write under way stops within about a millisecond (an
 *                        erase leaves a prefix of its block erased and the rest old, a
 *                        write leaves the whole pages it finished) and fails with EIO;
 *                        every later erase or write fails with EIO and changes nothing;
 *                        reads still work. "power=on" restores power.
 *   snapshot             keeps a copy of the content
 *   restore              content back to the snapshot, power on, counters zero
 *   zero                 counters zero
 *
 * Reading the file shows "mtdN type=.. size=.. erasesize=.. erases=E writes=W blocks=B
 * power=on|off erase_us=.. page_us=.. page=.. first=F last=L" (E erase calls that
 * succeeded, W bytes stored, B blocks erased whole; F the start of the first erase or
 * write, L the end of the last erase, write or read after it, in microseconds of the
 * monotonic clock, 0 for none; all since the counters were last zeroed) or "none".
 */
#define FAULT_MAX_BAD 16

struct fault_conf {
	bool nand;
	u32 size, erasesize;
	int nbad;
	u32 bad[FAULT_MAX_BAD];
	int badquery_errno;
	s64 erasefail, corrupt;
	s64 shortwrite;
	u32 erasefails;		/* times erasefail still fires; 0: always */
	u32 erase_us, page_us, page;
};

static DEFINE_MUTEX(fault_lock);
static struct mtd_info *fault_mtd;
static struct fault_conf fault_cf;
static u8 *fault_mem, *fault_snap;
static unsigned long fault_erases, fault_writes, fault_blocks;
/* Since the counters were zeroed: start of the first erase or write, end of the last
 * erase, write or read after it (ktime_get, microseconds; 0: none yet). */
static s64 fault_first_us, fault_last_us;
static bool fault_power_cut;	/* read by the operations without a lock: READ_ONCE */

static bool fault_is_bad(u32 block)
{
	int i;

	for (i = 0; i < fault_cf.nbad; i++)
		if (fault_cf.bad[i] == block)
			return true;
	return false;
}

static void fault_note_start(void)
{
	if (!READ_ONCE(fault_first_us))
		WRITE_ONCE(fault_first_us, ktime_to_us(ktime_get()));
}

static void fault_note_end(void)
{
	if (READ_ONCE(fault_first_us))
		WRITE_ONCE(fault_last_us, ktime_to_us(ktime_get()));
}

/*
 * Sleeps until DEADLINE in slices of at most a millisecond (high-resolution timers).
 * False as soon as the power is cut, true when the deadline passed with power on.
 */
static bool fault_wait_until(ktime_t deadline)
{
	for (;;) {
		s64 left;

		if (READ_ONCE(fault_power_cut))
			return false;
		left = ktime_us_delta(deadline, ktime_get());
		if (left <= 0)
			return true;
		if (left > 1000)
			left = 1000;
		usleep_range(left, left);
	}
}

/* 64-bit divisions through div_u64: a 32-bit kernel (the ARM board) has no '/' for them. */
static int fault_erase(struct mtd_info *mtd, struct erase_info *instr)
{
	u32 block, first, end, rem_first, rem_end, erase_us = READ_ONCE(fault_cf.erase_us);
	ktime_t start = ktime_get();

	if (!fault_cf.erasesize)
		return -EINVAL;
	first = div_u64_rem(instr->addr, fault_cf.erasesize, &rem_first);
	end = div_u64_rem(instr->addr + instr->len, fault_cf.erasesize, &rem_end);
	if (rem_first || rem_end)
		return -EINVAL;
	if (READ_ONCE(fault_power_cut))
		return -EIO;
	for (block = first; block < end; block++) {
		if (fault_is_bad(block) || block == fault_cf.erasefail) {
			if (block == fault_cf.erasefail && fault_cf.erasefails && !--fault_cf.erasefails)
				fault_cf.erasefail = -1;
			instr->fail_addr = (loff_t)block * fault_cf.erasesize;
			return -EIO;
		}
	}
	fault_note_start();
	for (block = first; block < end; block++) {
		u8 *at = fault_mem + (size_t)block * fault_cf.erasesize;
		ktime_t begin = ktime_add_us(start, (u64)(block - first) * erase_us);

		if (!fault_wait_until(ktime_add_us(begin, erase_us))) {
			/* Cut: the share of the block's time that passed is erased from its start. */
			s64 spent = ktime_us_delta(ktime_get(), begin);
			u64 done = 0;

			if (spent > 0 && erase_us)
				done = min_t(u64, div_u64((u64)spent * fault_cf.erasesize, erase_us),
					     fault_cf.erasesize);
			memset(at, 0xff, done);
			instr->fail_addr = (loff_t)block * fault_cf.erasesize;
			return -EIO;
		}
		memset(at, 0xff, fault_cf.erasesize);
		fault_blocks++;
	}
	fault_erases++;
	fault_note_end();
	return 0;
}

static int fault_read(struct mtd_info *mtd, loff_t from, size_t len, size_t *retlen, u_char *buf)
{
	memcpy(buf, fault_mem + from, len);
	if (fault_cf.corrupt >= 0 && fault_cf.erasesize) {
		loff_t at = fault_cf.corrupt * fault_cf.erasesize;

		if (at >= from && at < from + (loff_t)len)
			buf[at - from] ^= 0xff;
	}
	*retlen = len;
	fault_note_end();
	return 0;
}

static int fault_write(struct mtd_info *mtd, loff_t to, size_t len, size_t *retlen, const u_char *buf)
{
	u32 page = READ_ONCE(fault_cf.page) ?: 1, page_us = READ_ONCE(fault_cf.page_us);
	ktime_t deadline = ktime_get();
	size_t i, n = len, pos = 0;

	*retlen = 0;
	if (READ_ONCE(fault_power_cut))
		return -EIO;
	if (fault_cf.shortwrite >= 0) {
		if (to >= fault_cf.shortwrite)
			return -ENOSPC;
		if (to + (loff_t)len > fault_cf.shortwrite)
			n = fault_cf.shortwrite - to;
	}
	fault_note_start();
	/* Page by page: a page is programmed when its time is over. */
	while (pos < n) {
		u32 in_page;
		size_t chunk;

		div_u64_rem(to + pos, page, &in_page);
		chunk = min_t(size_t, page - in_page, n - pos);
		deadline = ktime_add_us(deadline, page_us);
		if (!fault_wait_until(deadline)) {
			*retlen = pos;
			return -EIO;
		}
		for (i = 0; i < chunk; i++)
			fault_mem[to + pos + i] &= buf[pos + i];
		pos += chunk;
		fault_writes += chunk;
	}
	*retlen = n;
	fault_note_end();
	return 0;
}

static int fault_block_isbad(struct mtd_info *mtd, loff_t ofs)
{
	if (fault_cf.badquery_errno)
		return -fault_cf.badquery_errno;
	return fault_cf.erasesize && fault_is_bad(div_u64(ofs, fault_cf.erasesize)) ? 1 : 0;
}

/* -EBUSY while the device is open; it then stays as it is. */
static int fault_remove(void)
{
	if (fault_mtd) {
		int ret = mtd_device_unregister(fault_mtd);

		if (ret)
			return ret;
		kfree(fault_mtd);
		vfree(fault_mem);
		vfree(fault_snap);
		fault_mtd = NULL;
		fault_mem = NULL;
		fault_snap = NULL;
	}
	return 0;
}

/* One KEY=VALUE of the switches that may change on a device that exists. */
static int fault_set_key(const char *key, const char *val, struct fault_conf *cf)
{
	long long v;

	if (!strcmp(key, "power")) {
		if (!strcmp(val, "off"))
			WRITE_ONCE(fault_power_cut, true);
		else if (!strcmp(val, "on"))
			WRITE_ONCE(fault_power_cut, false);
		else
			return -EINVAL;
		return 0;
	}
	if (kstrtoll(val, 0, &v))
		return -EINVAL;
	if (!strcmp(key, "erasefail"))
		cf->erasefail = v < 0 ? -1 : v;
	else if (!strcmp(key, "corrupt"))
		cf->corrupt = v < 0 ? -1 : v;
	else if (!strcmp(key, "shortwrite"))
		cf->shortwrite = v < 0 ? -1 : v;
	else if (v < 0 || v > U32_MAX)
		return -EINVAL;
	else if (!strcmp(key, "erasefails"))
		cf->erasefails = v;
	else if (!strcmp(key, "erase_us"))
		WRITE_ONCE(cf->erase_us, v);
	else if (!strcmp(key, "page_us"))
		WRITE_ONCE(cf->page_us, v);
	else if (!strcmp(key, "page") && v > 0)
		WRITE_ONCE(cf->page, v);
	else
		return -EINVAL;
	return 0;
}

/* A new device (CREATE) takes every key; one that exists only those of fault_set_key. */
static int fault_parse(char *cmd, struct fault_conf *cf, bool create)
{
	char *tok;

	while ((tok = strsep(&cmd, " \t\n")) != NULL) {
		char *val = strchr(tok, '=');
		long long v;
		int ret;

		if (!*tok)
			continue;
		if (!val)
			return -EINVAL;
		*val++ = 0;
		if (!create || !strcmp(tok, "power")) {
			ret = fault_set_key(tok, val, cf);
			if (ret)
				return ret;
			continue;
		}
		if (!strcmp(tok, "type")) {
			if (!strcmp(val, "nand"))
				cf->nand = true;
			else if (strcmp(val, "nor"))
				return -EINVAL;
			continue;
		}
		if (!strcmp(tok, "bad")) {
			char *b;

			while ((b = strsep(&val, ",")) != NULL) {
				if (cf->nbad == FAULT_MAX_BAD || kstrtou32(b, 0, &cf->bad[cf->nbad]))
					return -EINVAL;
				cf->nbad++;
			}
			continue;
		}
		if (kstrtoll(val, 0, &v) || v < 0)
			return -EINVAL;
		if (!strcmp(tok, "size"))
			cf->size = v;
		else if (!strcmp(tok, "erasesize"))
			cf->erasesize = v;
		else if (!strcmp(tok, "badquery"))
			cf->badquery_errno = v;
		else if ((ret = fault_set_key(tok, val, cf)))
			return ret;
	}
	return 0;
}

static void fault_defaults(struct fault_conf *cf)
{
	memset(cf, 0, sizeof(*cf));
	cf->size = 1048576;
	cf->erasesize = 65536;
	cf->page = 256;
	cf->erasefail = cf->corrupt = cf->shortwrite = -1;
}

static int fault_create(const struct fault_conf *cf)
{
	struct mtd_info *mtd;
	u32 i;
	int ret;

	mtd = kzalloc(sizeof(*mtd), GFP_KERNEL);
	fault_mem = vmalloc(cf->size ? cf->size : 1);
	if (!mtd || !fault_mem) {
		kfree(mtd);
		vfree(fault_mem);
		fault_mem = NULL;
		return -ENOMEM;
	}
	for (i = 0; i + 4 <= cf->size; i += 4) {
		u32 w = i ^ 0xa5a5a5a5u;

		memcpy(fault_mem + i, &w, 4);
	}
	fault_cf = *cf;
	fault_erases = fault_writes = fault_blocks = 0;
	fault_first_us = fault_last_us = 0;
	WRITE_ONCE(fault_power_cut, false);
	mtd->name = "faultmtd";
	mtd->type = cf->nand ? MTD_NANDFLASH : MTD_NORFLASH;
	mtd->flags = cf->nand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
	if (!cf->erasesize)
		mtd->flags |= MTD_NO_ERASE;
	mtd->size = cf->size;
	mtd->erasesize = cf->erasesize;
	mtd->writesize = 1;
	mtd->writebufsize = 1;
	mtd->owner = THIS_MODULE;
	mtd->_erase = fault_erase;
	mtd->_read = fault_read;
	mtd->_write = fault_write;
	mtd->_block_isbad = fault_block_isbad;
	ret = mtd_device_register(mtd, NULL, 0);
	if (ret) {
		kfree(mtd);
		vfree(fault_mem);
		fault_mem = NULL;
		return ret;
	}
	fault_mtd = mtd;
	return 0;
}

static ssize_t faultmtd_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	char cmd[256];
	struct fault_conf cf;
	int ret;

	if (count >= sizeof(cmd))
		return -EINVAL;
	if (copy_from_user(cmd, ubuf, count))
		return -EFAULT;
	cmd[count] = 0;
	mutex_lock(&fault_lock);
	if (!strncmp(cmd, "remove", 6)) {
		ret = fault_remove();
	} else if (!fault_mtd && (!strncmp(cmd, "set ", 4) || !strncmp(cmd, "snapshot", 8) ||
				  !strncmp(cmd, "restore", 7) || !strncmp(cmd, "zero", 4))) {
		ret = -ENODEV;
	} else if (!strncmp(cmd, "set ", 4)) {
		ret = fault_parse(cmd + 4, &fault_cf, false);
	} else if (!strncmp(cmd, "snapshot", 8)) {
		if (!fault_snap)
			fault_snap = vmalloc(fault_cf.size ? fault_cf.size : 1);
		ret = fault_snap ? 0 : -ENOMEM;
		if (fault_snap)
			memcpy(fault_snap, fault_mem, fault_cf.size);
	} else if (!strncmp(cmd, "restore", 7)) {
		ret = fault_snap ? 0 : -ENOENT;
		if (fault_snap) {
			memcpy(fault_mem, fault_snap, fault_cf.size);
			WRITE_ONCE(fault_power_cut, false);
			fault_erases = fault_writes = fault_blocks = 0;
			fault_first_us = fault_last_us = 0;
		}
	} else if (!strncmp(cmd, "zero", 4)) {
		fault_erases = fault_writes = fault_blocks = 0;
		fault_first_us = fault_last_us = 0;
		ret = 0;
	} else {
		fault_defaults(&cf);
		ret = fault_parse(cmd, &cf, true);
		ret = ret ?: fault_remove();
		ret = ret ?: fault_create(&cf);
	}
	mutex_unlock(&fault_lock);
	if (ret)
		return ret;
	*ppos += count;
	return count;
}

static ssize_t faultmtd_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	char line[256];
	int n;

	mutex_lock(&fault_lock);
	if (fault_mtd)
		n = scnprintf(line, sizeof(line),
			      "mtd%d type=%s size=%u erasesize=%u erases=%lu writes=%lu blocks=%lu power=%s erase_us=%u page_us=%u page=%u first=%lld last=%lld\n",
			      fault_mtd->index, fault_cf.nand ? "nand" : "nor", fault_cf.size,
			      fault_cf.erasesize, fault_erases, fault_writes, fault_blocks,
			      READ_ONCE(fault_power_cut) ? "off" : "on", fault_cf.erase_us,
			      fault_cf.page_us, fault_cf.page, (long long)fault_first_us,
			      (long long)fault_last_us);
	else
		n = scnprintf(line, sizeof(line), "none\n");
	mutex_unlock(&fault_lock);
	return simple_read_from_buffer(ubuf, count, ppos, line, n);
}

static const struct proc_ops faultmtd_ops = {
	.proc_read = faultmtd_read,
	.proc_write = faultmtd_write,
	.proc_lseek = default_llseek,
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
	if (!proc_create("faultmtd", 0644, d_ctl, &faultmtd_ops))
		return -ENOMEM;
	return misc_register(&nvram_dev);
}

/* Never unloaded on the bench: the replaced kernel entries are not restored. */
module_init(boardsim_init);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Board files and NVRAM driver of the simulated recorder");
