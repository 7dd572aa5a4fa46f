/*
 * Checks how the profile functions read INI-style files: which section and key a lookup finds, how
 * values are trimmed and unquoted, what a whole section listing holds, and how missing,
 * unreadable, binary or oversized files are treated. Lookups go through a cache of parsed files
 * shared by every call in the process, so the cache tests measure growth of ParseCountForTesting
 * and CacheStatsForTesting rather than absolute values. The cache is checked against edits of
 * several kinds, including same-size edits, and against a racy window during which a recently
 * changed file is read again without being parsed again. It is also checked for eviction of the
 * least recently used of 64 files and against readers on several threads.
 */
#include "platform/profile/profile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/error.h"
#include "test_util.h"

namespace zep::profile {
namespace {

using test::TempDir;
using test::WriteFile;
using namespace std::string_literals;

// One lookup: content written to a fresh file and the section and key asked for. The name becomes
// the test's name.
struct LookupCase {
  const char* name;
  std::string content;
  std::string section;
  std::string key;
  std::string expected;  // the default is "DEFAULT"
};

class LookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, ReturnsWhatWindowsReturns) {
  const LookupCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("def.ini");
  WriteFile(path, c.content);
  EXPECT_EQ(GetString(path, c.section, c.key, "DEFAULT"), c.expected);
}

// Some cases traced. In Trimming, blanks and tabs around the header name, key and value go, but
// the two inner spaces of 'a  b' stay. Only one matching outer pair of quotes is removed, so ""v""
// gives "v", while a lone or mismatched quote stays. A repeated section is searched as one, its
// first copy before the later one. The line '[x=1' has no closing bracket and is read as key '[x'.
// A key before any header is not found, not even under the empty name. A lone CR ends a line as LF
// does, NUL bytes are ordinary characters, and a mebibyte-long line comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Rules, LookupTest,
    testing::Values(
        LookupCase{"CaseOfNames", "[Sec]\nKey=v\n", "sEC", "kEY", "v"},
        LookupCase{"AsciiFoldingOnly", "[Größe]\nk=v\n", "gRößE", "K", "v"},
        LookupCase{"Trimming", "  [ \tSec  ]\n \t key \t=  \t a  b \t\n", "Sec", "key", "a  b"},
        LookupCase{"QueryNamesTrimmed", "[s]\nk=v\n", " s\t", " k ", "v"},
        LookupCase{"DoubleQuotes", "[s]\nk= \"  v  \" \n", "s", "k", "  v  "},
        LookupCase{"SingleQuotes", "[s]\nk='v'\n", "s", "k", "v"},
        LookupCase{"OnlyOuterPair", "[s]\nk=\"\"v\"\"\n", "s", "k", "\"v\""},
        LookupCase{"MismatchedQuotesStay", "[s]\nk=\"v'\n", "s", "k", "\"v'"},
        LookupCase{"LoneQuoteStays", "[s]\nk=\"\n", "s", "k", "\""},
        LookupCase{"InnerQuotesStay", "[s]\nk=a\"b\"\n", "s", "k", "a\"b\""},
        LookupCase{"EqualsInValue", "[s]\nk=a=b\n", "s", "k", "a=b"},
        LookupCase{"EmptyValueIsNotMissing", "[s]\nk=\n", "s", "k", ""},
        LookupCase{"Comments", "[s]\n;k=1\n  ; k=2\nk=3\n", "s", "k", "3"},
        LookupCase{"CommentedKeyIsMissing", "[s]\n;k=1\n", "s", "k", "DEFAULT"},
        LookupCase{"CommentAfterHeader", "[s] ; the section\nk=v\n", "s", "k", "v"},
        LookupCase{"FirstKeyWins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
        LookupCase{"DuplicateSectionFirstWins", "[s]\nk=1\n[t]\n[S]\nk=2\n", "s", "k", "1"},
        LookupCase{"DuplicateSectionLaterKey", "[s]\na=1\n[t]\n[S]\nk=2\n", "s", "k", "2"},
        LookupCase{"KeyOfOtherSection", "[s]\n[t]\nk=1\n", "s", "k", "DEFAULT"},
        LookupCase{"LineWithoutEqualsIsNoKey", "[s]\nk\n", "s", "k", "DEFAULT"},
        LookupCase{"KeyBeforeAnyHeader", "k=1\n[s]\n", "", "k", "DEFAULT"},
        LookupCase{"UnclosedHeaderIsOrdinaryLine", "[s]\n[x=1\n", "s", "[x", "1"},
        LookupCase{"MissingSection", "[s]\nk=1\n", "t", "k", "DEFAULT"},
        LookupCase{"CrLf", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", "w"},
        LookupCase{"LoneCr", "[s]\rk=v\rj=w", "s", "j", "w"},
        LookupCase{"NoFinalLineEnd", "[s]\nk=v", "s", "k", "v"},
        LookupCase{"ByteOrderMark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        LookupCase{"NulBytesAreOrdinary", "[s]\nk\0ey=v\0al\n"s, "s", "k\0ey"s, "v\0al"s},
        LookupCase{"LongValueWhole", "[s]\nk=" + std::string(200, 'x') + "\n", "s", "k",
                   std::string(200, 'x')},
        LookupCase{"MegabyteLineWhole", "[s]\nk=" + std::string(1 << 20, 'y'), "s", "k",
                   std::string(1 << 20, 'y')}),
    [](const testing::TestParamInfo<LookupCase>& p) { return p.param.name; });

TEST(ProfileTest, DefaultLosesTrailingSpaces) {
  TempDir dir;
  // The default loses its trailing blanks but keeps the leading one, so ' dflt  ' comes back as '
  // dflt'.
  EXPECT_EQ(GetString(dir.File("none.ini"), "s", "k", " dflt  "), " dflt");
}

TEST(ProfileTest, MissingOrUnusableFilesReadAsEmpty) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder.ini");
  mkfifo(dir.File("fifo.ini").c_str(), 0600);  // must not hang the reader
  // A directory, a FIFO and a path under a missing directory each behave as an empty file for all
  // three readers.
  for (const std::string& path : {dir.File("none.ini"), dir.File("folder.ini"),
                                  dir.File("fifo.ini"), dir.File("none/x.ini")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(GetString(path, "s", "k", "d"), "d");
    EXPECT_EQ(GetSection(path, "s"), "");
    EXPECT_TRUE(SectionNames(path).empty());
  }
}

TEST(ProfileTest, UnreadableFileReadsAsEmpty) {
  // Root is not bound by the file's permission bits, so the chmod below would not stop its read.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  std::string path = dir.File("locked.ini");
  WriteFile(path, "[s]\nk=v\n");
  // Mode 0 leaves the owner no read permission, and the lookup falls back to the default instead
  // of failing.
  chmod(path.c_str(), 0);
  EXPECT_EQ(GetString(path, "s", "k", "d"), "d");
}

TEST(ProfileTest, BinaryContentDoesNoHarm) {
  // Fixed seed, so the same 64 KiB of random bytes is written on every run. After them comes a
  // real section that must still be found.
  std::mt19937 gen(7);
  std::string junk(1 << 16, '\0');
  for (char& c : junk) c = static_cast<char>(gen() % 256);
  TempDir dir;
  std::string path = dir.File("bin.ini");
  WriteFile(path, junk + "\n[after]\nk=v\n");
  EXPECT_EQ(GetString(path, "after", "k", "d"), "v");
  // Every listed name is read back in full; only a crash or an exception would fail here.
  for (const std::string& name : SectionNames(path)) GetSection(path, name);
}

TEST(ProfileTest, SectionListing) {
  TempDir dir;
  std::string path = dir.File("def.ini");
  WriteFile(path, "k0=x\n[s]\n  a = 1 \n;c=2\nbare  line \nq= \"x\" \n\n[T]\nz=9\n[S]\na=3\n");
  // The lines of [s] and [S] form one listing, in file order. Keys and values are trimmed, the
  // comment and the blank line are dropped, a line with no '=' is kept as it stands, and unlike
  // GetString the quotes around x stay. Each line ends in a NUL, and k0, which comes before any
  // header, belongs to no section.
  EXPECT_EQ(GetSection(path, "S"), "a=1\0bare  line\0q=\"x\"\0a=3\0"s);
  EXPECT_EQ(GetSection(path, "t"), "z=9\0"s);
  EXPECT_EQ(GetSection(path, "missing"), "");
  // Each name is listed once, in the spelling of its first appearance, so [S] adds nothing after
  // [s].
  EXPECT_THAT(SectionNames(path), testing::ElementsAre("s", "T"));
}

TEST(ProfileTest, NumberedSectionsAreWhatLookingUpEachNumberFinds) {
  // Names that look numbered and are not, letter case, blanks, a gap, a
  // number too large for any list, and sections of other stems.
  ProfileFile file(
      "[Task_1]\n[TASK_2]\n[ task_3 ]\n[Task_04]\n[Task_4]\n[Task_4 x]\n[Task_+5]\n[Task_5]\n"
      "[Task_7]\n[Task_99999999999999999999]\n[Tasks_6]\n[Task__6]\n[Task_6]\n"
      "[My Task_1]\n[_1]\n[_2]\n[After_2]\n[Task_1]\n");
  // For each stem, NumberedSections must give what looking up stem_1, stem_2 and so on finds,
  // stopping at the first number with no section. For 'Task', Task_1 to Task_7 are found, '[
  // task_3 ]' after trimming and [Task_4] rather than [Task_04], and Task_8 is not, hence seven.
  for (std::string stem : {"Task", "task", " Task", "My Task", "", "After", "Missing", "Task_"}) {
    std::vector<ProfileFile::SectionId> looked_up;
    for (int n = 1;; ++n) {
      ProfileFile::SectionId s = file.FindSection(stem + "_" + std::to_string(n));
      if (s == ProfileFile::kNoSection) break;
      looked_up.push_back(s);
    }
    EXPECT_EQ(file.NumberedSections(stem), looked_up) << "'" << stem << "'";
  }
  EXPECT_EQ(file.NumberedSections("Task").size(), 7u);
}

TEST(ProfileTest, SectionListingCutToBuffer) {
  TempDir dir;
  std::string path = dir.File("def.ini");
  std::string content = "[s]\na=1\nb=2\n[long]\n";
  for (int i = 0; i < 500; ++i) content += "key" + std::to_string(i) + "=value\n";
  WriteFile(path, content);

  struct Case {
    size_t buffer;
    std::string expected;
  };
  // The listing of s is eight bytes. A buffer of 9 holds it whole. A buffer of 8 does not, and the
  // result is then the first buffer minus 2 bytes, here 'a=1', NUL, 'b='. Buffers of 2 and 0 leave
  // nothing.
  for (const Case& c : {Case{9, "a=1\0b=2\0"s}, Case{8, "a=1\0b="s}, Case{2, ""}, Case{0, ""}}) {
    EXPECT_EQ(GetSectionLimited(path, "s", c.buffer), c.expected) << c.buffer;
  }
  std::string full = GetSection(path, "long");
  ASSERT_GT(full.size(), 5000u);
  // The same rule on a long section: a 5000-byte buffer yields the first 4998 bytes.
  EXPECT_EQ(GetSectionLimited(path, "long", 5000), full.substr(0, 4998));
}

TEST(ProfileTest, TooLargeFileRaisesErrorNamingIt) {
  TempDir dir;
  std::string path = dir.File("huge.ini");
  WriteFile(path, "");
  std::filesystem::resize_file(path, kMaxFileSize + 1);  // sparse: costs no disk
  try {
    // One byte over kMaxFileSize must raise an Error that names the path in quotes.
    GetString(path, "s", "k", "d");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), err::kOutOfMemory);
    EXPECT_EQ(e.source(), "ZEPPROC.Profile");
    EXPECT_THAT(e.description(), testing::HasSubstr("'" + path + "'"));
  }
  // Exactly kMaxFileSize is accepted. The file is all zero bytes, so the key is missing and the
  // default comes back.
  std::filesystem::resize_file(path, kMaxFileSize);
  EXPECT_EQ(GetString(path, "s", "k", "d"), "d");
  ClearCache();  // let go of the 64 MiB just read
}

// Sets the file's modification time, leaving the access time.
void SetMtime(const std::string& path, const timespec& mtime) {
  // UTIME_OMIT in the first slot keeps the access time. The kernel still sets the change time to
  // now, and the cache tests below rely on that.
  timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec Mtime(const std::string& path) {
  struct stat st {};
  // A failed stat records a test failure and returns a zeroed time.
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Restores the racy window when a test that changed it ends.
class RacyWindow {
 public:
  // SetRacyWindowForTesting returns the window it replaced, which the destructor puts back so
  // later tests see the usual window.
  explicit RacyWindow(std::chrono::nanoseconds w) : old_(SetRacyWindowForTesting(w)) {}
  ~RacyWindow() { SetRacyWindowForTesting(old_); }

 private:
  std::chrono::nanoseconds old_;
};

TEST(ProfileCacheTest, UnchangedFileIsParsedOnce) {
  TempDir dir;
  std::string path = dir.File("def.ini");
  WriteFile(path, "[s]\na=1\nb=2\n");
  // The cache is shared with earlier tests, so only the growth of the count is checked: 50 lookups
  // of one unchanged file add one parse.
  uint64_t before = ParseCountForTesting();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(GetString(path, "s", i % 2 ? "a" : "b", ""), i % 2 ? "1" : "2");
  }
  EXPECT_EQ(ParseCountForTesting() - before, 1u);
}

TEST(ProfileCacheTest, EditBetweenReadsIsSeen) {
  TempDir dir;
  std::string path = dir.File("def.ini");
  WriteFile(path, "[s]\nk=1\n");
  EXPECT_EQ(GetString(path, "s", "k", ""), "1");
  // The new content differs in size, so the change shows at once; the removed file then reads as
  // missing.
  WriteFile(path, "[s]\nk=22\n");
  EXPECT_EQ(GetString(path, "s", "k", ""), "22");
  std::filesystem::remove(path);
  EXPECT_EQ(GetString(path, "s", "k", "gone"), "gone");
}

TEST(ProfileCacheTest, SameSizeEditsWithinOneTickAreSeen) {
  TempDir dir;
  std::string path = dir.File("def.ini");
  // Repeated because the kernel's clock tick decides whether the change time
  // of both versions coincides, which is the case that matters.
  for (int round = 0; round < 20; ++round) {
    // Both values are four characters, 'A100' and 'B100' in round 0, so the two versions have the
    // same size. Restoring the first modification time leaves only the content and the change time
    // to tell them apart. substr(6, 4) skips '[s]', the line end and 'k='.
    std::string first = "[s]\nk=A" + std::to_string(100 + round) + "\n";
    std::string second = "[s]\nk=B" + std::to_string(100 + round) + "\n";
    WriteFile(path, first);
    timespec mtime = Mtime(path);
    ASSERT_EQ(GetString(path, "s", "k", ""), first.substr(6, 4));
    WriteFile(path, second);
    SetMtime(path, mtime);
    ASSERT_EQ(GetString(path, "s", "k", ""), second.substr(6, 4)) << "round " << round;
  }
}

TEST(ProfileCacheTest, RecentFileIsComparedButNotParsedAgain) {
  // With a one-hour window, a file changed just now counts as recent.
  RacyWindow window(std::chrono::hours(1));
  TempDir dir;
  std::string path = dir.File("def.ini");
  WriteFile(path, "[s]\nk=v\n");
  // An old modification time proves nothing while the change time is recent.
  SetMtime(path, timespec{time(nullptr) - 2 * 3600, 0});
  CacheStats before = CacheStatsForTesting();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetString(path, "s", "k", ""), "v");
  CacheStats after = CacheStatsForTesting();
  // Each of the three lookups reads the file again, but its content is unchanged, so it is parsed
  // only once.
  EXPECT_EQ(after.reads - before.reads, 3u);
  EXPECT_EQ(after.parses - before.parses, 1u);
}

TEST(ProfileCacheTest, SettledFileIsServedFromStat) {
  RacyWindow window(std::chrono::nanoseconds(-std::chrono::hours(1)));  // nothing is recent
  TempDir dir;
  std::string path = dir.File("def.ini");
  WriteFile(path, "[s]\nk=v\n");
  CacheStats before = CacheStatsForTesting();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetString(path, "s", "k", ""), "v");
  // Only the first lookup reads the file; the next two are answered from stat alone.
  EXPECT_EQ(CacheStatsForTesting().reads - before.reads, 1u);

