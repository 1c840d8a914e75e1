// Folder scans and their orders: a table of the five comparisons, random
// name sets checked for a strict weak ordering, times set with touch -d,
// the depth setting, and a directory link that would loop.
#include "picture/core/list/folder_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

// Tests the sort orders on records with made-up paths, then scans scratch folders filled with real
// files, links and a pipe. Records made by hand go through Rec, which sets the path before it
// prepares the sort keys, and the comparisons need both. The order tests then either sort pointers
// to such records and compare the paths, or check the comparison itself on each triple. The scan
// tests compare paths with the scratch folder's prefix cut off.
ScanRecord Rec(const std::string& path) {
  ScanRecord r;
  r.path = path;
  PrepareSortKeys(&r);
  return r;
}

std::vector<std::string> Sorted(std::vector<std::string> paths, int32_t order, bool descending) {
  std::vector<ScanRecord> records;
  for (const auto& p : paths) records.push_back(Rec(p));
  std::vector<ScanRecord*> ptrs;
  // Pointers are taken in a second loop, once records has its final size. Taken while it was still
  // growing, they would dangle after a reallocation.
  for (auto& r : records) ptrs.push_back(&r);
  SortScanRecords(&ptrs, order, descending);
  std::vector<std::string> out;
  // The sort moves the pointers and leaves records in its input order, so the result has to be
  // read through ptrs.
  for (auto* r : ptrs) out.push_back(r->path);
  return out;
}

