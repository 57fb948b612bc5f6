// The Windows build's names through kobrat.exe under wine, without a
// display: names outside the ANSI code page, paths of 260 characters and
// more, and a folder named as the output.
//
// kobrat.exe carries a manifest that makes its code page UTF-8, which wine
// honours as Windows 10 1903 and later do: every name reaches the file it
// names. kobrat-no-manifest.exe is the same program without it, as a
// Windows that does not honour the manifest runs kobrat.exe, in the code
// page of wine's English locale, 1252: a name that code page cannot carry
// is refused, and the look-alike file it would have reached is untouched.
// Wine turns the names of the Linux command line into the wide command
// line by the locale's character set: the tests run under C.UTF-8.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kt::RunResult;

const char INPUT[] = "alpha\nbeta\r\n";
const std::string RECORDS = kt::record("alpha") + kt::record("beta");
const std::string OLD = "old content";

const std::string NOT_IN_1252 =
    "The name cannot be used: it has characters that this system's code "
    "page (1252) lacks, and would name another file.";

struct Exe {
  const char *name;
  const char *path;
};
const Exe WITH_MANIFEST = {"kobrat.exe", KOBRAT_WINDOWS_EXE};
const Exe WITHOUT_MANIFEST = {"kobrat-no-manifest.exe",
                              KOBRAT_WINDOWS_NO_MANIFEST_EXE};

class WindowsNames : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("KOBRAT_RUNNER") == nullptr)
      GTEST_SKIP() << "wine or kobrat.exe is not there";
    for (const Exe &exe : {WITH_MANIFEST, WITHOUT_MANIFEST})
      if (!kt::file_exists(exe.path))
        GTEST_SKIP() << "there is no " << exe.path;
    kt::write_file(dir.path("in.txt"), INPUT);
  }

  // Runs `exe` under wine in the case's folder; messages with LF line ends.
  RunResult run(const Exe &exe, const std::vector<std::string> &args) {
    setenv("KOBRAT_UNDER_TEST", exe.path, 1);
    return kt::run_kobrat(args, dir.root);
  }

  kt::TempDir dir;
};

// --- names outside the ANSI code page ---------------------------------------

struct NameCase {
  const char *typed;      // the output name the user gives
  const char *look_alike; // what the code page 1252 makes of it
};

// Greek, Chinese and a full-width letter, none of them in code page 1252,
// each with a file of the name its best fit would reach.
const NameCase OUTSIDE_1252[] = {
    {"Ωmega2.txt", "Omega2.txt"},
    {"αβ", "aß"},
    {"Ｆull", "Full"},
    {"中文.out", "??.out"},
};

