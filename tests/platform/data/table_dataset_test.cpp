#include "platform/data/table_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_util.h"
#include "temp_dir.h"

namespace kv::data {
namespace {

using namespace testutil;
using Strings = std::vector<std::string>;

// A loans table in miniature. Record 4 is deleted; 返却済 is empty (null) in 1, 4 and 6,
// the way records that no operation has set look.
class TableDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTable(path_,
              {F("返却済", 'L', 1), F("返却予定日", 'D', 8), F("利用者番号", 'N', 10, 0, true),
               F("登録番号", 'N', 10), F("メモ", 'C', 20)},
              {
                  {N(), D(2024, 9, 1), I(800002), I(101), T("Abc")},
                  {B(true), D(2024, 9, 10), I(800001), I(102), T("abd")},
                  {B(false), D(2024, 9, 5), I(800001), I(103), T("xyz")},
                  {N(), D(2024, 9, 20), I(800003), I(104), T("ABC")},
                  {B(false), D(2024, 9, 4), I(800001), I(105), T("abcdef")},
                  {N(), N(), I(800002), I(106), T("")},
              },
              {4});
  }

  // A dataset on the fixture, opened.
  std::unique_ptr<TableDataset> OpenLoans(const std::string& index = "",
                                          dbase::OpenOptions options = {}) {
    auto ds = std::make_unique<TableDataset>();
    ds->set_name("TableLoans");
    ds->SetDatabaseFolder(dir_.path());
    ds->SetTableName("loans");
    ds->SetIndexName(index);
    ds->SetOpenOptions(options);
    Status st = ds->Open();
    EXPECT_TRUE(st.ok()) << st.ToString();
    return ds;
  }

  uint32_t FileRecordCount() {
    std::unique_ptr<dbase::Table> t;
    EXPECT_TRUE(dbase::Table::Open(path_, {}, &t).ok());
    return t ? t->RecordCount() : 0;
  }

  test::TempDir dir_;
  std::filesystem::path path_ = dir_ / "loans.dbf";
};

TEST_F(TableDatasetTest, VisibleRecordsFollowOrderAndFilter) {
  struct Case {
    const char* index;
    const char* filter;
    FilterOptions options;
    Strings want;  // 登録番号 in order
  };
  const Case cases[] = {
      {"", "", {}, {"101", "102", "103", "105", "106"}},
      // Equal keys stay in record order.
      {"利用者番号", "", {}, {"102", "103", "105", "101", "106"}},
      // Empty logicals pass "not true".
      {"", "返却済 <> True", {}, {"101", "103", "105", "106"}},
      {"利用者番号", "(返却済 <> True)", {}, {"103", "105", "101", "106"}},
      // The filter's pass reads the records in file order and orders those that pass as the
      // key order does: fields without a tag, a blank date first, texts by their bytes.
      {"登録番号", "返却済 <> True", {}, {"101", "103", "105", "106"}},
      {"返却予定日", "返却済 <> True", {}, {"106", "101", "105", "103"}},
      {"メモ", "返却済 <> True", {}, {"106", "101", "105", "103"}},
      {"", "(返却済 <> True) and (利用者番号 = 800001)", {}, {"103", "105"}},
      // A filter that pins the key of the order to one number: the same records in the same
      // order as a pass over all of them gives, every other term still applied.
      {"利用者番号", "(返却済 <> True) and (利用者番号 = 800001)", {}, {"103", "105"}},
      {"利用者番号", "利用者番号 = 800002", {}, {"101", "106"}},
      {"利用者番号", "利用者番号 = 800001.0", {}, {"102", "103", "105"}},
      {"利用者番号", "利用者番号 = 800003", {}, {}},  // only in the deleted record
      {"利用者番号", "(利用者番号 = 800001) or (利用者番号 = 800002)", {}, {"102", "103", "105", "101", "106"}},
      {"利用者番号", "not (利用者番号 = 800001)", {}, {"101", "106"}},
      {"利用者番号", "登録番号 = 103", {}, {"103"}},
      // Due strictly before the day: the loan due that day is not overdue.
      {"",
       "(返却済 <> True) and (利用者番号 = 800001) and (返却予定日 < '2024/09/05')",
       {},
       {"105"}},
      {"利用者番号",
       "(返却済 <> True) and (利用者番号 = 800001) and (返却予定日 < '2024/09/05')",
       {},
       {"105"}},
      {"", "メモ = 'abc*'", {}, {"105"}},
      {"", "メモ = 'abc*'", {.case_insensitive = false, .no_partial_compare = true}, {}},
      {"", "メモ = 'abc'", {.case_insensitive = true, .no_partial_compare = false}, {"101"}},
      {"",
       "メモ = 'abc*'",
       {.case_insensitive = true, .no_partial_compare = false},
       {"101", "105"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " / " + c.filter);
    auto ds = OpenLoans(c.index);
    KV_ASSERT_OK(ds->SetFilterOptions(c.options));
    KV_ASSERT_OK(ds->SetFilter(c.filter));
    KV_ASSERT_OK(ds->SetFiltered(true));
    EXPECT_EQ(Column(*ds, "登録番号"), c.want);
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.want.size()));
  }
}