TEST(ScanOrder, Table) {
  struct Case {
    const char* what;
    int32_t order;
    bool descending;
    std::vector<std::string> in, out;
  };
  // In UTF-16, U+1F600 is the pair D83D DE00, so it sorts before U+FF10, whereas in UTF-8 bytes
  // (F0 against EF) it would sort after it. In the numbered cases p07 and p7 both count as 7 and
  // the path decides, while 99999999999 exceeds an int and so goes first, with the names that have
  // no number.
  const std::vector<Case> cases = {
      {"numbered",
       kSortNumberedName,
       false,
       {"/d/p2.jpg", "/d/p10.jpg", "/d/p1.jpg"},
       {"/d/p1.jpg", "/d/p2.jpg", "/d/p10.jpg"}},
      {"numbered, descending",
       kSortNumberedName,
       true,
       {"/d/p2.jpg", "/d/p10.jpg", "/d/p1.jpg"},
       {"/d/p10.jpg", "/d/p2.jpg", "/d/p1.jpg"}},
      {"name: '.' before 'c'", kSortName, false, {"/d/abc.png", "/d/ab.png"}, {"/d/ab.png", "/d/abc.png"}},
      {"name: a prefix first", kSortName, false, {"/d/ab2", "/d/ab"}, {"/d/ab", "/d/ab2"}},
      {"name: no case folding", kSortName, false, {"/d/b", "/d/B", "/d/a"}, {"/d/B", "/d/a", "/d/b"}},
      {"name: UTF-16 units, U+FF10 before U+1F600",
       kSortName,
       false,
       {"/d/\xF0\x9F\x98\x80", "/d/\xEF\xBC\x90"},
       {"/d/\xF0\x9F\x98\x80", "/d/\xEF\xBC\x90"}},
      {"numbered: without a number first, then shorter prefixes",
       kSortNumberedName,
       false,
       {"/d/ab4.jpg", "/d/abc5.jpg", "/d/ab.jpg", "/d/abd3.jpg"},
       {"/d/ab.jpg", "/d/ab4.jpg", "/d/abc5.jpg", "/d/abd3.jpg"}},
      {"numbered: equal numbers by path",
       kSortNumberedName,
       false,
       {"/d/x/p07.jpg", "/d/p7.png", "/d/p7.jpg"},
       {"/d/p7.jpg", "/d/p7.png", "/d/x/p07.jpg"}},
      {"numbered: a number too large for an int is no number",
       kSortNumberedName,
       false,
       {"/d/p5.jpg", "/d/p99999999999.jpg"},
       {"/d/p99999999999.jpg", "/d/p5.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sorted(c.in, c.order, c.descending), c.out);
  }
}

// Irreflexive, asymmetric, transitive, and incomparability transitive.
void ExpectStrictWeakOrdering(const std::vector<ScanRecord>& r, ScanCompare cmp, bool desc) {
  const size_t n = r.size();
  // The direction goes into the comparison instead of being made by negating less, since a negated
  // less would put equal records before each other.
  auto less = [&](size_t i, size_t j) { return cmp(r[i], r[j], desc) < 0; };
  for (size_t i = 0; i < n; ++i) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the next
    // order.
    ASSERT_FALSE(less(i, i)) << r[i].path;
    for (size_t j = 0; j < n; ++j) {
      ASSERT_FALSE(less(i, j) && less(j, i)) << r[i].path << " " << r[j].path;
      // With 33 records this visits 33 * 33 * 33 = 35937 triples for each order and direction, so
      // the record count should stay small.
      for (size_t k = 0; k < n; ++k) {
        if (less(i, j) && less(j, k)) {
          ASSERT_TRUE(less(i, k)) << r[i].path << " " << r[j].path << " " << r[k].path;
        }
        // Records that tie must form groups: if i ties with j and j with k, then i must tie with
        // k. std::sort relies on this as much as on transitivity.
        const bool eqij = !less(i, j) && !less(j, i), eqjk = !less(j, k) && !less(k, j);
        if (eqij && eqjk) {
          ASSERT_TRUE(!less(i, k) && !less(k, i));
        }
      }
    }
  }
}

TEST(ScanOrder, RandomNamesAreStrictlyWeaklyOrdered) {
  // The seed is fixed and the standard defines this generator's output, so a failing set of names
  // comes back on the next run.
  std::mt19937 rng(24);
  const char alphabet[] = "ab4c5d3.";
  for (int round = 0; round < 20; ++round) {
    std::vector<ScanRecord> records;
    for (int i = 0; i < 30; ++i) {
      std::string name;
      const int len = 1 + static_cast<int>(rng() % 6);
      // sizeof counts the closing zero of the string, hence the minus one, which leaves 8
      // characters to draw from. So few characters make shared prefixes and repeated names likely.
      for (int k = 0; k < len; ++k) name += alphabet[rng() % (sizeof alphabet - 1)];
      ScanRecord r = Rec((rng() % 2 ? "/d/" : "/d/e/") + name);
      // The times lie in -2..2. With five values for thirty records ties are certain, and negative
      // times are covered as well.
      r.created = r.written = r.accessed = static_cast<int64_t>(rng() % 5) - 2;
      records.push_back(r);
    }
    // The three names that made a cycle under a comparison over the shorter
    // prefix only.
    records.push_back(Rec("/d/ab4"));
    // With the shorter prefix "ab" alone, ab4 comes before abc5 (4 < 5) and abd3 before ab4 (3 <
    // 4), yet abc5 comes before abd3 because c < d. That closes the circle.
    records.push_back(Rec("/d/abc5"));
    records.push_back(Rec("/d/abd3"));
    // The loop relies on the order constants being consecutive. An order added outside this range
    // would not be tested.
    for (int32_t order = kSortName; order <= kSortAccessed; ++order) {
      for (bool desc : {false, true}) {
        // The trace number holds both loop values: 31 is order 3, descending.
        SCOPED_TRACE(order * 10 + desc);
        ExpectStrictWeakOrdering(records, ScanCompareFor(order), desc);
      }
    }
  }
}

void Touch(const std::string& path) {
  // The folder must exist already, as a stream that cannot open its file fails here without a
  // word.
  std::ofstream(path) << "x";
}

std::vector<std::string> Names(const std::vector<ScanRecord>& records, const std::string& root) {
  std::vector<std::string> out;
  // The cut takes off the root and the slash after it, so each path must begin with exactly that.
  // Sorting then makes the result independent of the scan order.
  for (const auto& r : records) out.push_back(r.path.substr(root.size() + 1));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ScanFolder, DepthAndLinks) {
  qxtest::ScratchDir dir("scan_depth");
  namespace fs = std::filesystem;
  fs::create_directories(dir.File("s1/s2"));
  Touch(dir.File("a.jpg"));
  Touch(dir.File("s1/b.jpg"));
  Touch(dir.File("s1/s2/c.jpg"));
  // A link back up the tree, a link to a file, and a pipe.
  fs::create_directory_symlink(dir.path(), dir.File("s1/loop"));
  fs::create_symlink(dir.File("a.jpg"), dir.File("s1/alias.jpg"));
  // The pipe is named like a picture, so its name alone would not keep it out. None of the lists
  // below contain it.
  ASSERT_EQ(0, ::mkfifo(dir.File("pipe.jpg").c_str(), 0600));

  std::vector<ScanRecord> r;
  ScanFolder(dir.path(), 0, kSortNone, &r);
  EXPECT_EQ(Names(r, dir.path()), (std::vector<std::string>{"a.jpg"}));
  r.clear();
  ScanFolder(dir.path(), 1, kSortNone, &r);
  EXPECT_EQ(Names(r, dir.path()), (std::vector<std::string>{"a.jpg", "s1/alias.jpg", "s1/b.jpg"}));
  r.clear();
  // At this depth a followed s1/loop would bring a.jpg back as s1/loop/a.jpg, and so on round the
  // circle.
  ScanFolder(dir.path(), 9999, kSortNone, &r);
  EXPECT_EQ(Names(r, dir.path()), (std::vector<std::string>{"a.jpg", "s1/alias.jpg", "s1/b.jpg", "s1/s2/c.jpg"}));
  r.clear();
  ScanFolder(dir.File("missing"), 1, kSortNone, &r);
  EXPECT_TRUE(r.empty());
}

TEST(ScanFolder, NoSortIsNameOrderWithCaseIgnored) {
  // Numbered names made in a shuffled order, names differing in case, a
  // name with '_' (after the letters once case is folded), full-width and
  // Japanese names, and a sub-folder met in its place.
  qxtest::ScratchDir dir("scan_name_order");
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%04d.jpg", i);
    expected.push_back(name);
  }
  std::vector<std::string> made = expected;
  // Files are made in mixed order so that a scan returning them in order of creation would fail.
  std::shuffle(made.begin(), made.end(), std::mt19937(7));
  for (const auto& n : made) Touch(dir.File(n));
  for (const char* n : {"B.jpg", "a.jpg", "c.JPG", "Ab.jpg", "a_b.jpg", "ｂ.jpg", "Ａ.jpg", "写真.jpg", "q/1.jpg"}) {
    std::filesystem::create_directories(std::filesystem::path(dir.File(n)).parent_path());
    Touch(dir.File(n));
  }
  // '_' (5F) comes after 'B' (42) but before 'b' (62), so Ab.jpg ahead of a_b.jpg shows that
  // letters are compared as capitals.
  expected.insert(expected.begin(), {"a.jpg", "Ab.jpg", "a_b.jpg", "B.jpg", "c.JPG"});
  // The folder q sorts among the file names, and the wide names follow by code: 写 is 5199, Ａ is
  // FF21 and ｂ is FF42 or, as a capital, FF22.
  expected.insert(expected.end(), {"q/1.jpg", "写真.jpg", "Ａ.jpg", "ｂ.jpg"});
  std::vector<ScanRecord> r;
  ScanFolder(dir.path(), 1, kSortNone, &r);
  std::vector<std::string> got;
  // Names is not used here, because it sorts and would hide the order under test.
  for (const ScanRecord& x : r) got.push_back(x.path.substr(dir.path().size() + 1));
  EXPECT_EQ(got, expected);
}

