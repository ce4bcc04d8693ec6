// The single-instance lock: which folder holds it, and that nobody else can
// make, hold or redirect it to keep the program from starting.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys.h"
#include "tests/support.h"

namespace {

// Any user id other than the test's own. It is only passed to chown, which needs root, so the
// cases that use it are skipped for other users.
constexpr uid_t kSomeoneElse = 12345;

// The environment the lock looks at, put back afterwards.
struct SavedVariable {
  const char* name;
  // An empty optional means the variable was not set at all, so the destructor unsets it rather
  // than setting it to an empty string.
  std::optional<std::string> value;
  explicit SavedVariable(const char* n) : name(n) {
    if (const char* v = std::getenv(n)) value = v;
  }
  ~SavedVariable() {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
};

// An empty value unsets the variable, so a case without the session folder or home leaves that
// variable absent rather than set to an empty path.
void SetOrUnset(const char* name, const std::string& value) {
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}

// Holds a flock on path, as another running program would.
struct HeldLock {
  int fd = -1;
  // A non-blocking exclusive flock taken on a fresh descriptor. If the lock is already held, even
  // through another descriptor in this same process, fd ends as -1, so fd == -1 means someone
  // holds the lock.
  explicit HeldLock(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~HeldLock() {
    if (fd >= 0) close(fd);
  }
};

// A folder anybody may write into (the umask cannot take bits away).
std::string MakeOpenFolder(const std::string& path) {
  mkdir(path.c_str(), 0777);
  chmod(path.c_str(), 0777);
  return path;
}

}  // namespace

TEST(InstanceLock, OnlyAFolderOfTheUsersOwnHoldsIt) {
  SavedVariable runtime("XDG_RUNTIME_DIR"), tmpdir("TMPDIR"), home("HOME"), cache("XDG_CACHE_HOME");
  const bool root = geteuid() == 0;
  // The per-user folder name expected under TMPDIR. Lock folders in the table that begin with
  // tmp/MINE are rewritten to this name below.
  const std::string mine = "vj-vorel-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    bool needsRoot;
    bool withRuntime;    // XDG_RUNTIME_DIR is set to <dir>/run
    bool withHome;       // HOME is set to <dir>/home
    void (*prepare)(const std::string& dir, const std::string& mine);
    const char* lockFolder;  // where the lock is taken, in <dir>; "" none
    int result;
  } cases[] = {
      {"the session's folder", false, true, true, [](const std::string&, const std::string&) {}, "run",
       InstanceLocked},
      {"no session folder: a private one in TMPDIR", false, false, true,
       [](const std::string&, const std::string&) {}, "tmp/MINE", InstanceLocked},
      {"a session folder that others may write into", false, true, true,
       [](const std::string& dir, const std::string&) { chmod((dir + "/run").c_str(), 0777); }, "tmp/MINE",
       InstanceLocked},
      {"a session folder of another user", true, true, true,
       [](const std::string& dir, const std::string&) { (void)!chown((dir + "/run").c_str(), kSomeoneElse, kSomeoneElse); },
       "tmp/MINE", InstanceLocked},
      {"the temporary name taken by another user, with a lock file held in it", true, false, true,
       [](const std::string& dir, const std::string& mine) {
         // A world-writable folder owned by another user, holding a lock file they own and, below,
         // hold. The lock must go on to the cache folder under home instead of being kept out.
         std::string taken = MakeOpenFolder(dir + "/tmp/" + mine);
         std::string lock = taken + "/vj-vorel.lock";
         close(open(lock.c_str(), O_RDWR | O_CREAT, 0666));
         (void)!chown(lock.c_str(), kSomeoneElse, kSomeoneElse);
         (void)!chown(taken.c_str(), kSomeoneElse, kSomeoneElse);
       },
       "home/.cache/vj-vorel", InstanceLocked},
      {"the temporary name open to others", false, false, true,
       [](const std::string& dir, const std::string& mine) { MakeOpenFolder(dir + "/tmp/" + mine); },
       "home/.cache/vj-vorel", InstanceLocked},
      {"the temporary name a file", false, false, true,
       [](const std::string& dir, const std::string& mine) {
         // A plain file already at the temporary name means no folder can be made there.
         close(open((dir + "/tmp/" + mine).c_str(), O_RDWR | O_CREAT, 0600));
       },
       "home/.cache/vj-vorel", InstanceLocked},
      {"the temporary name a link to a private folder", false, false, true,
       [](const std::string& dir, const std::string& mine) {
         // The temporary name is a symbolic link whose target is a private folder of the user's
         // own, yet the link is passed over all the same.
         mkdir((dir + "/elsewhere").c_str(), 0700);
         (void)!symlink((dir + "/elsewhere").c_str(), (dir + "/tmp/" + mine).c_str());
       },
       "home/.cache/vj-vorel", InstanceLocked},
      {"no private folder anywhere", false, false, false,
       [](const std::string& dir, const std::string& mine) {
         // No session folder, no home and a file at the temporary name leave nowhere to lock, so
         // the path must stay empty.
         close(open((dir + "/tmp/" + mine).c_str(), O_RDWR | O_CREAT, 0600));
       },
       "", InstanceNoLockPlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;  // chown to another user needs root
    TempDir dir;
    // Run and home are private. Tmp is made world-writable and sticky like a system temporary
    // folder; chmod is used because mkdir's mode is masked by the umask.
    mkdir(dir.File("run").c_str(), 0700);
    mkdir(dir.File("home").c_str(), 0700);
    mkdir(dir.File("tmp").c_str(), 0777);
    chmod(dir.File("tmp").c_str(), 01777);
    SetOrUnset("XDG_RUNTIME_DIR", c.withRuntime ? dir.File("run") : "");
    SetOrUnset("HOME", c.withHome ? dir.File("home") : "");
    SetOrUnset("TMPDIR", dir.File("tmp"));
    // With XDG_CACHE_HOME unset, the cache fallback lands in home/.cache.
    unsetenv("XDG_CACHE_HOME");
    c.prepare(dir.path, mine);
    // A lock file someone else made there is held, as a running program holds it.
    std::optional<HeldLock> theirs;
    // Only one case makes this file. The optional is destroyed at the end of each pass, which
    // closes the descriptor and drops the lock.
    if (std::filesystem::exists(dir.File("tmp/" + mine + "/vj-vorel.lock")))
      theirs.emplace(dir.File("tmp/" + mine + "/vj-vorel.lock"));

    EXPECT_EQ(AcquireInstanceLock(), c.result);
    std::string folder = c.lockFolder;
    // rfind with position 0 tests for a prefix.
    if (folder.rfind("tmp/MINE", 0) == 0) folder = "tmp/" + mine;
    if (c.result != InstanceLocked) {
      EXPECT_STREQ(InstanceLockPath(), "");
      continue;
    }
    std::string path = dir.File(folder + "/vj-vorel.lock");
    EXPECT_EQ(InstanceLockPath(), path);
    struct stat st = {};
    // lstat does not follow links, so the folder must be a real directory owned by the effective
    // user, with no group or other write bits.
    EXPECT_EQ(lstat(dir.File(folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 022, 0u);
    // It keeps a second instance out: the same place, found again, is held.
    {
      HeldLock second(path);
      EXPECT_EQ(second.fd, -1);
    }
    ReleaseInstanceLock();
    EXPECT_STREQ(InstanceLockPath(), "");
    // After release, the same file can be locked again.
    HeldLock after(path);
    EXPECT_GE(after.fd, 0) << "released";
  }
}

// Another descriptor holds the session folder's lock file, so acquiring reports a running instance
// and leaves the path empty.
TEST(InstanceLock, ARunningInstanceIsFound) {
  SavedVariable runtime("XDG_RUNTIME_DIR");
  TempDir run;
  setenv("XDG_RUNTIME_DIR", run.path.c_str(), 1);
  HeldLock other(run.File("vj-vorel.lock"));
  ASSERT_GE(other.fd, 0);
  EXPECT_EQ(AcquireInstanceLock(), InstanceRunning);
  EXPECT_STREQ(InstanceLockPath(), "");
}