TEST_F(TableDatasetTest, FilterSetBeforeOpenAppliesAtOpen) {
  TableDataset ds;
  ds.SetTableName((dir_ / "loans.dbf").string());
  KV_ASSERT_OK(ds.SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds.SetFiltered(true));
  KV_ASSERT_OK(ds.Open());
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.FieldByName("登録番号").AsInteger(), 101);
}

TEST_F(TableDatasetTest, FilterRecordCallbackSeesTheCandidate) {
  auto ds = OpenLoans();
  KV_ASSERT_OK(ds->SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds->SetOnFilterRecord(
      [](Dataset& d) { return d.FieldByName("メモ").AsString().size() > 3; }));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_EQ(Column(*ds, "登録番号"), Strings{"105"});
  // Filtering off turns both off.
  KV_ASSERT_OK(ds->SetFiltered(false));
  EXPECT_EQ(ds->RecordCount(), 5);
  KV_ASSERT_OK(ds->SetOnFilterRecord(nullptr));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_EQ(ds->RecordCount(), 4);
}

TEST_F(TableDatasetTest, BadFilterLeavesThePreviousOneInForce) {
  auto ds = OpenLoans();
  KV_ASSERT_OK(ds->SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  for (const char* bad : {"返却済 <>", "(返却済 <> True", "存在しない = 1", "返却済 = 'abc' and"}) {
    SCOPED_TRACE(bad);
    Status st = ds->SetFilter(bad);
    EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
    EXPECT_FALSE(st.message().empty());
    EXPECT_EQ(ds->Filter(), "返却済 <> True");
    EXPECT_EQ(ds->RecordCount(), 4);
  }
}

TEST_F(TableDatasetTest, CursorEdges) {
  auto ds = OpenLoans();
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 1);
  KV_ASSERT_OK(ds->Prior());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);
  KV_ASSERT_OK(ds->MoveBy(3));
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 105);
  KV_ASSERT_OK(ds->Last());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 5);
  KV_ASSERT_OK(ds->Next());  // stays on the last record
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 106);
  KV_ASSERT_OK(ds->MoveBy(-10));
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);

  // No visible record: both ends at once, nothing to read.
  KV_ASSERT_OK(ds->SetFilter("登録番号 > 999"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 0);
  EXPECT_TRUE(ds->FieldByName("登録番号").IsNull());
  EXPECT_TRUE(ds->Edit().IsNotFound());
}

