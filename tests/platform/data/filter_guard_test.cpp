/*
 * Exercises FilterGuard, which records a dataset's filter text, Filtered switch, filter options
 * and record callback when built. It puts them back when destroyed or when Restore is called. The
 * fixture opens a three-record loans table under the standing filter "返却済 <> True", which passes
 * the blank and false records, so two records are visible. Each test changes the filter under a
 * guard, leaves by a different path, and checks that the standing state returns.
 */
#include "platform/data/filter_guard.h"

#include <gtest/gtest.h>

#include "data_test_util.h"
#include "platform/data/table_dataset.h"
#include "temp_dir.h"

namespace kv::data {
namespace {

using namespace testutil;

class FilterGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows are a blank flag for reader 800001, a returned loan for 800001, and an unreturned
    // loan for 800002.
    MakeTable(dir_ / "loans.dbf", {F("返却済", 'L', 1), F("利用者番号", 'N', 10)},
              {{N(), I(800001)}, {B(true), I(800001)}, {B(false), I(800002)}});
    loans_.SetTableName((dir_ / "loans.dbf").string());
    // NoWait makes the refused post in the lock test fail at once instead of retrying.
    loans_.SetOpenOptions(NoWait());
    KV_ASSERT_OK(loans_.SetFilterOptions({.case_insensitive = false, .no_partial_compare = true}));
    KV_ASSERT_OK(loans_.SetFilter("返却済 <> True"));
    KV_ASSERT_OK(loans_.SetFiltered(true));
    KV_ASSERT_OK(loans_.Open());
  }

  // Counts a reader's open loans the way the desk does, leaving early when asked.
  Status CountOpenLoans(const std::string& reader, bool leave_early, int* count) {
    FilterGuard guard(loans_);
    // The reader text goes into the filter unchecked, so "abc)" makes SetFilter fail, and the
    // guard still restores on that error return. For 800001, only the blank-flag row passes, which
    // gives a count of 1.
    KV_RETURN_IF_ERROR(loans_.SetFilter("(返却済 <> True) and (利用者番号 = " + reader + ")"));
    if (leave_early) return Status::OK();
    *count = loans_.RecordCount();
    return Status::OK();
  }

  void ExpectStandingFilter() {
    EXPECT_EQ(loans_.Filter(), "返却済 <> True");
    EXPECT_TRUE(loans_.Filtered());
    EXPECT_TRUE(loans_.filter_options().no_partial_compare);
    EXPECT_EQ(loans_.RecordCount(), 2);
  }

  test::TempDir dir_;
  TableDataset loans_;
};

TEST_F(FilterGuardTest, EveryWayOutRestoresTheStandingFilter) {
  int count = -1;
  KV_ASSERT_OK(CountOpenLoans("800001", /*leave_early=*/false, &count));
  EXPECT_EQ(count, 1);
  ExpectStandingFilter();
  KV_ASSERT_OK(CountOpenLoans("800001", /*leave_early=*/true, &count));
  ExpectStandingFilter();
  // A reader "number" the filter refuses: an error on the way out.
  EXPECT_TRUE(CountOpenLoans("abc)", false, &count).IsInvalidArgument());
  ExpectStandingFilter();
}

TEST_F(FilterGuardTest, RestoresSwitchOptionsAndCallback) {
  {
    FilterGuard guard(loans_);
    KV_ASSERT_OK(loans_.SetFiltered(false));
    KV_ASSERT_OK(loans_.SetFilterOptions({}));
    KV_ASSERT_OK(loans_.SetOnFilterRecord([](Dataset&) { return false; }));
    KV_ASSERT_OK(loans_.SetFiltered(true));
    EXPECT_EQ(loans_.RecordCount(), 0);
  }
  EXPECT_FALSE(loans_.HasOnFilterRecord());
  ExpectStandingFilter();

  // Nested guards unwind in order; an early Restore is not repeated by the destructor.
  {
    FilterGuard outer(loans_);
    KV_ASSERT_OK(loans_.SetFiltered(false));
    {
      FilterGuard inner(loans_);
      KV_ASSERT_OK(loans_.SetFilter("利用者番号 = 800002"));
      KV_ASSERT_OK(loans_.SetFiltered(true));
      EXPECT_EQ(loans_.RecordCount(), 1);
      // Restore brings back the state seen when inner was built, including the Filtered false set
      // under outer. The text set afterwards survives because the destructor does not restore a
      // second time.
      KV_ASSERT_OK(inner.Restore());
      EXPECT_FALSE(loans_.Filtered());
      KV_ASSERT_OK(loans_.SetFilter("利用者番号 = 800001"));
    }
    EXPECT_EQ(loans_.Filter(), "利用者番号 = 800001");
  }
  ExpectStandingFilter();
}

TEST_F(FilterGuardTest, PendingRecordThatCannotBePostedDoesNotKeepTheFilter) {
  std::unique_ptr<dbase::Table> holder;
  KV_ASSERT_OK(dbase::Table::Open(dir_ / "loans.dbf", NoWait(), &holder));
  // Holding the table lock through a second handle makes the dataset's post fail.
  KV_ASSERT_OK(holder->LockTable());
  {
    FilterGuard guard(loans_);
    KV_ASSERT_OK(loans_.SetFilter("利用者番号 = 800002"));
    KV_ASSERT_OK(loans_.Append());
    KV_ASSERT_OK(loans_.FieldByName("利用者番号").SetAsInteger(800003));
  }  // the post is refused (table locked): the record is dropped, the filter comes back
  EXPECT_EQ(loans_.state(), DatasetState::kBrowse);
  ExpectStandingFilter();
  KV_ASSERT_OK(holder->UnlockTable());
  // The table still has three records: the appended row was discarded, not written.
  EXPECT_EQ(holder->RecordCount(), 3u);
}

}  // namespace
}  // namespace kv::data
