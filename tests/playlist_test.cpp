// The directory search, the folder scan's order and limits, reading entries
// back, and the choice of the first song.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "music/playlist.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "settings/settings.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

// Reads each entry back through ReadEntry into a zeroed 256-byte buffer, so no string here is
// longer than 255 characters, which is the cut the long-name tests check. Entries come out in
// index order, from 0 to count - 1.
std::vector<std::string> Entries(const FileList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count; ++i) {
    char buffer[256] = {};
    ReadEntry(&list, i, buffer);
    out.push_back(buffer);
  }
  return out;
}

// Clears the list before scanning, as every scan in these tests does, then returns the entries as
// plain strings so a test can compare them with one expected vector.
std::vector<std::string> Scan(const char* folder, ScanKind kind) {
  FileList list;
  ClearFileList(&list);
  ScanFolder(&list, folder, kind);
  return Entries(list);
}

// Every test works in a fresh folder of its own.
struct ScanTest : ::testing::Test {
  // dir is declared before into, so the folder exists when into is built from dir.path. Members
  // are destroyed in reverse order, so into's destructor runs before dir's.
  TempDir dir;
  ChangeDir into{dir.path};
  // Touch writes a one-byte file. Tests touch nested paths without making their folders first, so
  // they rely on Write creating the parent folders.
  void Touch(const std::string& name) { dir.Write(name, "x"); }
  void Folder(const std::string& name) { fs::create_directories(dir.File(name)); }
};

// The folder's own files are grouped by extension (WAV, then MP3, then OGG) whatever their names,
// and subfolders come after all of them.
TEST_F(ScanTest, ExampleOrderWavThenMp3ThenOggThenSubfolders) {
  for (const char* name : {"music/b.ogg", "music/a.mp3", "music/c.wav", "music/x/y.wav"}) Touch(name);
  EXPECT_EQ(Scan("music", ScanKind::Songs),
            (std::vector<std::string>{"music/c.wav", "music/a.mp3", "music/b.ogg", "music/x/y.wav"}));
}

TEST_F(ScanTest, PatternGroupsCaseInsensitiveSortedAndFoldersWalked) {
  for (const char* name :
       {"music/z.ogg", "music/B.wav", "music/a.WAV", "music/A.wav", "music/Track.MP3",
        "music/notes.txt", "music/noext", "music/song.wave", "music/x.wav/in.ogg",
        "music/b/c/d.wav", "music/b/b1.wav", "music/A/k.mp3", "music/a.mp3/inner.mp3"})
    Touch(name);
  EXPECT_EQ(Scan("music", ScanKind::Songs),
            (std::vector<std::string>{
                // files of the folder: WAV, MP3, OGG; names as stored, sorted
                // without letter case, bytes breaking the tie (A before a)
                "music/A.wav", "music/a.WAV", "music/B.wav", "music/Track.MP3", "music/z.ogg",
                // then each subfolder's tree in sorted order, files first
                "music/A/k.mp3", "music/a.mp3/inner.mp3", "music/b/b1.wav", "music/b/c/d.wav",
                "music/x.wav/in.ogg"}));
}

// For images, bmp, jpg and png match in any letter case, while jpeg and gif do not. A kind value
// outside the enum lists nothing at all.
TEST_F(ScanTest, ImageKindAndUnknownKind) {
  for (const char* name : {"image/face/c.png", "image/face/b.JPG", "image/face/a.bmp",
                           "image/face/d.jpeg", "image/face/e.gif", "image/face/s/f.png"})
    Touch(name);
  EXPECT_EQ(Scan("image/face", ScanKind::Images),
            (std::vector<std::string>{"image/face/a.bmp", "image/face/b.JPG", "image/face/c.png",
                                      "image/face/s/f.png"}));
  EXPECT_TRUE(Scan("image/face", (ScanKind)7).empty());
}