TEST_F(TableDatasetTest, FieldListAndValues) {
  auto ds = OpenLoans();
  ASSERT_EQ(ds->FieldCount(), 5);
  EXPECT_EQ(ds->FieldAt(4).name(), "メモ");
  EXPECT_EQ(ds->FieldAt(4).display_width(), 20);
  EXPECT_EQ(ds->FieldAt(1).display_width(), 10);  // a date as yyyy/mm/dd
  Field& due = ds->FieldByName("返却予定日");
  EXPECT_EQ(due.AsString(), "2024/09/01");
  EXPECT_EQ(due.AsDate(), (Date{2024, 9, 1}));
  EXPECT_TRUE(ds->FieldByName("返却済").IsNull());
  EXPECT_FALSE(ds->FieldByName("返却済").AsBoolean());
  EXPECT_EQ(ds->FieldByName("利用者番号").AsFloat(), 800002.0);
  // An unknown name reads null and refuses writes instead of crashing.
  Field& missing = ds->FieldByName("なし");
  EXPECT_FALSE(missing.valid());
  EXPECT_TRUE(missing.IsNull());
  EXPECT_TRUE(missing.SetAsInteger(1).IsNotFound());

  // Declared fields make the field list, in their order.
  TableDataset decl;
  decl.SetTableName(path_.string());
  decl.DeclareField("登録番号");
  decl.DeclareField("メモ", 4);
  KV_ASSERT_OK(decl.Open());
  ASSERT_EQ(decl.FieldCount(), 2);
  EXPECT_EQ(decl.FieldAt(1).display_width(), 4);
  EXPECT_EQ(decl.FindField("返却済"), nullptr);
  decl.Close();
  decl.DeclareField("ない項目");
  EXPECT_TRUE(decl.Open().IsNotFound());
  EXPECT_FALSE(decl.Active());
}

TEST_F(TableDatasetTest, Locate) {
  struct Case {
    const char* fields;
    std::vector<Value> values;
    LocateOptions options;
    int64_t want;  // 登録番号; 0 NotFound; -1 InvalidArgument
  };
  const Case cases[] = {
      {"登録番号", {I(103)}, {}, 103},
      {"登録番号", {T("103")}, {}, 103},  // typed text is converted
      {"登録番号", {T("12a")}, {}, -1},
      {"登録番号", {I(104)}, {}, 0},  // deleted
      {"利用者番号", {I(800002)}, {}, 101},
      {"利用者番号;返却済", {I(800001), B(false)}, {}, 103},
      {"利用者番号;返却済", {I(800001)}, {}, -1},
      {"メモ", {T("abc")}, {}, 0},
      {"メモ", {T("abc")}, {.case_insensitive = true, .partial_key = false}, 101},
      {"メモ", {T("ab")}, {.case_insensitive = false, .partial_key = true}, 102},
      {"メモ", {T("AB")}, {.case_insensitive = true, .partial_key = true}, 101},
      {"返却予定日", {N()}, {}, 106},
      {"返却予定日", {T("2024/9/4")}, {}, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields + std::string(" ") + (c.values.empty() ? "" : c.values[0].ToString()));
    auto ds = OpenLoans();
    KV_ASSERT_OK(ds->Last());
    Status st = ds->Locate(c.fields, c.values, c.options);
    if (c.want > 0) {
      KV_ASSERT_OK(st);
      EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), c.want);
      EXPECT_FALSE(ds->Eof());
    } else {
      EXPECT_TRUE(c.want == 0 ? st.IsNotFound() : st.IsInvalidArgument()) << st.ToString();
      EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 106);  // cursor stays
    }
  }
  auto ds = OpenLoans();
  EXPECT_TRUE(ds->Locate("ない項目", {I(1)}).IsNotFound());
  // Only visible records are found.
  KV_ASSERT_OK(ds->SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_TRUE(ds->Locate("登録番号", {I(102)}).IsNotFound());
  KV_EXPECT_OK(ds->Locate("利用者番号", {I(800001)}));
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 103);
  EXPECT_EQ(ds->RecNo(), 2);
}

