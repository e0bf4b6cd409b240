// A run stopped, then its drives brought back as a reboot or a restore
// brings them: the same disks on other devices (loop devices attached in
// another order, a btrfs subvolume or a FUSE mount given another anonymous
// device), or their files copied onto fresh file systems (other inode
// numbers), or after a reboot (another boot id); and a stop before the
// commit whose journal is then taken off the floppy. The next run finishes
// or undoes the stopped one by what the
// files hold, with no hand step, and every line is in one place once.
//
// Each file system is an image file on a loop device (a folder for FUSE)
// mounted on a folder of the scratch folder; the drives are folders inside
// the mounts, so that a copy changes their inode numbers too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/model.h"
#include "tests/process.h"
#include "tests/scratch.h"
#include "tests/skip_reason.h"
#include "tests/strace_command.h"

namespace {

using namespace vantel_test;
namespace fs = std::filesystem;

enum class fs_kind { ext4, btrfs_subvolume, xfs, fuse };

const char* kind_name(fs_kind kind) {
    switch (kind) {
        case fs_kind::ext4:
            return "ext4";
        case fs_kind::btrfs_subvolume:
            return "btrfs subvolume";
        case fs_kind::xfs:
            return "xfs";
        case fs_kind::fuse:
            return "FUSE (bindfs)";
    }
    return "?";
}

// The tool a kind needs, or null.
const char* kind_tool(fs_kind kind) {
    switch (kind) {
        case fs_kind::ext4:
            return "mkfs.ext4";
        case fs_kind::btrfs_subvolume:
            return "mkfs.btrfs";
        case fs_kind::xfs:
            return "mkfs.xfs";
        case fs_kind::fuse:
            return "bindfs";
    }
    return nullptr;
}

// A command of the test's own (mkfs, losetup, mount): its output, or a
// fatal failure.
std::string must(const std::vector<std::string>& argv) {
    const run_result r = run(argv, "/");
    std::string line;
    for (const auto& word : argv) line += word + " ";
    EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

struct numbers {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

numbers numbers_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The numbers of the files of a drive, by name, the drive's folder as ".".
std::map<std::string, numbers> numbers_under(const fs::path& drive) {
    std::map<std::string, numbers> all{{".", numbers_of(drive)}};
    for (const auto& entry : fs::recursive_directory_iterator(drive))
        all[fs::relative(entry.path(), drive).string()] = numbers_of(entry.path());
    return all;
}

// True when some file of `after` has the device (or the inode) it had in
// `before`.
bool any_kept(const std::map<std::string, numbers>& before, const std::map<std::string, numbers>& after,
              bool device) {
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        if (now != after.end() && (device ? was.device == now->second.device : was.inode == now->second.inode))
            return true;
    }
    return false;
}

// One disk: a file system of `kind` mounted on `mount`. Its drive is the
// folder "drive" inside it.
class disk {
public:
    disk(fs_kind kind, fs::path work) : kind_(kind), work_(std::move(work)) { fs::create_directories(work_); }
    disk(const disk&) = delete;
    disk& operator=(const disk&) = delete;
    ~disk() {
        take_down();
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }

    fs::path mount() const { return work_ / "mnt"; }
    fs::path drive() const { return mount() / "drive"; }

    // A fresh file system, mounted, with an empty drive folder.
    void make() {
        fs::create_directories(mount());
        image_ = fresh_image();
        attach_and_mount(image_);
        fs::create_directories(drive());
    }

    // Unmounted and mounted again, on another device number: another loop
    // device, or for a file system of an anonymous device (btrfs, FUSE),
    // with others taken meanwhile.
    void move_device() {
        const auto before = numbers_under(drive());
        const std::string loop = loop_;
        unmount();
        // An anonymous device takes the lowest free number. Its old number
        // is held first, by a mount of the test's own (other tests' mounts
        // come and go meanwhile and may free it again and again): then the
        // remount cannot get it. Failing that, more are held until the one
        // it gets is another.
        if (kind_ == fs_kind::btrfs_subvolume || kind_ == fs_kind::fuse) hold_number(before.at(".").device);
        for (int held = static_cast<int>(holders_.size()) + 3; held < 160 + static_cast<int>(holders_.size());
             held += held < 30 ? 3 : 15) {
            hold_anonymous_devices(held);
            attach_and_mount(image_);
            if (!any_kept(before, numbers_under(drive()), true)) break;
            unmount();
            if (loop_ != loop) must({"losetup", "-d", loop_});
            loop_ = loop;
        }
        if (!loop.empty() && loop != loop_) must({"losetup", "-d", loop});
        release_anonymous_devices();
    }

    // Its files copied onto a fresh file system, after files made there
    // first so that theirs get other inode numbers, mounted where this one
    // was (on the same loop device when it can be, so that only the inode
    // numbers change).
    void move_inodes() {
        const auto before = numbers_under(drive());
        const fs::path staging = work_ / "copy";
        fs::create_directories(staging);
        must({"cp", "-a", drive().string(), staging.string()});
        unmount();
        const std::string loop = loop_;
        if (!loop.empty()) must({"losetup", "-d", loop});
        loop_.clear();
        const fs::path fresh = fresh_image();
        fs::remove_all(image_);
        image_ = fresh;
        attach_and_mount(image_, loop);
        // A file system may give a copy the numbers the files had (xfs
        // places them by where their folder lies): files and folders are
        // made first, more each time, until none has its old number.
        for (int round = 1; round <= 8; ++round) {
            const fs::path filler = mount() / ("filler" + std::to_string(round));
            for (int i = 0; i < 70 * round; ++i) {
                if (i % 10 == 0) fs::create_directories(filler / std::to_string(i));
                write_file(filler / std::to_string(i - i % 10) / std::to_string(i), "x");
            }
            must({"cp", "-a", (staging / "drive").string(), mount().string()});
            if (!any_kept(before, numbers_under(drive()), false)) break;
            fs::remove_all(drive());
        }
        fs::remove_all(staging);
    }

    void take_down() {
        unmount();
        if (!loop_.empty()) run({"losetup", "-d", loop_}, "/");
        loop_.clear();
        release_anonymous_devices();
    }

private:
    fs::path fresh_image() {
        const fs::path image = work_ / ("image" + std::to_string(images_++));
        fs::remove_all(image);
        if (kind_ == fs_kind::fuse) {
            fs::create_directories(image);
            return image;
        }
        // xfs takes no file system smaller than 300 MiB; the file is sparse.
        must({"truncate", "-s", kind_ == fs_kind::ext4 ? "64M" : "300M", image.string()});
        switch (kind_) {
            case fs_kind::ext4:
                must({"mkfs.ext4", "-q", "-F", image.string()});
                break;
            case fs_kind::btrfs_subvolume:
                must({"mkfs.btrfs", "-q", "-f", image.string()});
                break;
            case fs_kind::xfs:
                must({"mkfs.xfs", "-q", "-f", image.string()});
                break;
            case fs_kind::fuse:
                break;
        }
        return image;
    }

    // `image` mounted on mount(), through `loop` when given (else a free
    // loop device).
    void attach_and_mount(const fs::path& image, const std::string& loop = "") {
        if (kind_ == fs_kind::fuse) {
            must({"bindfs", image.string(), mount().string()});
            mounted_ = true;
            return;
        }
        if (loop.empty()) {
            loop_ = must({"losetup", "--find", "--show", image.string()});
        } else {
            must({"losetup", loop, image.string()});
            loop_ = loop;
        }
        if (kind_ == fs_kind::btrfs_subvolume) {
            // A fresh file system gets its subvolume first.
            must({"mount", loop_, mount().string()});
            if (!fs::exists(mount() / "sub")) must({"btrfs", "-q", "subvolume", "create", (mount() / "sub").string()});
            must({"umount", mount().string()});
            must({"mount", "-o", "subvol=sub", loop_, mount().string()});
        } else {
            must({"mount", loop_, mount().string()});
        }
        mounted_ = true;
    }

    void unmount() {
        if (!mounted_) return;
        must({"umount", mount().string()});
        mounted_ = false;
    }

    // Small tmpfs mounts, which take the lowest free anonymous device
    // numbers, so that a remount gets others.
    void hold_anonymous_devices(int count) {
        for (auto i = holders_.size(); i < static_cast<std::size_t>(count); ++i) {
            const fs::path holder = work_ / ("holder" + std::to_string(i));
            fs::create_directories(holder);
            must({"mount", "-t", "tmpfs", "-o", "size=64k", "holder", holder.string()});
            holders_.push_back(holder);
        }
    }

    // Holds anonymous device numbers, lowest first, until one of them is
    // `device` (or many are held).
    void hold_number(std::uint64_t device) {
        for (int i = 0; i < 400; ++i) {
            hold_anonymous_devices(static_cast<int>(holders_.size()) + 1);
            if (numbers_of(holders_.back()).device == device) return;
        }
    }

    void release_anonymous_devices() {
        for (const auto& holder : holders_) run({"umount", holder.string()}, "/");
        holders_.clear();
    }

    fs_kind kind_;
    fs::path work_;
    fs::path image_;
    std::string loop_;
    bool mounted_ = false;
    int images_ = 0;
    std::vector<fs::path> holders_;
};

// Where a run is stopped: the call that kills it, on a file of C: or A:.
struct stop_point {
    const char* name;
    bool on_a;
    const char* file;
    const char* calls;
    int nth;
    bool journal_taken = false;  // and then a:VANTEL.JNL deleted by hand
};

const stop_point stops[] = {
    // The second placing of the record is the commit's.
    {"before the commit", false, "SYSTEM/VANTEL.RCD", "rename,renameat,renameat2", 2},
    {"before the commit, its journal then taken off", false, "SYSTEM/VANTEL.RCD", "rename,renameat,renameat2", 2,
     true},
    {"committed, before the rename", false, "SYSTEM/VANTEL.NEW", "rename,renameat,renameat2", 1},
    {"after the rename", false, "SYSTEM/VANTEL.OLD", "unlink,unlinkat", 1},
    {"during the deletions", true, "VANTEL.JNL", "unlink,unlinkat", 1},
};

// A reboot: the next run is given another boot id (tests/fake_boot.cpp).
enum change : unsigned { a_device = 1, c_device = 2, a_inodes = 4, c_inodes = 8, reboot = 16 };

const struct {
    const char* name;
    unsigned what;
} changes[] = {
    {"none", 0},
    {"A: device", a_device},
    {"C: device", c_device},
    {"A: inodes", a_inodes},
    {"C: inodes", c_inodes},
    {"both", a_device | c_device | a_inodes | c_inodes},
    {"a reboot", reboot},
    {"a reboot and both", reboot | a_device | c_device | a_inodes | c_inodes},
};

class RemountTest : public ScratchTest, public ::testing::WithParamInterface<fs_kind> {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, for loop devices and mounts";
        if (!have_tool("strace")) GTEST_SKIP() << skip_reason::no_strace;
        const char* tool = kind_tool(GetParam());
        if (!have_tool(tool) || !have_tool("losetup")) GTEST_SKIP() << tool << " or losetup is not installed";
        if (GetParam() == fs_kind::fuse && !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs /dev/fuse";
        if (run({"losetup", "--find"}, "/").status != 0) GTEST_SKIP() << "no loop device can be had";
    }

    // Every number meant to change did: the device of every file, or the
    // inode of every file there both times.
    static void expect_changed(const std::map<std::string, numbers>& before,
                               const std::map<std::string, numbers>& after, bool device, bool inodes,
                               const char* drive) {
        for (const auto& [name, was] : before) {
            const auto now = after.find(name);
            if (now == after.end()) continue;
            if (device) {
                EXPECT_NE(was.device, now->second.device) << drive << name << "'s device";
            }
            if (inodes) {
                EXPECT_NE(was.inode, now->second.inode) << drive << name << "'s inode";
            }
        }
    }
};

TEST_P(RemountTest, AStoppedRunIsFinishedOrUndoneByItsFilesAfterARemount) {
    const fs::path work = root / "disks";
    const std::string text = crlf(date_line(2, months_back(2)) + "two months back\n" + date_line(5, months_back(1)) +
                                  "last month\n" + date_line(9, months_back(1)) + "an entry\nand its line\n" +
                                  date_line(1, months_back(0)) + "this month\n");
    const run_model model = model_run_today(text);
    for (const auto& stop : stops) {
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(kind_name(GetParam())) + ", stopped " + stop.name + ", changed: " + c.name);
            disk a(GetParam(), work / "a");
            disk cdisk(GetParam(), work / "c");
            a.make();
            cdisk.make();
            if (HasFatalFailure()) return;
            const std::vector<std::string> env = {"VANTEL_DRIVE_A=" + a.drive().string(),
                                                  "VANTEL_DRIVE_C=" + cdisk.drive().string(),
                                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
            const fs::path diary_there = cdisk.drive() / "SYSTEM" / "DIARY.DRY";
            write_file(diary_there, text);

            const fs::path at = (stop.on_a ? a.drive() : cdisk.drive()) / stop.file;
            std::vector<std::string> killed = strace_command()
                                                  .log_discarded()
                                                  .on_path(at)
                                                  .trace(stop.calls)
                                                  .inject(stop.calls, "signal=KILL", stop.nth)
                                                  .argv();
            killed.push_back(vantel_binary());
            killed.push_back("-q");
            // A reboot between the stop and the next run: the stopped run
            // is given a boot id of another boot than this one.
            const std::string other_boot = "00000000-0000-4000-8000-000000000001";
            std::vector<std::string> stopped_env = env;
            if (c.what & reboot) {
                stopped_env.push_back("LD_PRELOAD=" + std::string(VANTEL_FAKE_BOOT));
                stopped_env.push_back("VANTEL_TEST_BOOT_ID=" + other_boot);
            }
            ASSERT_NE(run(killed, root, stopped_env).status, 0) << "the run was not stopped";
            ASSERT_TRUE(fs::exists(cdisk.drive() / "SYSTEM" / "VANTEL.RUN")) << "the run left its record";
            const std::string record = read_file(cdisk.drive() / "SYSTEM" / "VANTEL.RUN");
            EXPECT_EQ(record.find(other_boot) != std::string::npos, (c.what & reboot) != 0) << record;

            if (stop.journal_taken) {
                ASSERT_TRUE(fs::remove(a.drive() / "VANTEL.JNL"));
            }
            const auto a_before = numbers_under(a.drive());
            const auto c_before = numbers_under(cdisk.drive());
            if (c.what & a_inodes) a.move_inodes();
            if (c.what & c_inodes) cdisk.move_inodes();
            if (c.what & a_device) a.move_device();
            if (c.what & c_device) cdisk.move_device();
            if (HasFatalFailure()) return;
            expect_changed(a_before, numbers_under(a.drive()), c.what & a_device, c.what & a_inodes, "A:");
            expect_changed(c_before, numbers_under(cdisk.drive()), c.what & c_device, c.what & c_inodes, "C:");

            const run_result r = run({vantel_binary(), "-q"}, root, env);
            EXPECT_EQ(r.status, 0) << r.out;
            const std::string first = r.out.substr(0, r.out.find('\n'));
            // (An undo says nothing: the run that follows it says what it
            // does, from its first archive on.)
            EXPECT_TRUE(first == "vantel: finished the run that was stopped" || first.starts_with("Creating a:"))
                << r.out;
            // Every line once: the archives as one whole run makes them,
            // the diary with the lines that stay, nothing else.
            EXPECT_TRUE(same_files(files_under(a.drive()), final_archives(model, {})));
            EXPECT_TRUE(same_files(files_under(cdisk.drive()), file_map{{"SYSTEM/DIARY.DRY", model.kept}}));
            std::printf("[ remount  ] %s | %s | %s | status %d | %s\n", kind_name(GetParam()), stop.name, c.name,
                        r.status, first.c_str());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RemountTest,
                         ::testing::Values(fs_kind::ext4, fs_kind::btrfs_subvolume, fs_kind::xfs, fs_kind::fuse),
                         [](const ::testing::TestParamInfo<fs_kind>& param) {
                             switch (param.param) {
                                 case fs_kind::ext4:
                                     return std::string("Ext4");
                                 case fs_kind::btrfs_subvolume:
                                     return std::string("BtrfsSubvolume");
                                 case fs_kind::xfs:
                                     return std::string("Xfs");
                                 case fs_kind::fuse:
                                     return std::string("Fuse");
                             }
                             return std::string("Other");
                         });

}  // namespace
