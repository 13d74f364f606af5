/*
 * Reads real files from a temporary folder through read_data_rows and checks both the rows and the
 * kind of error raised. A file that can't be opened for lack of permission must raise
 * FileLockedError, while other failures raise std::system_error with the system's code. The last
 * test sends a large file through reading and mapping together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "folder_watch/csv.h"
#include "folder_watch/mapping.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for the length of one test and deletes it with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = fs::temp_directory_path() / ("tarnwick-csv-" + std::to_string(rd()) + std::to_string(rd()));
      // create_directory returns false if the name is taken, so another is tried. Other failures
      // throw and end the loop.
      if (fs::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights again in case a test took them away. Both calls report through
    // ec, since a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    fs::path p = path_ / name;
    // Binary mode keeps \r\n and odd bytes as given. The unnamed stream closes at the end of the
    // statement, so the bytes are on disk before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path path_;
};

TEST(ReadDataRows, ReadsAFileAsDataRows) {
  TempDir dir;
  struct Case {
    std::string bytes;
    int skip;
    std::vector<CsvRow> rows;
  };
  // The byte-order mark must not stick to the first cell. A lone \xA3 is not valid UTF-8, so it is
  // read as Windows-1252 and comes out as the two bytes \xC2\xA3. Blank lines give no rows, but a
  // line break inside quotes stays in its cell.
  const std::vector<Case> cases = {
      // A spreadsheet's UTF-8 export with a byte-order mark and a header.
      {"\xEF\xBB\xBF"
       "Ticket,Company\r\nT1,Acme\r\n",
       0,
       {{"Ticket", "Company"}, {"T1", "Acme"}}},
      {"\xEF\xBB\xBF"
       "Ticket,Company\r\nT1,Acme\r\n",
       1,
       {{"T1", "Acme"}}},
      // Windows-1252 pound sign.
      {"T1,\xA3"
       "12\n",
       0,
       {{"T1",
         "\xC2\xA3"
         "12"}}},
      {"", 0, {}},
      {"H\n\n  \n", 1, {}},
      {"\"a,\nb\",c\n", 0, {{"a,\nb", "c"}}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    fs::path p = dir.write("f" + std::to_string(i++) + ".csv", c.bytes);
    EXPECT_EQ(read_data_rows(p, c.skip), c.rows);
  }
}

TEST(ReadDataRows, MissingFileOrFolderIsNotALock) {
  TempDir dir;
  for (const fs::path& p : {dir.path() / "missing.csv", dir.path()}) {
    SCOPED_TRACE(p.string());
    try {
      read_data_rows(p, 0);
      ADD_FAILURE() << "no error";
    } catch (const FileLockedError&) {
      ADD_FAILURE() << "reported as locked";
    } catch (const std::system_error& e) {
      EXPECT_NE(e.code().value(), 0);
      EXPECT_NE(std::string(e.what()).find("cannot read the file"), std::string::npos);
    }
  }
}

// Only EACCES and EPERM count as a lock. Both kinds of error keep the original number.
TEST(ThrowFileError, PermissionErrorsMeanLocked) {
  struct Case {
    int err;
    bool locked;
  };
  const std::vector<Case> cases = {{EACCES, true},  {EPERM, true}, {ENOENT, false},
                                   {EISDIR, false}, {EIO, false},  {EMFILE, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    try {
      throw_file_error(c.err);
    } catch (const FileLockedError& e) {
      EXPECT_TRUE(c.locked);
      EXPECT_EQ(e.error_code(), c.err);
    } catch (const std::system_error& e) {
      EXPECT_FALSE(c.locked);
      EXPECT_EQ(e.code().value(), c.err);
    }
  }
}

#ifndef _WIN32
// A file the reader may not open stands for one held by the weighbridge
// software. Root reads anything, so the attempt runs in a child as nobody.
TEST(ReadDataRows, UnreadableFileIsLocked) {
  TempDir dir;
  // Others need execute permission on the folder to reach the file, so that the refusal comes from
  // the file itself.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::path p = dir.write("held.csv", "T1,5\n");
  // Done after writing, which needs the file to be open to its owner.
  fs::permissions(p, fs::perms::none);
  // The exit code carries the result out of the child: 0 for locked, 2 for another error, 3 if the
  // read succeeded. _Exit skips destructors, so the child doesn't delete the folder its parent
  // still uses.
  auto attempt = [&] {
    try {
      read_data_rows(p, 0);
    } catch (const FileLockedError&) {
      std::_Exit(0);
    } catch (...) {
      std::_Exit(2);
    }
    std::_Exit(3);
  };
  if (geteuid() == 0) {
    // The group changes first, because a process that has given up root may no longer change it.
    // This happens in the child, so the test process keeps its rights.
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(4);
          attempt();
        },
        testing::ExitedWithCode(0), "");
  } else {
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
  }
}
#endif

TEST(ReadDataRows, FiftyMegabyteFile) {
  TempDir dir;
  std::string bytes;
  // The loop passes 50 MiB by less than one row, so 52 MiB avoids any regrowth.
  bytes.reserve(52u << 20);
  bytes += "Ticket,Company,Net,Date\r\n";
  for (int i = 0; bytes.size() < (50u << 20); ++i)
    bytes += "T" + std::to_string(i) + ",\"Acme, Ltd\",1" + std::to_string(i % 1000) +
             ".5,05/03/2025 14:07:09\r\n";
  fs::path p = dir.write("big.csv", bytes);
  const auto rows = read_data_rows(p, 1);
  ASSERT_FALSE(rows.empty());
  const ColumnMap cols =
      resolve_col_map({{"ticket_id", 0}, {"company_name", 1}, {"net_weight", 2}, {"date_in", 3}});
  for (size_t i : {size_t{0}, rows.size() / 2, rows.size() - 1}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].size(), 4u);
    const Record m = _build_mapped_row(rows[i], cols, "kg");
    // Tickets are numbered from 0 and the header is skipped, so a row lost or split earlier would
    // shift this number.
    EXPECT_EQ(m["ticket_id"], "T" + std::to_string(i));
    EXPECT_EQ(m["company_name"], "Acme, Ltd");
    // Row 1234 has 1234 % 1000 = 234, written after a 1 as 1234.5.
    EXPECT_DOUBLE_EQ(m["net_weight"].get<double>(), std::stod("1" + std::to_string(i % 1000) + ".5"));
    EXPECT_EQ(m["date_in"], "2025-03-05T14:07:09");
  }
}

}  // namespace
}  // namespace tarnwick