TEST_F(TableDatasetTest, LookupLeavesTheCursorAndHonoursTheFilter) {
  auto ds = OpenLoans("利用者番号");
  KV_ASSERT_OK(ds->Last());
  std::vector<Value> got;
  KV_ASSERT_OK(ds->Lookup("利用者番号", {T("800002")}, "登録番号;メモ", &got));
  EXPECT_EQ(got, (std::vector<Value>{I(101), T("Abc")}));
  KV_ASSERT_OK(ds->Lookup("利用者番号", {I(800001)}, "登録番号", &got));
  EXPECT_EQ(got, std::vector<Value>{I(102)});
  // A key on a field other than the order still gives the first in dataset order.
  KV_ASSERT_OK(ds->Lookup("返却済", {B(false)}, "登録番号", &got));
  EXPECT_EQ(got, std::vector<Value>{I(103)});
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 106);

  KV_ASSERT_OK(ds->SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  KV_ASSERT_OK(ds->Lookup("利用者番号", {I(800001)}, "登録番号", &got));
  EXPECT_EQ(got, std::vector<Value>{I(103)});
  EXPECT_TRUE(ds->Lookup("利用者番号", {I(800009)}, "登録番号", &got).IsNotFound());
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(ds->Lookup("利用者番号", {T("80000x")}, "登録番号", &got).IsInvalidArgument());
}

TEST_F(TableDatasetTest, KeySearchAndRange) {
  auto plain = OpenLoans();
  EXPECT_TRUE(plain->FindKey(I(800001)).IsInvalidArgument());

  auto ds = OpenLoans("利用者番号");
  KV_ASSERT_OK(ds->FindKey(I(800002)));
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 101);
  KV_ASSERT_OK(ds->FindKey(T("800001")));
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 102);
  EXPECT_TRUE(ds->FindKey(I(800003)).IsNotFound());  // only a deleted record has it

  KV_ASSERT_OK(ds->SetRange(I(800001), I(800001)));
  EXPECT_EQ(Column(*ds, "登録番号"), (Strings{"102", "103", "105"}));
  KV_ASSERT_OK(ds->SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_EQ(Column(*ds, "登録番号"), (Strings{"103", "105"}));
  KV_ASSERT_OK(ds->SetRange(I(800002), N()));
  EXPECT_EQ(Column(*ds, "登録番号"), (Strings{"101", "106"}));
  KV_ASSERT_OK(ds->CancelRange());
  EXPECT_EQ(ds->RecordCount(), 4);
}

TEST_F(TableDatasetTest, RecordListShowsThoseRecordsInItsOrder) {
  struct Case {
    const char* index;
    std::vector<uint32_t> list;
    const char* filter;
    Strings want;          // 登録番号 in order
    int64_t key;           // FindKey on 利用者番号 (with an index)...
    const char* key_want;  // ...lands here; nullptr: NotFound
  };
  const Case cases[] = {
      {"", {5, 2, 1}, "", {"105", "102", "101"}, 0, nullptr},
      // Numbers past the table's records are dropped.
      {"", {6, 99, 3, 7}, "", {"106", "103"}, 0, nullptr},
      {"", {}, "", {}, 0, nullptr},
      {"", {3, 5, 2, 1}, "返却済 <> True", {"103", "105", "101"}, 0, nullptr},
      // The list's order, not the index's; key search among the listed records, first in
      // the list's order.
      {"利用者番号", {5, 2, 1}, "", {"105", "102", "101"}, 800001, "105"},
      {"利用者番号", {1, 2, 5}, "", {"101", "102", "105"}, 800001, "102"},
      {"利用者番号", {5, 2}, "", {"105", "102"}, 800002, nullptr},
      {"利用者番号", {6, 2, 5}, "返却済 <> True", {"106", "105"}, 800001, "105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " / " + c.filter + " / " + std::to_string(c.list.size()) +
                 " listed");
    auto ds = OpenLoans(c.index);
    KV_ASSERT_OK(ds->SetFilter(c.filter));
    KV_ASSERT_OK(ds->SetFiltered(true));
    KV_ASSERT_OK(ds->Next());  // away from the first, which the list must move back to
    ds->SetRecordList(c.list);
    if (!c.want.empty()) {
      EXPECT_EQ(ds->FieldByName("登録番号").AsString(), c.want[0]);
    }
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.want.size()));
    EXPECT_EQ(Column(*ds, "登録番号"), c.want);
    if (c.key != 0) {
      Status st = ds->FindKey(I(c.key));
      if (c.key_want == nullptr) {
        EXPECT_TRUE(st.IsNotFound()) << st.ToString();
      } else {
        KV_EXPECT_OK(st);
        EXPECT_EQ(ds->FieldByName("登録番号").AsString(), c.key_want);
      }
    }
    ds->ClearRecordList();
    const Strings all = Column(*ds, "登録番号");
    auto plain = OpenLoans(c.index);
    KV_ASSERT_OK(plain->SetFilter(c.filter));
    KV_ASSERT_OK(plain->SetFiltered(true));
    EXPECT_EQ(all, Column(*plain, "登録番号"));
  }
}