  // A trusted entry still sees a change of size, and a new file put in place
  // with the same size and modification time.
  WriteFile(path, "[s]\nk=vv\n");
  EXPECT_EQ(GetString(path, "s", "k", ""), "vv");
  std::string other = dir.File("new.ini");
  WriteFile(other, "[s]\nk=ww\n");
  SetMtime(other, Mtime(path));
  // Both files hold a two-character value, and new.ini gets def.ini's modification time before
  // replacing it. The entry must therefore notice the replacement by something other than size and
  // modification time.
  std::filesystem::rename(other, path);
  EXPECT_EQ(GetString(path, "s", "k", ""), "ww");
}

TEST(ProfileCacheTest, KeepsTheMostRecentlyUsedFiles) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 65; ++i) {
    paths.push_back(dir.File("f" + std::to_string(i) + ".ini"));
    WriteFile(paths.back(), "[s]\nk=" + std::to_string(i) + "\n");
  }
  // Starts empty so the first 64 files fill the cache exactly.
  ClearCache();
  for (int i = 0; i < 64; ++i) GetString(paths[i], "s", "k", "");
  GetString(paths[0], "s", "k", "");   // now the most recent
  GetString(paths[64], "s", "k", "");  // pushes out paths[1]
  uint64_t before = ParseCountForTesting();
  EXPECT_EQ(GetString(paths[0], "s", "k", ""), "0");
  // paths[0] survived eviction, so reading it parses nothing; paths[1] was evicted and is parsed
  // again.
  EXPECT_EQ(ParseCountForTesting() - before, 0u);
  EXPECT_EQ(GetString(paths[1], "s", "k", ""), "1");
  EXPECT_EQ(ParseCountForTesting() - before, 1u);
}

TEST(ProfileCacheTest, ConcurrentReadersGetTheirValues) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 80; ++i) {  // more than the cache keeps, so entries come and go
    paths.push_back(dir.File("f" + std::to_string(i) + ".ini"));
    WriteFile(paths.back(), "[s]\nk=" + std::to_string(i) + "\n");
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 400; ++n) {
        // Thread t starts at index 13·t and steps by 7 modulo 80, so thread 1 looks up 13, 20, 27
        // and so on. Asking for S and K in upper case also checks case folding against the
        // lower-case names in the files.
        int i = (n * 7 + t * 13) % 80;
        if (GetString(paths[i], "S", "K", "") != std::to_string(i)) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zep::profile