// Neither a folder that does not exist nor one holding only an empty subfolder gives any entry.
TEST_F(ScanTest, MissingFolderGivesEmptyList) {
  EXPECT_TRUE(Scan("music", ScanKind::Songs).empty());
  Folder("music/empty");
  EXPECT_TRUE(Scan("music", ScanKind::Songs).empty());
}

TEST_F(ScanTest, SpacesNonAsciiAndLongNames) {
  std::string longFolder(200, 'f');
  std::string longName(240, 'n');
  longName += ".ogg";
  Touch("music/my song.wav");
  Touch("music/\xe6\x97\xa5\xe6\x9c\xac/\xe6\x9b\xb2 1.mp3");  // 日本/曲 1.mp3
  Touch("music/" + longFolder + "/" + longName);
  FileList list;
  ClearFileList(&list);
  ScanFolder(&list, "music", ScanKind::Songs);
  // my song.wav is a file of music itself, so it comes first. Both subfolders sort after it.
  ASSERT_EQ(list.count, 3);
  std::vector<std::string> got = Entries(list);
  EXPECT_EQ(got[0], "music/my song.wav");
  // A folder of 200 f sorts before the bytes 0xE6...
  std::string full = "music/" + longFolder + "/" + longName;
  // The full path is 6 + 200 + 1 + 244 = 451 characters, and only the first 255 of them come back
  // through ReadEntry.
  EXPECT_EQ(got[1], full.substr(0, 255));
  EXPECT_EQ(got[2], "music/\xe6\x97\xa5\xe6\x9c\xac/\xe6\x9b\xb2 1.mp3");
  // The list itself keeps the whole path.
  const char* stored = list.text.data() + list.lineStart[1];
  // lineStart[1] is the offset in text where entry 1 begins. Only full.size() bytes are compared,
  // because whatever follows in text belongs to no entry.
  EXPECT_EQ(std::string(stored, full.size()), full);
}

TEST_F(ScanTest, ReadEntryRangeAndCut) {
  // music/ + 99 + / + 190 + .wav = 300 characters
  std::string folder(99, 'a');
  std::string name(190, 'b');
  std::string path = "music/" + folder + "/" + name + ".wav";
  ASSERT_EQ(path.size(), 300u);
  Touch(path);
  Touch("music/first.wav");
  FileList list;
  ClearFileList(&list);
  ScanFolder(&list, "music", ScanKind::Songs);
  ASSERT_EQ(list.count, 2);

  // The indexes are negative, equal to count, far below zero and far above count. For each, the
  // test expects only buffer[0] and buffer[255] to become terminators, with buffer[1] still 'Q'.
  for (int index : {-1, 2, -100000, 1 << 30}) {
    char buffer[256];
    std::memset(buffer, 'Q', sizeof buffer);
    buffer[0] = '\0';
    buffer[1] = 'Q';
    ReadEntry(&list, index, buffer);
    EXPECT_EQ(buffer[0], '\0') << index;
    EXPECT_EQ(buffer[1], 'Q') << "buffer changed for index " << index;
    EXPECT_EQ(buffer[255], '\0') << index;
  }
  char buffer[256];
  std::memset(buffer, 'Q', sizeof buffer);
  // The buffer is full of 'Q', so STREQ passing shows that ReadEntry writes its own terminator
  // after the 15 characters.
  ReadEntry(&list, 0, buffer);
  EXPECT_STREQ(buffer, "music/first.wav");
  std::memset(buffer, 'Q', sizeof buffer);
  ReadEntry(&list, 1, buffer);
  // The 300-character entry comes back as exactly 255 characters followed by a terminator.
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(std::string(buffer), path.substr(0, 255));

  FileList empty;  // never cleared: no text at all
  buffer[0] = '\0';
  // A list that holds no text must still yield an empty string, not read past its storage.
  ReadEntry(&empty, 0, buffer);
  EXPECT_EQ(buffer[0], '\0');
}

