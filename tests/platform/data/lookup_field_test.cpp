// Look-up fields: a loan showing its book's title and its reader's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_util.h"
#include "platform/data/table_dataset.h"
#include "platform/text/cp932.h"
#include "temp_dir.h"

namespace kv::data {
namespace {

using namespace testutil;

// Concatenates s n times; an n of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Three tables in a temporary folder. Loans gets four look-up fields that read from books, found
// by 登録番号, and from readers, found by 利用者番号.
class LookupFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The title field is C(254), so the long titles are stored whole and only the look-up's
    // 100-byte size cuts them. Book 3 has a null 分類.
    MakeTable(dir_ / "books.dbf",
              {F("登録番号", 'N', 10, 0, true), F("書名", 'C', 254), F("分類", 'N', 2)},
              {
                  {I(1), T("短い書名"), I(9)},
                  {I(2), T(Repeat("あ", 51).c_str()), I(4)},         // 102 bytes
                  {I(3), T(("a" + Repeat("あ", 51)).c_str()), N()},  // 103 bytes
              });
    MakeTable(dir_ / "readers.dbf",
              {F("利用者番号", 'N', 10, 0, true), F("氏名", 'C', 20), F("所属", 'N', 2)},
              {
                  {I(800001), T("山田"), I(21)},
                  {I(800002), T("佐藤"), I(72)},
                  {I(800001), T("二重登録"), I(22)},  // a duplicate number: the first wins
              });
    // Five loans, one for each case ValuesPerLoan checks: both targets found, a long title cut, a
    // missing reader, a missing book, and null keys.
    MakeTable(dir_ / "loans.dbf", {F("利用者番号", 'N', 10), F("登録番号", 'N', 10)},
              {
                  {I(800001), I(1)},
                  {I(800002), I(2)},
                  {I(800009), I(3)},   // reader missing
                  {I(800001), I(99)},  // book missing
                  {N(), N()},
              });
    for (auto* t : {&books_, &readers_, &loans_}) t->SetDatabaseFolder(dir_.path());
    books_.SetTableName("books");
    books_.SetIndexName("登録番号");
    readers_.SetTableName("readers");
    readers_.SetIndexName("利用者番号");
    loans_.SetTableName("loans");
    // As used here, Lk takes the look-up field's name, the key field in loans, the target dataset
    // and the target's result field, then a size and a flag. 所属 is the only one with the flag set,
    // and FieldsDescribeTheirResult reads it back as text of type 'C'.
    loans_.AddLookupField(Lk("書名", "登録番号", &books_, "書名", 100));
    loans_.AddLookupField(Lk("分類", "登録番号", &books_, "分類", 20));
    loans_.AddLookupField(Lk("氏名", "利用者番号", &readers_, "氏名"));
    loans_.AddLookupField(Lk("所属", "利用者番号", &readers_, "所属", 20, true));
    // The look-up targets open first, as the data module does.
    KV_ASSERT_OK(books_.Open());
    KV_ASSERT_OK(readers_.Open());
    KV_ASSERT_OK(loans_.Open());
  }

  void TearDown() override { loans_.Close(); }

  test::TempDir dir_;
  TableDataset books_, readers_, loans_;
};

TEST_F(LookupFieldTest, ValuesPerLoan) {
  struct Row {
    std::string title;
    std::string klass;
    std::string name;
    std::string shozoku;
  };
  // Row three works out as one byte for "a" plus two bytes for each あ. Taking 100 bytes would end
  // on the first byte of the 50th あ, so the value stops at 99 bytes. Its 分類 is empty because book
  // 3 has none, and reader 800009 does not exist.
  const std::vector<Row> want = {
      {"短い書名", "9", "山田", "21"},
      {Repeat("あ", 50), "4", "佐藤", "72"},  // cut at exactly 100 bytes
      {"a" + Repeat("あ", 49), "", "", ""},   // 99: byte 100 would split a character
      {"", "", "山田", "21"},                 // book missing
      {"", "", "", ""},                       // no keys at all
  };
  ASSERT_EQ(loans_.RecordCount(), static_cast<int>(want.size()));
  KV_ASSERT_OK(loans_.First());
  // Next on the last row only sets Eof without moving, so the loop visits each of the five rows
  // once.
  for (int i = 0; !loans_.Eof(); loans_.Next(), ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loans_.FieldByName("書名").AsString(), want[i].title);
    EXPECT_LE(text::Cp932Width(loans_.FieldByName("書名").AsString()), 100u);
    EXPECT_EQ(loans_.FieldByName("分類").AsString(), want[i].klass);
    EXPECT_EQ(loans_.FieldByName("氏名").AsString(), want[i].name);
    EXPECT_EQ(loans_.FieldByName("所属").AsString(), want[i].shozoku);
    // The same through the row access of views.
    EXPECT_EQ(loans_.ValueAt(i, loans_.FieldByName("書名").index()).ToString(), want[i].title);
  }
  // The cursor ends on the last loan, whose keys are null. Its title may read as either null or
  // empty.
  EXPECT_TRUE(loans_.FieldByName("書名").IsNull() || loans_.FieldByName("書名").AsString().empty());
}