TEST_F(WindowsNames, WithTheManifestEveryNameReachesItsOwnFile) {
  for (const NameCase &c : OUTSIDE_1252) {
    kt::write_file(dir.path(c.look_alike), OLD);
    RunResult r = run(WITH_MANIFEST, {"in.txt", c.typed});
    EXPECT_EQ(r.status, 1) << c.typed << r.err;
    EXPECT_EQ(kt::read_file(dir.path(c.typed)), RECORDS) << c.typed;
    EXPECT_EQ(kt::read_file(dir.path(c.look_alike)), OLD) << c.typed;
  }
  // An input name of its own, shown in the progress line as it was given.
  kt::write_file(dir.path("in_αβγ.txt"), INPUT);
  kt::write_file(dir.path("in_aß?.txt"), "not this one\n");
  RunResult r = run(WITH_MANIFEST, {"in_αβγ.txt", "中文2.out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "\nProcessing input    in_αβγ.txt ");
  EXPECT_EQ(kt::read_file(dir.path("中文2.out")), RECORDS);
}

TEST_F(WindowsNames, WithoutItAnOutputNameTheCodePageLacksIsRefused) {
  for (const NameCase &c : OUTSIDE_1252) {
    // "??.out" names no file on Windows: none is made for it.
    bool can_be_made = std::string(c.look_alike).find('?') == std::string::npos;
    if (can_be_made)
      kt::write_file(dir.path(c.look_alike), OLD);
    RunResult r = run(WITHOUT_MANIFEST, {"in.txt", c.typed});
    EXPECT_EQ(r.status, 4) << c.typed;
    // The name is shown as the program got it: the look-alike, in 1252.
    std::string got =
        c.look_alike == std::string("aß") ? "a\xDF" : c.look_alike;
    EXPECT_EQ(kt::without_line_numbers(r.err),
              kt::failed_output(got, NOT_IN_1252))
        << c.typed;
    if (can_be_made) {
      EXPECT_EQ(kt::read_file(dir.path(c.look_alike)), OLD) << c.typed;
    }
    EXPECT_FALSE(kt::file_exists(dir.path(c.typed))) << c.typed;
  }
}

TEST_F(WindowsNames, WithoutItAnInputNameTheCodePageLacksIsRefused) {
  kt::write_file(dir.path("in_Ωmega.txt"), INPUT);
  kt::write_file(dir.path("in_Omega.txt"), "not this one\n");
  RunResult r = run(WITHOUT_MANIFEST, {"in_Ωmega.txt", "x.out"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kt::progress("in_Omega.txt") +
                       "Can't open input file in_Omega.txt\nreason: " +
                       NOT_IN_1252 + "\n");
  EXPECT_FALSE(kt::file_exists(dir.path("x.out")));
}

// A name that code page 1252 has works without the manifest as well.
TEST_F(WindowsNames, WithoutItANameTheCodePageHasWorks) {
  kt::write_file(dir.path("café.txt"), INPUT);
  RunResult r = run(WITHOUT_MANIFEST, {"café.txt", "résumé.out"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(kt::read_file(dir.path("résumé.out")), RECORDS);
}

// --- long paths
// ---------------------------------------------------------------

// Paths past 260 characters, plain and with the \\?\ prefix, for the input
// and the output: the name reaches the system whole.
TEST_F(WindowsNames, PathsOfMoreThan260CharactersWork) {
  std::string folder = dir.root;
  for (char c : {'a', 'b', 'c'})
    folder += "/" + std::string(100, c);
  std::filesystem::create_directories(folder);
  kt::write_file(folder + "/in.txt", INPUT);
  const std::string windows_folder = kt::native_path(folder);
  ASSERT_GT(windows_folder.size(), 300u);
  for (const std::string prefix : {"", "\\\\?\\"}) {
    const std::string in = prefix + windows_folder + "\\in.txt";
    const std::string out = prefix + windows_folder + "\\out.txt";
    RunResult r = run(WITH_MANIFEST, {in, out});
    EXPECT_EQ(r.status, 1) << prefix << r.out << r.err;
    EXPECT_EQ(r.out, kt::progress(in));
    EXPECT_EQ(kt::read_file(folder + "/out.txt"), RECORDS) << prefix;
    std::filesystem::remove(folder + "/out.txt");
  }
}

// --- a folder as the output
// ---------------------------------------------------

TEST_F(WindowsNames, AFolderIsNotAnOutputFile) {
  std::filesystem::create_directory(dir.path("sub"));
  RunResult r = run(WITH_MANIFEST, {"in.txt", "sub"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(kt::without_line_numbers(r.err),
            kt::failed_output("sub", "The name is a directory, not a file."));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("sub")));
}

// --- what wine cannot show
// ------------------------------------------------------

// The routines that decide, run alone (windows/routines.cpp): code pages
// other than wine's 1252 and UTF-8, arguments that the runtime split
// otherwise than the wide command line, and the dialog's extended errors,
// of which wine's dialog never reports a name too long for its buffer (it
// keeps the dialog open instead).
TEST_F(WindowsNames, TheRoutinesDecideWhatWineCannotShow) {
  if (!kt::file_exists(KOBRAT_WINDOWS_ROUTINES))
    GTEST_SKIP() << "there is no " << KOBRAT_WINDOWS_ROUTINES;
  RunResult r = kt::run_binary(std::getenv("KOBRAT_RUNNER"),
                               {KOBRAT_WINDOWS_ROUTINES}, dir.root);
  EXPECT_EQ(r.status, 0) << r.err;
  std::erase(r.out, '\r'); // text mode: lines end in CR LF
  EXPECT_EQ(r.out,
            "1252 Omega: not exact\n"
            "1252 cafe: 63 61 66 e9\n"
            "1252 full-width F: not exact\n"
            "1253 Omega: d9 6d 65 67 61\n"
            "1253 cafe: not exact\n"
            "932 zhongwen: 92 86 95 b6\n"
            "932 alpha beta: 83 bf 83 c0\n"
            "65001 alpha beta: ce b1 ce b2\n"
            "65001 lone surrogate: not exact\n"
            "arguments look-alike: refused exact\n"
            "arguments all typed: exact exact\n"
            "arguments split otherwise, all exact: exact exact\n"
            "arguments split otherwise, one not: refused refused\n"
            "dialog error 0x0000: cancelled: \n"
            "dialog error 0x3003: asks again: The name is too long (at most "
            "259 characters).\n"
            "dialog error 0x3002: asks again, empty: The name is not a valid "
            "file name.\n"
            "dialog error 0xFFFF: unavailable: could not open its window "
            "(common dialog error 0xFFFF)\n"
            "dialog error 0x0002: unavailable: could not be set up: there is "
            "not enough memory (common dialog error 0x0002)\n"
            "dialog error 0x0007: unavailable: could not load its resources "
            "from the system (common dialog error 0x0007)\n"
            "dialog error 0x0001: unavailable: was not called as the system "
            "expects (common dialog error 0x0001)\n");
}

} // namespace