TEST_F(TableDatasetTest, AppendIsWrittenAndSeenByOthers) {
  auto ds = OpenLoans();
  auto other = OpenLoans();
  KV_ASSERT_OK(ds->Append());
  EXPECT_EQ(ds->state(), DatasetState::kInsert);
  KV_ASSERT_OK(ds->FieldByName("返却予定日").SetAsDate({2024, 10, 1}));
  KV_ASSERT_OK(ds->FieldByName("利用者番号").SetAsString("800004"));
  KV_ASSERT_OK(ds->FieldByName("登録番号").SetAsInteger(107));
  KV_ASSERT_OK(ds->FieldByName("返却済").SetAsBoolean(false));
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 107);  // the pending value reads back
  KV_ASSERT_OK(ds->Post());
  EXPECT_EQ(ds->state(), DatasetState::kBrowse);
  EXPECT_EQ(ds->RecordCount(), 6);
  EXPECT_EQ(ds->RecNo(), 6);  // the new record is current
  EXPECT_EQ(ds->FieldByName("利用者番号").AsInteger(), 800004);
  EXPECT_EQ(FileRecordCount(), 7u);

  // The other dataset keeps its rows until it starts over or refreshes.
  EXPECT_EQ(other->RecordCount(), 5);
  KV_ASSERT_OK(other->First());
  EXPECT_EQ(other->RecordCount(), 6);
  KV_ASSERT_OK(other->Locate("登録番号", {I(107)}));
  EXPECT_EQ(other->FieldByName("返却予定日").AsDate(), (Date{2024, 10, 1}));
  EXPECT_FALSE(other->FieldByName("返却済").IsNull());
}

TEST_F(TableDatasetTest, EditPostAndCancel) {
  auto ds = OpenLoans();
  KV_ASSERT_OK(ds->SetFilter("返却済 <> True"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  auto other = OpenLoans();

  // Cancel leaves the file and the record as they were.
  KV_ASSERT_OK(ds->Locate("登録番号", {I(103)}));
  KV_ASSERT_OK(ds->Edit());
  KV_ASSERT_OK(ds->FieldByName("メモ").SetAsString("変更"));
  EXPECT_EQ(ds->FieldByName("メモ").AsString(), "変更");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("メモ").AsString(), "xyz");
  KV_ASSERT_OK(other->Refresh());
  KV_ASSERT_OK(other->Locate("登録番号", {I(103)}));
  EXPECT_EQ(other->FieldByName("メモ").AsString(), "xyz");

  // Closing the loan takes it out of the open loans; the next one becomes current.
  KV_ASSERT_OK(ds->Edit());
  KV_ASSERT_OK(ds->FieldByName("返却済").SetAsBoolean(true));
  KV_ASSERT_OK(ds->FieldByName("メモ").SetAsString("返却"));
  KV_ASSERT_OK(ds->Post());
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 105);
  KV_ASSERT_OK(other->Refresh());
  KV_ASSERT_OK(other->Locate("登録番号", {I(103)}));
  EXPECT_TRUE(other->FieldByName("返却済").AsBoolean());
  EXPECT_EQ(other->FieldByName("メモ").AsString(), "返却");

  // An insert cancelled writes nothing.
  KV_ASSERT_OK(ds->Append());
  KV_ASSERT_OK(ds->FieldByName("登録番号").SetAsInteger(200));
  ds->Cancel();
  EXPECT_EQ(FileRecordCount(), 6u);
}

