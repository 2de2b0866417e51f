// A file OUTPUT that is replaced: it keeps what protected it (ACL, extended attributes, owner,
// group, mode), a file system that refuses some of it costs a warning and never the repair,
// a file with other names is refused, and a kill at any step leaves the old file whole.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "Support.h"

namespace tolvek::test {
namespace {

const Bytes kOldContent = {'o', 'l', 'd'};
const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";
constexpr uid_t kOther = 65534;  // nobody

// Good frames only: the output is the input.
Bytes stream() {
  std::vector<Bytes> frames = stereoFrames(10, 0);
  return concat(frames);
}

// An ACL in the kernel's form: a version, then entries of tag, permissions and id.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id = 0xffffffff;
};
enum : std::uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOtherEntry = 0x20 };

std::string acl(std::initializer_list<AclEntry> entries) {
  std::string value;
  const auto put = [&value](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return value;
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

bool setAttribute(const std::string& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Why the file system of dir cannot hold user extended attributes and ACLs; empty when it can.
std::string whyNoAttributes(const std::string& dir) {
  const std::string probe = dir + "/probe";
  writeFile(probe, {});
  std::string why;
  if (!setAttribute(probe, "user.probe", "1"))
    why = "the file system of " + dir + " holds no user extended attributes: " + std::strerror(errno);
  else if (!setAttribute(probe, kAccessAcl, acl({{kUserObj, 6}, {kGroupObj, 4}, {kOtherEntry, 4}})))
    why = "the file system of " + dir + " holds no POSIX ACLs: " + std::strerror(errno);
  unlink(probe.c_str());
  return why;
}

// Whether user uid can open path for reading; only root can ask.
bool readableBy(const std::string& path, uid_t uid) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Stat {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
Stat statOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class Replace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open to others, so that another user's access to OUTPUT is its own permissions' to say
    // (where the file system takes a mode at all: the tests that need one skip elsewhere).
    chmod(dir.path().c_str(), 0755);
    writeFile(in(), stream());
    writeFile(out(), kOldContent);
  }
  std::string in() const { return dir / "in.ac3"; }
  std::string out() const { return dir / "out.ac3"; }
  RunResult repair() const {
    return runChild(
        {tolvekExe(), "--quiet", in(), out()}, [] {}, io / "err");
  }
  TempDir dir;
  TempDir io;
};

// A file readable by all but one user, through an ACL entry that denies that user, stays so;
// its extended attributes go along.
TEST_F(Replace, KeepsItsAclAndExtendedAttributes) {
  if (const std::string why = whyNoAttributes(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(out().c_str(), 0644), 0);
  const std::string denying =
      acl({{kUserObj, 6}, {kUser, 0, kOther}, {kGroupObj, 4}, {kMask, 4}, {kOtherEntry, 4}});
  ASSERT_TRUE(setAttribute(out(), kAccessAcl, denying));
  ASSERT_TRUE(setAttribute(out(), "user.origin", "broadcast"));
  ASSERT_TRUE(setAttribute(out(), "user.empty", ""));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_FALSE(readableBy(out(), kOther));
  }

  const RunResult r = repair();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(out()), stream());
  EXPECT_EQ(attribute(out(), kAccessAcl), denying);
  EXPECT_EQ(attribute(out(), "user.origin"), "broadcast");
  EXPECT_EQ(attribute(out(), "user.empty"), "");
  EXPECT_EQ(statOf(out()).mode, 0644u);
  if (root) {
    EXPECT_FALSE(readableBy(out(), kOther));
  }
}

// A folder's default ACL is for new files: a file replaced there that had no ACL gets none.
TEST_F(Replace, AFileWithoutAclGetsNoneFromItsFolder) {
  if (const std::string why = whyNoAttributes(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(out().c_str(), 0640), 0);
  ASSERT_TRUE(
      setAttribute(dir.path(), kDefaultAcl,
                   acl({{kUserObj, 7}, {kUser, 4, kOther}, {kGroupObj, 5}, {kMask, 5}, {kOtherEntry, 0}})));

  const RunResult r = repair();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(attribute(out(), kAccessAcl), std::nullopt);
  EXPECT_EQ(statOf(out()).mode, 0640u);
  if (geteuid() == 0) {
    EXPECT_FALSE(readableBy(out(), kOther));
  }
}

// Where the ACL cannot be set, the entry that denied a user would go and the mode bits let
// that user in: only the owner keeps access.
TEST_F(Replace, AnAclThatCannotBeKeptLeavesTheOwnerAlone) {
  if (const std::string why = whyNoAttributes(dir.path()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(chmod(out().c_str(), 0644), 0);
  ASSERT_TRUE(setAttribute(
      out(), kAccessAcl, acl({{kUserObj, 6}, {kUser, 0, kOther}, {kGroupObj, 4}, {kMask, 4}, {kOtherEntry, 4}})));
  ASSERT_TRUE(setAttribute(out(), "user.origin", "broadcast"));
  const RunResult r = runChild(
      {tolvekExe(), "--quiet", in(), out()},
      [] {
        if (!injectSyscallFaults({{SYS_fsetxattr, EOPNOTSUPP}})) _exit(125);
      },
      io / "err");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "tolvek.exe: warning: cannot keep the ACL of " + out() +
                       ": Operation not supported; only its owner may use it\n"
                       "tolvek.exe: warning: cannot keep the extended attributes user.origin of " +
                       out() + ": Operation not supported\n");
  EXPECT_EQ(statOf(out()).mode, 0600u);
  EXPECT_EQ(readFile(out()), stream());
  if (geteuid() == 0) {
    EXPECT_FALSE(readableBy(out(), kOther));
  }
}

// A user who may not give the new file the old one's group: the ACL's entry for the owning
// group, which would now be the user's own group, is emptied, as the group's mode bits are.
TEST_F(Replace, TheOwningGroupsAclEntryGoesWithTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "running the tool as a user outside the file's group needs root";
  if (const std::string why = whyNoAttributes(dir.path()); !why.empty()) GTEST_SKIP() << why;
  // The folder and the file are nobody's; the file's group (root's) is not.
  ASSERT_EQ(chown(dir.path().c_str(), kOther, kOther), 0);
  ASSERT_EQ(chown(out().c_str(), kOther, 0), 0);
  ASSERT_EQ(chmod(out().c_str(), 0664), 0);
  ASSERT_TRUE(setAttribute(out(), kAccessAcl,
                           acl({{kUserObj, 6}, {kUser, 4, 1000}, {kGroupObj, 6}, {kMask, 6}, {kOtherEntry, 4}})));
  // The build folder may be closed to other users: that user runs a copy of the tool.
  const std::string tool = io / "tolvek.exe";
  writeFile(tool, readFile(tolvekExe()));
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  ASSERT_EQ(chmod(io.path().c_str(), 0777), 0);
  const RunResult r = runChild(
      {tool, "--quiet", in(), out()},
      [] {
        if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) _exit(125);
      },
      io / "err");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(stat(out().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kOther);
  EXPECT_EQ(attribute(out(), kAccessAcl),
            acl({{kUserObj, 6}, {kUser, 4, 1000}, {kGroupObj, 0}, {kMask, 6}, {kOtherEntry, 4}}));
  EXPECT_EQ(readFile(out()), stream());
}

TEST_F(Replace, KeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  if (chown(out().c_str(), kOther, kOther) != 0 || chmod(out().c_str(), 0640) != 0)
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no owner or mode: " << std::strerror(errno);
  const RunResult r = repair();
  ASSERT_EQ(r.status, 0) << r.err;
  const Stat st = statOf(out());
  EXPECT_EQ(st.uid, kOther);
  EXPECT_EQ(st.gid, kOther);
  EXPECT_EQ(st.mode, 0640u);
  EXPECT_EQ(readFile(out()), stream());
}

// A new file in its place would leave the other names holding the old content, and writing
// into it could not be undone half-way: refused, with every name as it was.
TEST_F(Replace, AFileWithOtherNamesIsRefused) {
  if (link(out().c_str(), (dir / "other.ac3").c_str()) != 0)
    GTEST_SKIP() << "the file system of " << dir.path() << " holds no hard links: " << std::strerror(errno);
  const RunResult r = repair();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tolvek.exe: cannot write " + out() +
                       ": it has other names (hard links), which a new file would leave holding the old content; "
                       "remove it first or choose another name\n");
  EXPECT_EQ(readFile(out()), kOldContent);
  EXPECT_EQ(readFile(dir / "other.ac3"), kOldContent);
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(out().c_str(), &a), 0);
  ASSERT_EQ(stat((dir / "other.ac3").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "other.ac3", "out.ac3"}));
}

