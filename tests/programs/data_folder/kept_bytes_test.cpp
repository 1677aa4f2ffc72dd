// A data folder whose texts hold bytes CP932 cannot decode (a two-byte character cut in half
// by an old program, a code another code page left): every operation that goes through the
// tables reads such a record like any other and writes its bytes back exactly, unless it
// changes that very field.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../maint/maint_test_util.h"
#include "desk/merge_data.h"
#include "desk/riyosya_data.h"
#include "desk/tenken_data.h"
#include "maint/Datamodule_Unit.h"
#include "maint/maint_ops.h"
#include "platform/data/table_dataset.h"
#include "platform/sql/database.h"
#include "platform/text/cp932.h"
#include "shared/imports/import_plan.h"
#include "status_assert.h"
#include "tabletool/table_copy.h"
#include "temp_dir.h"

namespace kv::mainttest {
namespace {

using tables::kKashidashi;
using tables::kRiyosha;
using tables::kYoyaku;
using tables::kZosho;

// A lead byte cut off at the field's end, and a code no code page of ours defines.
const std::string kCut = std::string("\x8C\xC3\x82\xA2\x96\x7B", 6) + "\x82";  // 古い本 + half
const std::string kUndefined = std::string("ab\x85\x40" "cd", 6);

// Writes `bytes`, blank-padded, into field `field` of record `recno` as it stands in the file.
void Poke(const fs::path& table, uint32_t recno, const char* field, const std::string& bytes) {
  std::unique_ptr<dbase::Table> t;
  Must(dbase::Table::Open(table, {dbase::OpenMode::kReadOnly}, &t), "open");
  const int i = t->FieldIndex(field);
  if (i < 0) Must(Status::NotFound(field), "field");
  const dbase::FieldDef& f = t->fields()[i];
  std::string padded = bytes;
  padded.resize(f.length, ' ');
  const uint64_t at = t->header().header_length +
                      uint64_t{recno - 1} * t->header().record_length + f.offset;
  t.reset();
  std::fstream out(table, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(padded.data(), static_cast<std::streamsize>(padded.size()));
}

// The stored bytes of a field of the live record whose `key` field is `value`.
std::string BytesOf(const fs::path& table, const char* key, int64_t value, const char* field) {
  std::unique_ptr<dbase::Table> t;
  Must(dbase::Table::Open(table, {dbase::OpenMode::kReadOnly}, &t), "open");
  const int k = t->FieldIndex(key);
  const int f = t->FieldIndex(field);
  dbase::Record rec;
  for (uint32_t r = 1; r <= t->RecordCount(); ++r) {
    Must(t->Read(r, &rec), "read");
    if (rec.deleted()) continue;
    Value v;
    if (rec.Get(k, &v).ok() && v.kind() == Value::Kind::kInteger && v.integer() == value) {
      return std::string(rec.Raw(f));
    }
  }
  return "(none)";
}

std::string Padded(const std::string& bytes, size_t width) {
  std::string s = bytes;
  s.resize(width, ' ');
  return s;
}

void Append(const fs::path& table, std::vector<std::pair<const char*, Value>> values,
            bool deleted = false) {
  std::unique_ptr<dbase::Table> t;
  Must(dbase::Table::Open(table, {}, &t), "open");
  std::vector<Value> row(t->fields().size());
  for (auto& [name, v] : values) row[t->FieldIndex(name)] = v;
  uint32_t recno = 0;
  Must(t->Append(row, &recno), "append");
  if (deleted) Must(t->Delete(recno), "delete");
}

// The loans and reservations tables of some schools carry a note of their own: a text
// field the programs never write.
std::vector<dbase::FieldDef> WithNote(std::vector<dbase::FieldDef> fields) {
  dbase::FieldDef note;
  note.name = "備考";
  note.type = 'C';
  note.length = 20;
  fields.push_back(note);
  return fields;
}

class KeptBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "data";
    fs::create_directories(folder_);
    Must(dbase::Table::Create(Zosho(), tables::ZoshoFields()), "図書");
    Must(dbase::Table::Create(Riyosha(), tables::RiyoshaFields()), "利用者");
    Must(dbase::Table::Create(Kashidashi(), WithNote(tables::KashidashiFields())), "貸出返却");
    Must(dbase::Table::Create(Yoyaku(), WithNote(tables::YoyakuFields())), "貸出予約");
    // Book 1 (deleted copy first, so that a pack moves it), book 2 a good one.
    Append(Zosho(), {{"登録番号", Value::Integer(9)}}, /*deleted=*/true);
    Append(Zosho(), {{"登録番号", Value::Integer(1)}, {"除籍理由", Value::Text("x")}});
    Append(Zosho(), {{"登録番号", Value::Integer(2)}, {"書名", Value::Text("よい本")}});
    Poke(Zosho(), 2, "書名", kCut);
    Poke(Zosho(), 2, "著者名", kUndefined);
    Poke(Zosho(), 2, "除籍理由", kCut);
    Append(Riyosha(), {{"利用者番号", Value::Integer(9)}}, /*deleted=*/true);
    Append(Riyosha(), {{"利用者番号", Value::Integer(800001)}, {"所属", Value::Integer(3)}});
    Poke(Riyosha(), 2, "氏名", kCut);
    Poke(Riyosha(), 2, "HRNO", std::string("1\x82", 2));
    Append(Kashidashi(), {{"登録番号", Value::Integer(7)},
                          {"返却済", Value::Logical(true)},
                          {"貸出日", Value::FromDate({2020, 5, 1})}});
    Append(Kashidashi(), {{"登録番号", Value::Integer(1)},
                          {"返却済", Value::Logical(false)},
                          {"貸出日", Value::FromDate({2020, 5, 1})}});
    Poke(Kashidashi(), 2, "備考", kUndefined);
    Append(Yoyaku(), {{"登録番号", Value::Integer(5)}}, /*deleted=*/true);
    Append(Yoyaku(), {{"登録番号", Value::Integer(1)}});
    Poke(Yoyaku(), 2, "備考", kCut);
  }