TEST_F(LookupFieldTest, FieldsDescribeTheirResult) {
  Field& shozoku = loans_.FieldByName("所属");
  EXPECT_EQ(shozoku.kind(), FieldKind::kLookup);
  EXPECT_TRUE(shozoku.read_only());
  EXPECT_EQ(shozoku.type(), 'C');  // shown as text
  EXPECT_EQ(loans_.FieldByName("分類").type(), 'N');
  // The size is the look-up's declared 100, not the target field's 254.
  EXPECT_EQ(loans_.FieldByName("書名").size(), 100);
  EXPECT_EQ(loans_.FieldByName("所属").AsValue(), T("21"));
  EXPECT_EQ(loans_.FieldByName("分類").AsValue(), I(9));
  KV_ASSERT_OK(loans_.Edit());
  EXPECT_TRUE(loans_.FieldByName("書名").SetAsString("x").IsInvalidArgument());
  // A look-up follows the pending key.
  KV_ASSERT_OK(loans_.FieldByName("登録番号").SetAsInteger(2));
  EXPECT_EQ(loans_.FieldByName("分類").AsInteger(), 4);
  loans_.Cancel();
  EXPECT_EQ(loans_.FieldByName("分類").AsInteger(), 9);
}

TEST_F(LookupFieldTest, TargetChangesShowAtOnce) {
  EXPECT_EQ(loans_.FieldByName("書名").AsString(), "短い書名");
  // The edit goes through books_ itself, and loans_ sees the posted title without a refresh.
  KV_ASSERT_OK(books_.FindKey(I(1)));
  KV_ASSERT_OK(books_.Edit());
  KV_ASSERT_OK(books_.FieldByName("書名").SetAsString("改題"));
  KV_ASSERT_OK(books_.Post());
  EXPECT_EQ(loans_.FieldByName("書名").AsString(), "改題");
  // A book catalogued after the loan was shown.
  KV_ASSERT_OK(loans_.Locate("登録番号", {I(99)}));
  EXPECT_EQ(loans_.FieldByName("書名").AsString(), "");
  KV_ASSERT_OK(books_.Append());
  KV_ASSERT_OK(books_.FieldByName("登録番号").SetAsInteger(99));
  KV_ASSERT_OK(books_.FieldByName("書名").SetAsString("新着"));
  KV_ASSERT_OK(books_.Post());
  EXPECT_EQ(loans_.FieldByName("書名").AsString(), "新着");
}

TEST_F(LookupFieldTest, TargetFilterApplies) {
  // Reader 800001's first record has 所属 21, so this filter hides it.
  KV_ASSERT_OK(readers_.SetFilter("所属 <> 21"));
  KV_ASSERT_OK(readers_.SetFiltered(true));
  // 800001's first record is filtered out; the duplicate behind it is the first visible.
  EXPECT_EQ(loans_.FieldByName("氏名").AsString(), "二重登録");
  KV_ASSERT_OK(readers_.SetFiltered(false));
  EXPECT_EQ(loans_.FieldByName("氏名").AsString(), "山田");
  // A closed target gives nothing.
  readers_.Close();
  EXPECT_TRUE(loans_.FieldByName("氏名").IsNull());
}

TEST_F(LookupFieldTest, FilterOnALookupField) {
  // Reader 800001 has two loans, for books 1 and 99, and they stay in record order.
  KV_ASSERT_OK(loans_.SetFilter("氏名 = '山田'"));
  KV_ASSERT_OK(loans_.SetFiltered(true));
  EXPECT_EQ(Column(loans_, "登録番号"), (std::vector<std::string>{"1", "99"}));
}

TEST_F(LookupFieldTest, MissingKeyFieldKeepsTheDatasetClosed) {
  TableDataset ds;
  ds.SetTableName((dir_ / "loans.dbf").string());
  // Loans has no field named ない項目, so Open reports NotFound and the dataset stays inactive.
  ds.AddLookupField(Lk("書名", "ない項目", &books_, "書名", 100));
  EXPECT_TRUE(ds.Open().IsNotFound());
  EXPECT_FALSE(ds.Active());
}

}  // namespace
}  // namespace kv::data