// A file system that takes no mode or owner (vfat through FUSE: ENOSYS, EPERM, EOPNOTSUPP).
struct Refusal {
  const char* name;
  std::vector<SyscallFault> faults;
  mode_t replacedMode;   // 0: OUTPUT is a new name
  bool othersFile;       // the file replaced is another user's (needs root)
  std::string warnings;  // each line after "tolvek.exe: warning: ", OUTPUT as "OUT"
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class FileSystemRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FileSystemRefusal, IsAWarningAndTheRepairIsKept) {
  const Refusal& c = GetParam();
  if (c.othersFile && geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  TempDir io;
  const std::string in = dir / "in.ac3";
  const std::string out = dir / "out.ac3";
  writeFile(in, stream());
  if (c.replacedMode != 0) {
    writeFile(out, kOldContent);
    ASSERT_EQ(chmod(out.c_str(), c.replacedMode), 0);
    if (c.othersFile) {
      ASSERT_EQ(chown(out.c_str(), kOther, kOther), 0);
    }
  }
  const RunResult r = runChild(
      {tolvekExe(), "--quiet", in, out},
      [&c] {
        umask(022);
        if (!injectSyscallFaults(c.faults)) _exit(125);
      },
      io / "err");
  ASSERT_NE(r.status, 125) << "seccomp refused the filter";
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (std::size_t at = 0; at < c.warnings.size();) {
    const std::size_t end = c.warnings.find('\n', at);
    std::string line = c.warnings.substr(at, end - at);
    line.replace(line.find("OUT"), 3, out);
    expected += "tolvek.exe: warning: " + line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(readFile(out), stream());
  EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.ac3", "out.ac3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSystemRefusal,
    ::testing::Values(Refusal{"ModeNotImplemented",
                              {{SYS_fchmod, ENOSYS}},
                              0640,
                              false,
                              "cannot give OUT the mode 0640: Function not implemented\n"},
                      Refusal{"ModeNotPermittedOnANewFile",
                              {{SYS_fchmod, EPERM}},
                              0,
                              false,
                              "cannot give OUT the mode 0644: Operation not permitted\n"},
                      Refusal{"ModeNotSupported",
                              {{SYS_fchmod, EOPNOTSUPP}},
                              0640,
                              false,
                              "cannot give OUT the mode 0640: Operation not supported\n"},
                      // The mode the new file was made with, as vfat gives every file: nothing is lost.
                      Refusal{"ModeItHasAlready", {{SYS_fchmod, ENOSYS}}, 0600, false, ""},
                      // Root is refused only by the file system, which is worth saying; the group then gets no
                      // permissions.
                      Refusal{"OwnerRefusedToRoot",
                              {{SYS_fchown, EPERM}},
                              0640,
                              true,
                              "cannot keep the owner of OUT: Operation not permitted\n"
                              "cannot keep the group of OUT: Operation not permitted\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// The process killed at one system call of the commit, as SIGKILL would kill it there: the old
// file stays whole and nothing is left but, at the one instant between the hidden link and the
// rename that no scheme can close, the complete new file under its hidden name.
struct KillPoint {
  const char* name;
  std::vector<long> calls;
  bool replacing;
  bool unnamedFiles;
  bool hiddenLeft;
};

void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.name; }

class Kill : public ::testing::TestWithParam<KillPoint> {};

TEST_P(Kill, LeavesTheOldFileWhole) {
  const KillPoint& c = GetParam();
  TempDir dir;
  TempDir io;
  const std::string in = dir / "in.ac3";
  const std::string out = dir / "out.ac3";
  writeFile(in, stream());
  if (c.replacing) writeFile(out, kOldContent);
  std::vector<SyscallFault> faults = c.unnamedFiles ? std::vector<SyscallFault>{} : withoutUnnamedFiles();
  for (long call : c.calls) faults.push_back({call, 0});
  const RunResult r = runChild(
      {tolvekExe(), "--quiet", in, out},
      [&faults] {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (!injectSyscallFaults(faults)) _exit(125);
      },
      io / "err");
  ASSERT_EQ(r.status, 128 + SIGSYS) << r.err;
  std::vector<std::string> names = listFolder(dir.path());
  std::vector<std::string> expected = {"in.ac3"};
  if (c.replacing) expected.push_back("out.ac3");
  if (c.hiddenLeft) {
    ASSERT_FALSE(names.empty());
    ASSERT_EQ(names.front().rfind(".tolvek-", 0), 0u) << names.front();
    EXPECT_EQ(readFile(dir / names.front()), stream());
    names.erase(names.begin());
  }
  EXPECT_EQ(names, expected);
  if (c.replacing) {
    EXPECT_EQ(readFile(out), kOldContent);
  }
}

const std::vector<long> kRename = {SYS_rename, SYS_renameat, SYS_renameat2};

INSTANTIATE_TEST_SUITE_P(Steps, Kill,
                         ::testing::Values(KillPoint{"NewFileWhileWritten", {SYS_pwrite64}, false, true, false},
                                           KillPoint{"NewFileAtItsLink", {SYS_linkat}, false, true, false},
                                           KillPoint{"ReplacingWhileWritten", {SYS_pwrite64}, true, true, false},
                                           KillPoint{"ReplacingAtTheSync", {SYS_fsync}, true, true, false},
                                           KillPoint{"ReplacingAtTheHiddenLink", {SYS_linkat}, true, true, false},
                                           KillPoint{"ReplacingAtTheRename", kRename, true, true, true},
                                           KillPoint{"NoUnnamedFilesAtTheRename", kRename, true, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tolvek::test