  fs::path Zosho() const { return folder_ / "図書.dbf"; }
  fs::path Riyosha() const { return folder_ / "利用者.dbf"; }
  fs::path Kashidashi() const { return folder_ / "貸出返却.dbf"; }
  fs::path Yoyaku() const { return folder_ / "貸出予約.dbf"; }

  // Opens 図書 as a form does and puts book 1, the one with the damaged fields, in edit.
  void EditBookOne(data::TableDataset* ds) {
    ds->SetDatabaseFolder(folder_);
    ds->SetTableName(kZosho);
    KV_ASSERT_OK(ds->Open());
    KV_ASSERT_OK(ds->Locate("登録番号", {Value::Integer(1)}));
    KV_ASSERT_OK(ds->Edit());
  }

  // Every damaged field of the fixture still holds the bytes it was given.
  void ExpectKept(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(BytesOf(Zosho(), "登録番号", 1, "書名"), Padded(kCut, 254));
    EXPECT_EQ(BytesOf(Zosho(), "登録番号", 1, "著者名"), Padded(kUndefined, 254));
    EXPECT_EQ(BytesOf(Riyosha(), "利用者番号", 800001, "氏名"), Padded(kCut, 20));
    EXPECT_EQ(BytesOf(Kashidashi(), "登録番号", 1, "備考"), Padded(kUndefined, 20));
    EXPECT_EQ(BytesOf(Yoyaku(), "登録番号", 1, "備考"), Padded(kCut, 20));
  }