TEST_F(TableDatasetTest, MovingPostsThePendingEdit) {
  auto ds = OpenLoans();
  KV_ASSERT_OK(ds->Edit());
  KV_ASSERT_OK(ds->FieldByName("メモ").SetAsString("次へ"));
  KV_ASSERT_OK(ds->Next());
  EXPECT_EQ(ds->state(), DatasetState::kBrowse);
  auto other = OpenLoans();
  EXPECT_EQ(other->FieldByName("メモ").AsString(), "次へ");
}

TEST_F(TableDatasetTest, ValuesThatDoNotFitAreRefused) {
  auto ds = OpenLoans();
  // Outside edit state, and on a read-only dataset, nothing can be set.
  EXPECT_TRUE(ds->FieldByName("メモ").SetAsString("x").IsInvalidArgument());
  KV_ASSERT_OK(ds->Edit());
  struct Case {
    const char* field;
    Value value;
  };
  const Case cases[] = {
      {"メモ", T("123456789012345678901")},   // 21 bytes into C(20)
      {"メモ", T("あいうえおかきくけこさ")},  // 22 bytes
      {"登録番号", I(12345678901)},           // 11 digits into N(10)
      {"登録番号", T("12a")},
      {"返却予定日", T("2024/02/30")},
      {"返却済", T("たぶん")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Value before = ds->FieldByName(c.field).AsValue();
    Status st = ds->FieldByName(c.field).SetValue(c.value);
    EXPECT_TRUE(st.IsInvalidArgument()) << st.ToString();
    EXPECT_EQ(ds->FieldByName(c.field).AsValue(), before);
  }
  // Exactly full still fits.
  KV_EXPECT_OK(ds->FieldByName("メモ").SetAsString("あいうえおかきくけこ"));
  KV_ASSERT_OK(ds->Post());

  TableDataset ro;
  ro.SetTableName(path_.string());
  ro.SetReadOnly(true);
  KV_ASSERT_OK(ro.Open());
  EXPECT_FALSE(ro.CanModify());
  EXPECT_TRUE(ro.Edit().IsNotSupported());
  EXPECT_TRUE(ro.Append().IsNotSupported());
  EXPECT_TRUE(ro.Delete().IsNotSupported());
}

TEST_F(TableDatasetTest, EditOfALockedRecordIsRefused) {
  auto mine = OpenLoans("", NoWait());
  auto theirs = OpenLoans("", NoWait());
  KV_ASSERT_OK(theirs->Locate("登録番号", {I(103)}));
  KV_ASSERT_OK(theirs->Edit());
  KV_ASSERT_OK(theirs->FieldByName("メモ").SetAsString("相手"));

  KV_ASSERT_OK(mine->Locate("登録番号", {I(103)}));
  Status st = mine->Edit();
  EXPECT_TRUE(st.IsLocked()) << st.ToString();
  EXPECT_FALSE(st.message().empty());
  EXPECT_EQ(mine->state(), DatasetState::kBrowse);
  // Another record is free.
  KV_ASSERT_OK(mine->Locate("登録番号", {I(105)}));
  KV_ASSERT_OK(mine->Edit());
  mine->Cancel();
  auto third = OpenLoans("", NoWait());
  KV_ASSERT_OK(third->Locate("登録番号", {I(105)}));
  KV_ASSERT_OK(third->Edit());  // Cancel let the lock go
  third->Cancel();

  // Once the other side posts, the edit goes through and starts from their values.
  KV_ASSERT_OK(theirs->Post());
  KV_ASSERT_OK(mine->Locate("登録番号", {I(103)}));
  KV_ASSERT_OK(mine->Edit());
  EXPECT_EQ(mine->FieldByName("メモ").AsString(), "相手");
  KV_ASSERT_OK(mine->FieldByName("メモ").SetAsString("自分"));
  KV_ASSERT_OK(mine->Post());
}

TEST_F(TableDatasetTest, FailedPostKeepsThePendingRecordAndWritesNothing) {
  auto ds = OpenLoans("", NoWait());
  std::unique_ptr<dbase::Table> holder;
  KV_ASSERT_OK(dbase::Table::Open(path_, NoWait(), &holder));
  KV_ASSERT_OK(holder->LockTable());

  KV_ASSERT_OK(ds->Append());
  KV_ASSERT_OK(ds->FieldByName("登録番号").SetAsInteger(300));
  Status st = ds->Post();
  EXPECT_TRUE(st.IsLocked()) << st.ToString();
  EXPECT_EQ(ds->state(), DatasetState::kInsert);
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 300);
  EXPECT_EQ(FileRecordCount(), 6u);
  // Moving on is refused too: the pending record is not lost.
  EXPECT_TRUE(ds->Next().IsLocked());
  EXPECT_EQ(ds->state(), DatasetState::kInsert);

  KV_ASSERT_OK(holder->UnlockTable());
  KV_ASSERT_OK(ds->Post());
  EXPECT_EQ(FileRecordCount(), 7u);
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 300);
}