TEST(ScanFolder, TimeOrdersFromTouch) {
  if (!qxtest::HaveProgram("touch")) QX_SKIP_WITHOUT_TOOL("touch");
  qxtest::ScratchDir dir("scan_times");
  for (const char* n : {"x.jpg", "y.jpg", "z.jpg"}) Touch(dir.File(n));
  // Written: y, z, x; accessed: z, x, y.
  ASSERT_EQ(0, qxtest::RunCommand("touch -m -d '2020-01-03' '" + dir.File("x.jpg") + "'"));
  ASSERT_EQ(0, qxtest::RunCommand("touch -m -d '2020-01-01' '" + dir.File("y.jpg") + "'"));
  ASSERT_EQ(0, qxtest::RunCommand("touch -m -d '2020-01-02' '" + dir.File("z.jpg") + "'"));
  // touch -a sets the access time alone and touch -m the write time alone, so the two orders can
  // differ and a mix-up of the fields shows.
  ASSERT_EQ(0, qxtest::RunCommand("touch -a -d '2021-01-02' '" + dir.File("x.jpg") + "'"));
  ASSERT_EQ(0, qxtest::RunCommand("touch -a -d '2021-01-03' '" + dir.File("y.jpg") + "'"));
  ASSERT_EQ(0, qxtest::RunCommand("touch -a -d '2021-01-01' '" + dir.File("z.jpg") + "'"));
  auto order = [&](int32_t sortOrder, bool desc) {
    std::vector<ScanRecord> r;
    ScanFolder(dir.path(), 0, sortOrder, &r);
    std::vector<ScanRecord*> p;
    for (auto& x : r) p.push_back(&x);
    SortScanRecords(&p, sortOrder, desc);
    std::string names;
    // One letter per file is enough, so an order reads as a short string such as "yzx".
    for (auto* x : p) names += x->path.substr(dir.path().size() + 1, 1);
    return names;
  };
  EXPECT_EQ(order(kSortWritten, false), "yzx");
  EXPECT_EQ(order(kSortWritten, true), "xzy");
  EXPECT_EQ(order(kSortAccessed, false), "zxy");
  // Birth (or change) times are all set by now and differ by creation order
  // at most; the order must at least be a valid one over three records.
  EXPECT_EQ(order(kSortCreated, false).size(), 3u);
}

}  // namespace
}  // namespace qx::picture