  test::TempDir dir_;
  fs::path folder_;
};

TEST_F(KeptBytesTest, ReadAsTextWithTheUndecodableBytesShownAsGetaMarks) {
  auto t = OpenTable(folder_, kZosho, dbase::OpenMode::kReadOnly);
  dbase::Record rec;
  KV_ASSERT_OK(t->Read(2, &rec));
  Value title;
  KV_ASSERT_OK(rec.Get(t->FieldIndex("書名"), &title));
  EXPECT_EQ(text::ShownText(title.text()), "古い本〓");
  KV_ASSERT_OK(rec.Get(t->FieldIndex("著者名"), &title));
  EXPECT_EQ(text::ShownText(title.text()), "ab〓cd");
}

TEST_F(KeptBytesTest, PackAndOldLoanDeletionKeepTheBytes) {
  for (const char* table : {kZosho, kRiyosha, kKashidashi, kYoyaku}) {
    KV_ASSERT_OK(maint::PackTableFile(folder_, table));
  }
  int deleted = 0;
  KV_ASSERT_OK(maint::PurgeReturnedLoans(folder_, 2020, &deleted));
  EXPECT_EQ(deleted, 1);
  ExpectKept("after the pack and the deletion of returned loans");
  EXPECT_EQ(LiveBooks(folder_, kKashidashi), std::vector<int64_t>{1});
}

TEST_F(KeptBytesTest, RenewalMovesTheClassAndKeepsTheName) {
  int renewed = 0;
  KV_ASSERT_OK(desk::riyosha::Renew(Riyosha(), &renewed));
  EXPECT_EQ(renewed, 1);
  ExpectKept("after the renewal");
  EXPECT_EQ(BytesOf(Riyosha(), "利用者番号", 800001, "旧HRNO"), std::string("1\x82  ", 4));
  EXPECT_EQ(BytesOf(Riyosha(), "利用者番号", 800001, "HRNO"), "    ");
}

TEST_F(KeptBytesTest, StockCheckClearsTheReasonOfAFoundBookAndKeepsTheRest) {
  std::unique_ptr<sql::Database> db;
  KV_ASSERT_OK(sql::Database::Open(folder_, &db));
  KV_ASSERT_OK(desk::tenken::StartCheck(db.get()));
  KV_ASSERT_OK(desk::tenken::AddNumber(db.get(), 1));
  db.reset();
  desk::tenken::CloseResult r;
  KV_ASSERT_OK(desk::tenken::CloseCheck(folder_, Date{2024, 10, 1}, &r));
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.missing, 1);
  ExpectKept("after the stock check");
  EXPECT_EQ(BytesOf(Zosho(), "登録番号", 1, "除籍理由"), std::string(20, ' '));
}

TEST_F(KeptBytesTest, MergeChecksAndTakesSuchAFileLikeAnyOther) {
  // The file: book 1 again (an update), and book 3 with a damaged title (an append).
  const fs::path file = dir_.path() / "入力.dbf";
  KV_ASSERT_OK(dbase::Table::Create(file, tables::ZoshoFields()));
  Append(file, {{"登録番号", Value::Integer(1)}, {"出版者", Value::Text("新しい社")}});
  Append(file, {{"登録番号", Value::Integer(3)}});
  Poke(file, 1, "書名", kCut);
  Poke(file, 1, "著者名", kUndefined);
  Poke(file, 2, "書名", kUndefined);

  desk::merge::Plan plan;
  KV_ASSERT_OK(desk::merge::CheckFile(file, Zosho(), 800000, &plan));
  EXPECT_TRUE(plan.problems.empty()) << desk::merge::RefusalText(plan);
  EXPECT_EQ(plan.updates, 1);
  EXPECT_EQ(plan.appends, 1);
  desk::merge::Result result;
  KV_ASSERT_OK(desk::merge::Run(file, Zosho(), 800000, &result));
  EXPECT_EQ(result.updated, 1);
  EXPECT_EQ(result.appended, 1);
  ExpectKept("after the merge");
  EXPECT_EQ(BytesOf(Zosho(), "登録番号", 3, "書名"), Padded(kUndefined, 254));
}

TEST_F(KeptBytesTest, ImportChangingOtherFieldsKeepsTheBytes) {
  auto t = OpenTable(folder_, kZosho);
  imports::ImportPlan plan;
  plan.AddRow("入力.csv", 1, 2, {{t->FieldIndex("出版者"), Value::Text("新しい社")}});
  plan.AddRow("入力.csv", 2, 0, {{t->FieldIndex("登録番号"), Value::Integer(4)}});
  KV_ASSERT_OK(imports::WritePlan(t.get(), &plan));
  t.reset();
  ExpectKept("after the import");
}

TEST_F(KeptBytesTest, TableToolCopyTakesEveryRecord) {
  for (const char* table : {kZosho, kRiyosha, kKashidashi, kYoyaku}) {
    SCOPED_TRACE(table);
    const fs::path to = dir_.path() / "copy" / (std::string(table) + ".dbf");
    fs::create_directories(to.parent_path());
    tabletool::SaveAsReport report;
    KV_ASSERT_OK(tabletool::SaveTableAs(TablePath(folder_, table), to, &report));
    EXPECT_EQ(report.problems, 0);
    EXPECT_EQ(report.copied, 2 - (std::string(table) == kKashidashi ? 0 : 1) +
                                 (std::string(table) == kZosho ? 1 : 0));
  }
  folder_ = dir_.path() / "copy";
  ExpectKept("in the copies");
}

