// zepproc link list|set|delete, run as a child process against real SQLite
// files: a working database and a source database beside it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "test_util.h"

extern char** environ;

namespace zep::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Each test gets a fresh folder with work.db, which holds only the local table "local", and
// source.db, which holds customers (one row, 'Alder') and stock. The paths are members built from
// dir_, so dir_ must stay declared before them: members are initialized in declaration order.
class LinkCommand : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(work_, "CREATE TABLE local(v INTEGER)");
    Sqlite(source_,
           "CREATE TABLE customers(name TEXT); INSERT INTO customers VALUES ('Alder');"
           "CREATE TABLE stock(item TEXT)");
  }
  // No ChildSetup is passed, so the child does not run in the test folder; every path handed to it
  // is therefore one built by dir_.File.
  Outcome Link(std::vector<std::string> args) {
    args.insert(args.begin(), "link");
    return Spawn((BinaryDir() / "zepproc").string(), args);
  }
  TempDir dir_;
  std::string work_ = dir_.File("work.db");
  std::string source_ = dir_.File("source.db");
  std::string connect_ = ";DATABASE=" + source_;
};

TEST_F(LinkCommand, SetListDeleteRoundTrip) {
  Outcome set = Link({"set", work_, "Customers", connect_});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  // The fifth argument names the source table; "Customers" was set without one and is listed below
  // with customers as its source.
  set = Link({"set", work_, "Goods", connect_, "stock"});
  ASSERT_EQ(set.status, 0) << set.err;

  Outcome list = Link({"list", work_});
  EXPECT_EQ(list.status, 0) << list.err;
  // The name column is padded to the longest name plus two spaces: "Customers" has 9 characters
  // and gets two spaces, while "Goods" has 5 and gets six.
  EXPECT_EQ(list.out,
            "Customers  " + connect_ + "  customers\n" + "Goods      " + connect_ + "  stock\n");
  // Both are kept in the working database, for every later run to attach.
  EXPECT_EQ(Sqlite(work_, "SELECT count(*) FROM zep_linkdefs"), "2\n");

  // The link is stored as "Goods" but deleted as "goods", so names are matched without regard to
  // case.
  Outcome del = Link({"delete", work_, "goods"});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(Link({"list", work_}).out, "Customers  " + connect_ + "  customers\n");

  // A name that is not there exits with 1, not the 2 of the other failures, prints nothing on
  // stdout and quotes the name as it was typed.
  Outcome again = Link({"delete", work_, "Goods"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_THAT(again.err, HasSubstr("no linked table 'Goods' in '" + work_ + "'"));
  // Setting and deleting links never wrote to the source database: its row is still there.
  EXPECT_EQ(Sqlite(source_, "SELECT name FROM customers"), "Alder\n");
}

TEST_F(LinkCommand, ALinkThatCannotBeUsedIsNotStoredAndTheFaultIsNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* says;  // part of the error on stderr
  };
  // The cases cover a link name with no table of that name in the source, a source table that does
  // not exist, a source file that does not exist, and a name already taken by a table of the
  // working database.
  const Case cases[] = {
      {{"set", work_, "Orders", connect_}, "Orders"},
      {{"set", work_, "Sales", connect_, "no_such_table"}, "no_such_table"},
      {{"set", work_, "Sales", ";DATABASE=" + dir_.File("absent.db"), "stock"}, "absent.db"},
      {{"set", work_, "local", connect_, "stock"}, "local"},
      // A local table is no link: an empty connection text is refused.
      {{"set", work_, "Sales", ""}, "error 3001"},
      {{"set", work_, "local", ""}, "local"},
  };
  for (const auto& c : cases) {
    Outcome o = Link(c.args);
    EXPECT_EQ(o.status, 2) << Join(c.args);
    EXPECT_THAT(o.err, HasSubstr("zepproc: error ")) << Join(c.args);
    EXPECT_THAT(o.err, HasSubstr(c.says)) << Join(c.args) << "\n" << o.err;
  }
  // Trying to open the missing source file did not create it.
  EXPECT_FALSE(fs::exists(dir_.File("absent.db")));
  Outcome list = Link({"list", work_});
  EXPECT_EQ(list.status, 0) << list.err;
  // The empty listing shows that no case left a link behind.
  EXPECT_EQ(list.out, "");
}

// The help says what the command does with an empty connection text.
TEST_F(LinkCommand, TheHelpOfSetDoesNotOfferAnEmptyConnection) {
  Outcome help = Link({"set", "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("CONNECT"));
  EXPECT_THAT(help.out, Not(HasSubstr("\"\" for a local table")));
  EXPECT_THAT(help.out, HasSubstr("link delete"));
}

// The forms cover PWD, Password and a braced PWD value that contains ";x". The secret must vanish
// whether the link is accepted, listed or refused.
TEST_F(LinkCommand, APasswordInTheConnectionTextIsNeverPrinted) {
  const std::string secret = "S3cr3tPw";
  // Accepted and stored, then listed; and refused, with the text in the error.
  const std::vector<std::string> commands[] = {
      {"set", work_, "Customers", connect_ + ";UID=batch;PWD=" + secret},
      {"list", work_},
      {"set", work_, "Sales", connect_ + ";Password=" + secret, "no_such_table"},
      {"set", work_, "Sales", ";DATABASE=" + dir_.File("absent.db") + ";PWD={" + secret + ";x}"},
  };
  for (const auto& args : commands) {
    Outcome o = Link(args);
    EXPECT_THAT(o.out + o.err, Not(HasSubstr(secret))) << Join(args);
  }
  Outcome list = Link({"list", work_});
  // Only the password's value is replaced by ***; UID and the rest of the text are listed as
  // given.
  EXPECT_EQ(list.out, "Customers  " + connect_ + ";UID=batch;PWD=***  customers\n");
}

// The link is stored while its source exists, and the source is removed afterwards.
TEST_F(LinkCommand, AListedLinkWhoseSourceIsGoneSaysWhy) {
  ASSERT_EQ(Link({"set", work_, "Customers", connect_}).status, 0);
  fs::remove(source_);
  Outcome list = Link({"list", work_});
  EXPECT_EQ(list.status, 0) << list.err;
  // A broken link does not make the listing fail: it exits 0 and adds "unusable:" and the reason
  // to the link's line.
  EXPECT_THAT(list.out, testing::StartsWith("Customers  " + connect_ + "  customers  unusable: "));
  EXPECT_THAT(list.out, HasSubstr("source.db"));
}

TEST_F(LinkCommand, MissingWorkingDatabaseIsNamedAndNotCreated) {
  std::string absent = dir_.File("absent.db");
  const std::vector<std::string> commands[] = {
      {"list", absent},
      {"set", absent, "Customers", connect_},
      {"delete", absent, "Customers"},
  };
  // Each subcommand must fail with 2, name the path and leave no file behind at it.
  for (const auto& args : commands) {
    Outcome o = Link(args);
    EXPECT_EQ(o.status, 2) << Join(args);
    EXPECT_THAT(o.err, HasSubstr(absent)) << Join(args);
    EXPECT_FALSE(fs::exists(absent)) << Join(args);
  }
}

// A wrong number of arguments exits with 64. That sets it apart from the 2 of a failed operation
// and the 1 of a missing link.
TEST_F(LinkCommand, MistakesExitWith64) {
  const std::vector<std::string> commands[] = {
      {"set", work_, "Customers"},
      {"delete", work_},
      {"list"},
      {"list", work_, "extra"},
  };
  for (const auto& args : commands) {
    Outcome o = Link(args);
    EXPECT_EQ(o.status, 64) << Join(args) << "\n" << o.err;
  }
}

}  // namespace
}  // namespace zep::test