// In this tree, up leads back to music, self leads to a, and b is a second name for a. c.wav links
// to itself, and broken.wav points nowhere. Only s.wav under a and t.wav may appear: a folder
// reached by a second name is not walked again, and neither a looping nor a dangling .wav is
// listed.
TEST_F(ScanTest, SymbolicLinksThatLoopListEachFileOnce) {
  Touch("music/t.wav");
  Touch("music/a/s.wav");
  ASSERT_EQ(symlink("..", dir.File("music/a/up").c_str()), 0);     // back to music
  ASSERT_EQ(symlink(".", dir.File("music/a/self").c_str()), 0);    // to itself
  ASSERT_EQ(symlink("a", dir.File("music/b").c_str()), 0);         // a second name for a
  ASSERT_EQ(symlink("c.wav", dir.File("music/c.wav").c_str()), 0);      // to itself
  ASSERT_EQ(symlink("nowhere", dir.File("music/broken.wav").c_str()), 0);
  EXPECT_EQ(Scan("music", ScanKind::Songs), (std::vector<std::string>{"music/t.wav", "music/a/s.wav"}));
}

TEST_F(ScanTest, LinkedFileIsListed) {
  Touch("elsewhere/real.ogg");
  Folder("music");
  ASSERT_EQ(symlink("../elsewhere/real.ogg", dir.File("music/linked.ogg").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere", dir.File("music/more").c_str()), 0);
  // A linked file keeps the link's name. A linked folder is walked, and its files are listed under
  // the link's path.
  EXPECT_EQ(Scan("music", ScanKind::Songs),
            (std::vector<std::string>{"music/linked.ogg", "music/more/real.ogg"}));
}

TEST_F(ScanTest, BeyondClassicEntryAndTextLimits) {
  // 1,500 entries of 50 characters: 75 KB of text, past 1,023 entries and 32 KiB.
  const int n = 1500;
  Folder("music");
  // Files are made in descending order, so the ascending result shows the scan's sort and not the
  // order of creation.
  for (int i = n - 1; i >= 0; --i) {
    char name[64];
    std::snprintf(name, sizeof name, "music/song %04d of the long list.wav", i);
    Touch(name);
  }
  FileList list;
  ClearFileList(&list);
  ScanFolder(&list, "music", ScanKind::Songs);
  ASSERT_EQ(list.count, n);
  // Only the text size is checked against 32768 bytes. The entries' order is checked below.
  EXPECT_GT(list.text.size(), 32768u);
  std::vector<std::string> got = Entries(list);
  for (int i = 0; i < n; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "music/song %04d of the long list.wav", i);
    ASSERT_EQ(got[i], name);
  }
}

TEST_F(ScanTest, DeepTreeDoesNotExhaustTheStack) {
  Touch("music/top.wav");
  std::string path = "music";
  int depth = 0;
  for (; depth < 2000; ++depth) {
    std::string next = path + "/d";
    // Nesting stops at the first failed mkdir, such as a path-length limit, so the reached depth
    // depends on the file system.
    if (mkdir(dir.File(next).c_str(), 0777) != 0) break;
    path = next;
  }
  ASSERT_GT(depth, 100) << "the file system allows no deep tree here";
  Touch(path + "/z.wav");
  FileList list;
  ClearFileList(&list);
  ScanFolder(&list, "music", ScanKind::Songs);
  ASSERT_EQ(list.count, 2) << "depth " << depth;
  // The deep path is far longer than the 255 characters ReadEntry gives, so it is read straight
  // from text. This relies on a NUL following the entry there.
  std::string last(list.text.data() + list.lineStart[1]);
  EXPECT_EQ(last, path + "/z.wav");
}

TEST_F(ScanTest, UnreadableFolderIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads folders whatever their mode";
  Touch("music/a/hidden.wav");
  Touch("music/b/shown.wav");
  Touch("music/ok.wav");
  // Mode 0 makes music/a unreadable, so its file must be missing while its sibling b is still
  // walked.
  ASSERT_EQ(chmod(dir.File("music/a").c_str(), 0), 0);
  std::vector<std::string> got = Scan("music", ScanKind::Songs);
  // The mode is restored before the expectation, so the folder can still be removed if the check
  // fails.
  chmod(dir.File("music/a").c_str(), 0755);
  EXPECT_EQ(got, (std::vector<std::string>{"music/ok.wav", "music/b/shown.wav"}));
}

TEST_F(ScanTest, NameWithLineFeedIsLeftOut) {
  Touch("music/one.wav");
  Touch("music/two\nthree.wav");
  Touch("music/sub\nfolder/four.wav");
  // A name holding a line feed is left out, and a folder with one in its name is not walked.
  EXPECT_EQ(Scan("music", ScanKind::Songs), (std::vector<std::string>{"music/one.wav"}));
}

// ---- directory search -------------------------------------------------------

TEST_F(ScanTest, SearchMatchesLikeWindows) {
  for (const char* name : {"f/noext", "f/a.txt", "f/B.TXT", "f/.hidden", "f/c.txt.bak"}) Touch(name);
  Folder("f/sub.txt");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"f/*.*", {".hidden", "a.txt", "B.TXT", "c.txt.bak", "noext", "sub.txt"}},
      {"f/*.txt", {"a.txt", "B.TXT", "sub.txt"}},
      {"f/?.TxT", {"a.txt", "B.TXT"}},
      {"f/*.wav", {}},
      {"missing/*.*", {}},
  };
  // "*.*" matches every name, including noext and .hidden. "*.txt" matches only a final .txt in
  // any letter case, so c.txt.bak is not matched, and the folder sub.txt is. "?" stands for
  // exactly one character. Names come back sorted without letter case.
  for (const Case& c : cases) {
    std::vector<std::string> got;
    DirEntry entry;
    DirSearchHandle search = FindFirstEntry(c.pattern, &entry);
    // A negative handle means no match or no folder, and entry is then not read.
    if (search >= 0) {
      // A do-while is used because FindFirstEntry has already filled entry. FindNextEntry returns
      // 0 for as long as another entry is given.
      do got.push_back(entry.name);
      while (FindNextEntry(search, &entry) == 0);
      CloseDirSearch(search);
    }
    EXPECT_EQ(got, c.names) << c.pattern;
  }
  DirEntry entry;
  DirSearchHandle search = FindFirstEntry("f/sub*", &entry);
  ASSERT_GE(search, 0);
  // The attributes hold the directory flag and nothing else.
  EXPECT_EQ(entry.attributes, (int)EntryIsDirectory);
  EXPECT_EQ(FindNextEntry(search, &entry), -1);
  CloseDirSearch(search);
}