TEST_F(KeptBytesTest, SqlAndDatasetEditsOfOtherFieldsKeepTheBytes) {
  std::unique_ptr<sql::Database> db;
  KV_ASSERT_OK(sql::Database::Open(folder_, &db));
  KV_ASSERT_OK(db->Exec("UPDATE 図書 SET 出版者 = '新しい社'"));
  KV_ASSERT_OK(db->Exec("UPDATE 利用者 SET ふりがな = 'ふるい'"));
  db.reset();

  // A form writes back every control as shown: the geta marks are the field as it was.
  data::TableDataset ds;
  ASSERT_NO_FATAL_FAILURE(EditBookOne(&ds));
  EXPECT_EQ(ds.FieldByName("書名").AsString(), "古い本〓");
  KV_ASSERT_OK(ds.FieldByName("書名").SetAsString(ds.FieldByName("書名").AsString()));
  KV_ASSERT_OK(ds.FieldByName("著者名").SetAsString("ab〓cd"));
  KV_ASSERT_OK(ds.FieldByName("受入先").SetAsString("図書館"));
  KV_ASSERT_OK(ds.Post());
  ds.Close();
  ExpectKept("after edits of other fields");
  EXPECT_EQ(BytesOf(Zosho(), "登録番号", 1, "受入先").substr(0, 6), "\x90\x7D\x8F\x91\x8A\xD9");
}

// The librarian is asked before a field with such bytes is written from what she sees, and
// nothing is written when she says no.
TEST_F(KeptBytesTest, ReplacingSuchAFieldIsAskedFirst) {
  struct Case {
    bool answer;
    std::string want;
  };
  const Case cases[] = {
      {false, Padded(kCut, 254)},
      {true, Padded(std::string("\x8C\xC3\x82\xA2\x96\x7B\x81\xAC", 8) + "!", 254)},  // 古い本〓!
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<std::string> asked;
    data::Dataset::SetKeptBytesConfirm(
        [&](const std::string&, const std::vector<std::string>& fields) {
          asked = fields;
          return c.answer;
        });
    data::TableDataset ds;
    ASSERT_NO_FATAL_FAILURE(EditBookOne(&ds));
    KV_ASSERT_OK(ds.FieldByName("書名").SetAsString("古い本〓!"));
    EXPECT_EQ(ds.Post().ok(), c.answer);
    if (!c.answer) ds.Cancel();
    ds.Close();
    EXPECT_EQ(asked, std::vector<std::string>{"書名"});
    EXPECT_EQ(BytesOf(Zosho(), "登録番号", 1, "書名"), c.want);
  }
  data::Dataset::SetKeptBytesConfirm({});
}

// A Windows program names the files in capitals; the programs find them all the same.
TEST_F(KeptBytesTest, TablesAndIndexesAreFoundWhateverTheCaseOfTheirNames) {
  fs::rename(Zosho(), folder_ / "図書.DBF");
  fs::rename(folder_ / "利用者.MDX", folder_ / "利用者.mdx");
  fs::rename(Riyosha(), folder_ / "利用者.Dbf");
  KV_ASSERT_OK(maint::PackTableFile(folder_, kZosho));
  KV_ASSERT_OK(maint::PackTableFile(folder_, kRiyosha));
  EXPECT_TRUE(fs::exists(folder_ / "図書.DBF"));
  EXPECT_FALSE(fs::exists(folder_ / "図書.dbf"));
  EXPECT_TRUE(fs::exists(folder_ / "利用者.mdx"));
  EXPECT_FALSE(fs::exists(folder_ / "利用者.MDX"));
  {
    auto t = OpenTable(folder_, kRiyosha);
    EXPECT_TRUE(t->has_index());
    std::vector<uint32_t> hits;
    KV_ASSERT_OK(t->Seek(0, Value::Integer(800001), &hits));
    EXPECT_EQ(hits.size(), 1u);
  }
  maint::TDataModule_KV dm;
  KV_EXPECT_OK(dm.Create(folder_));
  std::unique_ptr<sql::Database> db;
  KV_ASSERT_OK(sql::Database::Open(folder_, &db));
  KV_ASSERT_OK(db->Exec("UPDATE 図書 SET 出版者 = 'x' WHERE 登録番号 = 2"));
  db.reset();
  maint::BackupResult made;
  KV_ASSERT_OK(maint::Backup(folder_, dir_.path() / "backup", "20240401", {}, &made));
  EXPECT_TRUE(fs::exists(made.made / "図書.DBF"));
  ExpectKept("after a pack of files named in capitals");
}

}  // namespace
}  // namespace kv::mainttest