TEST_F(TableDatasetTest, DeleteSkipsToTheNextRecord) {
  auto ds = OpenLoans();
  KV_ASSERT_OK(ds->Locate("登録番号", {I(103)}));
  KV_ASSERT_OK(ds->Delete());
  EXPECT_EQ(ds->RecordCount(), 4);
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 105);
  KV_ASSERT_OK(ds->Last());
  KV_ASSERT_OK(ds->Delete());
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 105);  // the new last one
  auto other = OpenLoans("利用者番号");
  EXPECT_EQ(Column(*other, "登録番号"), (Strings{"102", "105", "101"}));
  // Deleting every record one by one, as the notice printing does.
  while (!ds->IsEmpty()) {
    KV_ASSERT_OK(ds->First());
    KV_ASSERT_OK(ds->Delete());
  }
  EXPECT_TRUE(ds->Eof());
  KV_ASSERT_OK(other->Refresh());
  EXPECT_EQ(other->RecordCount(), 0);
}

TEST_F(TableDatasetTest, WritesKeepKeyOrder) {
  auto ds = OpenLoans("利用者番号");
  KV_ASSERT_OK(ds->Append());
  KV_ASSERT_OK(ds->FieldByName("利用者番号").SetAsInteger(800001));
  KV_ASSERT_OK(ds->FieldByName("登録番号").SetAsInteger(110));
  KV_ASSERT_OK(ds->Post());
  EXPECT_EQ(ds->RecNo(), 4);  // after the other 800001 loans
  KV_ASSERT_OK(ds->FindKey(I(800002)));
  KV_ASSERT_OK(ds->Edit());
  KV_ASSERT_OK(ds->FieldByName("利用者番号").SetAsInteger(800000));
  KV_ASSERT_OK(ds->Post());
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldByName("登録番号").AsInteger(), 101);
  Strings kept = Column(*ds, "登録番号");
  auto fresh = OpenLoans("利用者番号");
  EXPECT_EQ(kept, Column(*fresh, "登録番号"));
  EXPECT_EQ(kept, (Strings{"101", "102", "103", "105", "110", "106"}));
}