TEST_F(ScanTest, AbandonedSearchesDoNotRunOut) {
  Touch("f/a.txt");
  Touch("f/b.txt");
  DirEntry entry;
  DirSearchHandle first = FindFirstEntry("f/*.*", &entry);
  ASSERT_GE(first, 0);
  // All 1000 searches left open succeed, so slots must be reused instead of running out.
  for (int i = 0; i < 1000; ++i) ASSERT_GE(FindFirstEntry("f/*.*", &entry), 0) << i;
  // The first search's slot has been reused: its handle is refused.
  EXPECT_EQ(FindNextEntry(first, &entry), -1);
  CloseDirSearch(first);
  DirSearchHandle fresh = FindFirstEntry("f/*.*", &entry);
  ASSERT_GE(fresh, 0);
  // A fresh search starts again from the first matching name.
  EXPECT_STREQ(entry.name, "a.txt");
  EXPECT_EQ(FindNextEntry(fresh, &entry), 0);
  EXPECT_STREQ(entry.name, "b.txt");
  CloseDirSearch(fresh);
  CloseDirSearch(fresh);  // twice is harmless
  // A handle of -1 is ignored by CloseDirSearch and refused by FindNextEntry.
  CloseDirSearch(-1);
  EXPECT_EQ(FindNextEntry(-1, &entry), -1);
}