TEST_F(TableDatasetTest, ListenersHearStructuralChangesBeforeAndAfter) {
  auto ds = OpenLoans();
  std::vector<std::string> heard;
  ds->AddListener([&](const Change& c) {
    switch (c.kind) {
      case ChangeKind::kAboutToInsert:
        heard.push_back("about-insert " + std::to_string(c.row) + " of " +
                        std::to_string(ds->RecordCount()));
        break;
      case ChangeKind::kRowInserted:
        heard.push_back("inserted " + std::to_string(c.row) + " of " +
                        std::to_string(ds->RecordCount()));
        break;
      case ChangeKind::kAboutToRemove:
        heard.push_back("about-remove " + std::to_string(c.row));
        break;
      case ChangeKind::kRowRemoved:
        heard.push_back("removed " + std::to_string(c.row) + " of " +
                        std::to_string(ds->RecordCount()));
        break;
      case ChangeKind::kRowChanged:
        heard.push_back("changed " + std::to_string(c.row));
        break;
      case ChangeKind::kAboutToReset:
        heard.push_back("about-reset");
        break;
      case ChangeKind::kReset:
        heard.push_back("reset " + std::to_string(ds->RecordCount()));
        break;
      default:
        break;
    }
  });
  KV_ASSERT_OK(ds->Append());
  KV_ASSERT_OK(ds->FieldByName("登録番号").SetAsInteger(120));
  KV_ASSERT_OK(ds->Post());
  KV_ASSERT_OK(ds->Edit());
  KV_ASSERT_OK(ds->FieldByName("メモ").SetAsString("x"));
  KV_ASSERT_OK(ds->Post());
  KV_ASSERT_OK(ds->Delete());
  KV_ASSERT_OK(ds->SetFilter("返却済 = True"));
  KV_ASSERT_OK(ds->SetFiltered(true));
  EXPECT_EQ(heard, (Strings{"about-insert 5 of 5", "inserted 5 of 6",
                            "changed 5",  // Edit re-read the record under its lock
                            "changed 5",  // a pending value shows
                            "changed 5",  // the posted record
                            "about-remove 5", "removed 5 of 5", "about-reset", "reset 1"}));
}

// An item model checks that after a removal the row at the removed place holds what was
// the next row. The cursor still points at the removed row's number at that moment, and
// row access must not answer with the (moved or deleted) current record.
TEST_F(TableDatasetTest, RowsReadDuringNotificationsAreTheNewRows) {
  auto ds = OpenLoans("利用者番号");
  const int no = ds->FieldByName("登録番号").index();
  Value next;
  int checked = 0;
  ds->AddListener([&](const Change& c) {
    if (c.kind == ChangeKind::kAboutToRemove) next = ds->ValueAt(c.row + 1, no);
    if (c.kind == ChangeKind::kRowRemoved) {
      EXPECT_EQ(ds->ValueAt(c.row, no), next);
      ++checked;
    }
  });
  // The first loan gets the highest reader number: it moves from the top to the bottom.
  KV_ASSERT_OK(ds->Edit());
  KV_ASSERT_OK(ds->FieldByName("利用者番号").SetAsInteger(800009));
  KV_ASSERT_OK(ds->Post());
  EXPECT_EQ(ds->RecNo(), 5);
  KV_ASSERT_OK(ds->First());
  KV_ASSERT_OK(ds->Delete());
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(Column(*ds, "登録番号"), (Strings{"105", "101", "106", "102"}));
}

TEST_F(TableDatasetTest, OpenFailures) {
  TableDataset ds;
  ds.SetTableName((dir_ / "none.dbf").string());
  EXPECT_FALSE(ds.Open().ok());
  EXPECT_FALSE(ds.Active());
  EXPECT_TRUE(ds.First().IsInvalidArgument());
  EXPECT_EQ(ds.RecordCount(), 0);

  TableDataset bad_index;
  bad_index.SetTableName(path_.string());
  bad_index.SetIndexName("ない");
  EXPECT_TRUE(bad_index.Open().IsNotFound());

  // A filter that does not fit the table's fields keeps it closed.
  TableDataset bad_filter;
  bad_filter.SetTableName(path_.string());
  KV_ASSERT_OK(bad_filter.SetFilter("ない = 1"));
  EXPECT_TRUE(bad_filter.Open().IsInvalidArgument());
  EXPECT_FALSE(bad_filter.Active());
}

}  // namespace
}  // namespace kv::data