TEST_F(ScanTest, FolderTests) {
  Touch("f/file");
  ASSERT_EQ(symlink("f", dir.File("alias").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir.File("dangling").c_str()), 0);
  EXPECT_EQ(FolderExists("f"), 1);
  EXPECT_EQ(FolderExists("f/file"), 0);
  EXPECT_EQ(FolderExists("nothing"), 0);
  EXPECT_EQ(PathExists("f/file"), 1);
  // A dangling link counts as existing, so PathExists looks at the link itself, not its target.
  EXPECT_EQ(PathExists("dangling"), 1);
  EXPECT_EQ(PathExists("nothing"), 0);
  EXPECT_EQ(MakeFolder("new"), 0);
  EXPECT_EQ(FolderExists("new"), 1);
  // Making a folder that already exists succeeds. A file in the way or a missing parent fails, so
  // MakeFolder does not create parents.
  EXPECT_EQ(MakeFolder("new"), 0);
  EXPECT_EQ(MakeFolder("f/file"), -1);
  EXPECT_EQ(MakeFolder("no/such/parent"), -1);
  uint64_t a = 0, b = 0, c = 0;
  EXPECT_EQ(GetFolderId("f", &a), 0);
  EXPECT_EQ(GetFolderId("alias", &b), 0);
  EXPECT_EQ(GetFolderId("new", &c), 0);
  // The same folder gives the same id through its link, another folder gives a different id, and
  // files or missing paths give -1.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(GetFolderId("f/file", &a), -1);
  EXPECT_EQ(GetFolderId("nothing", &a), -1);
}

// ---- the Playlist -----------------------------------------------------------

struct BuildPlaylistTest : ScanTest {
  void SetUp() override {
    Folder("system");  // an own, empty one: only the scan is of interest here
    StartVirtualPlatform();
  }
  void TearDown() override { StopVirtualPlatform(); }
};

// A FirstMusic of 0 or more becomes SongIndex unchanged, even past the song count. A negative
// value asks for a random pick, which with 0 or 1 songs can only be 0.
TEST_F(BuildPlaylistTest, FirstMusicChoosesTheFirstSong) {
  struct Case {
    int songs, firstMusic, expected;  // expected -1: any valid index
  } cases[] = {
      {3, 0, 0}, {3, 2, 2}, {3, 7, 7},   // beyond count: kept as it is
      {0, 5, 5}, {0, -1, 0}, {1, -1, 0}, {1, -5, 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, so songs from earlier cases are not scanned again.
    TempDir show;
    ChangeDir at(show.path);
    fs::create_directories(show.File("system"));
    for (int i = 0; i < c.songs; ++i) show.Write("music/s" + std::to_string(i) + ".ogg", "x");
    // The module is reset before each build, so no state from an earlier case carries over.
    ResetPlaylistModule();
    Settings.FirstMusic = c.firstMusic;
    BuildPlaylist();
    EXPECT_EQ(Media.Playlist.count, c.songs);
    EXPECT_EQ(Media.SongIndex, c.expected) << c.songs << " songs, FirstMusic " << c.firstMusic;
  }
}

TEST_F(BuildPlaylistTest, RandomFirstSongStaysInRange) {
  for (int i = 0; i < 4; ++i) Touch("music/s" + std::to_string(i) + ".wav");
  Settings.FirstMusic = -1;
  std::set<int> seen;
  for (int run = 0; run < 12; ++run) {
    ResetPlaylistModule();
    VirtualAdvanceMs(17);  // a new seed from the clock
    BuildPlaylist();
    ASSERT_GE(Media.SongIndex, 0);
    ASSERT_LT(Media.SongIndex, 4);
    seen.insert(Media.SongIndex);
  }
  // Over 12 builds, each pick must fall in 0..3 and at least two different songs must be seen.
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(BuildPlaylistTest, RebuildStartsFromAnEmptyList) {
  Touch("music/a.wav");
  BuildPlaylist();
  BuildPlaylist();
  // Building twice still gives one entry, so each build starts from an empty list instead of
  // adding to the old one.
  EXPECT_EQ(Media.Playlist.count, 1);
}

}  // namespace
