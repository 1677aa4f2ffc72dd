// sql_kill_writer: a writer to be killed at random moments, and the check that runs after.
//
//   sql_kill_writer init  <folder>
//       creates 図書 (its .MDX with the unique 登録番号 tag) and 貸出返却 (利用者番号 tag)
//   sql_kill_writer run   <folder> <log> <seed> <base> [<ops>]
//       random writes until killed (or <ops> of them): appends of books, changes of their
//       登録番号, deletes, recalls, attempts at a second book with a 登録番号 in use, and
//       statements over many rows of 貸出返却 (an INSERT of a group of loans, an UPDATE and a
//       DELETE of a whole group). Only records and groups this run made are touched; keys
//       come from <base> upward, so that runs never collide. Each write is logged before it
//       starts ("B ...") and again once acknowledged ("A ...") or refused ("F ..."), the log
//       synced each time.
//   sql_kill_writer check <folder> [--partial] <log>...
//       opens the tables (which undoes what a killed writer left half-way), checks every tag
//       against its table, that no two live books share a 登録番号, that every acknowledged
//       write is there, that the write in flight at the kill is there entirely or not at all,
//       and that every group of loans is whole or gone. Prints what is wrong; exit status 1.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dbase/table.h"
#include "platform/sql/database.h"
#include "shared/core/tables.h"

namespace {

namespace fs = std::filesystem;
using kv::Status;
using kv::Value;
using kv::dbase::OpenMode;
using kv::dbase::Table;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "sql_kill_writer: %s\n", what.c_str());
  std::exit(2);
}

void Check(const Status& s, const std::string& what) {
  if (!s.ok()) Die(what + ": " + s.ToString());
}

fs::path Books(const fs::path& folder) { return folder / (std::string(kv::tables::kZosho) + ".dbf"); }
fs::path Loans(const fs::path& folder) {
  return folder / (std::string(kv::tables::kKashidashi) + ".dbf");
}

int Init(const fs::path& folder) {
  fs::create_directories(folder);
  Check(Table::Create(Books(folder), kv::tables::ZoshoFields()), "create books");
  Check(Table::Create(Loans(folder), kv::tables::KashidashiFields()), "create loans");
  return 0;
}

// --- run --------------------------------------------------------------------------------

class Log {
 public:
  explicit Log(const fs::path& p) {
    fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) Die("cannot open log " + p.string());
  }
  void Line(const std::string& s) {
    std::string l = s + "\n";
    if (::write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) Die("log write");
    ::fdatasync(fd_);
  }

 private:
  int fd_;
};

std::vector<Value> BookValues(const Table& t, int64_t key) {
  std::vector<Value> v(t.fields().size());
  v[kv::tables::kTourokuBango] = Value::Integer(key);
  v[kv::tables::kShomei] = Value::Text("本" + std::to_string(key));
  return v;
}

int Run(const fs::path& folder, const fs::path& log_path, uint64_t seed, int64_t base,
        long ops) {
  Log log(log_path);
  std::mt19937_64 rng(seed);
  // Half the writers keep their batches in memory up to the commit (the usual case), half
  // write them out every few kilobytes, so that kills also land between a batch's writes.
  if (seed % 2 == 1) Table::SetBatchHoldLimit(4096);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::unique_ptr<Table> books;
  Check(Table::Open(Books(folder), {OpenMode::kShared}, &books), "open books");
  std::unique_ptr<kv::sql::Database> db;
  Check(kv::sql::Database::Open(folder, &db), "open database");
  const int key_field = kv::tables::kTourokuBango;

  struct Book {
    uint32_t recno;
    int64_t key;
    bool deleted;
  };
  std::vector<Book> mine;
  std::vector<int64_t> groups;  // live groups of loans
  int64_t next_key = base;
  int64_t next_group = base;
  for (long done = 0; ops < 0 || done < ops; ++done) {
    const int what = static_cast<int>(pick(100));
    if (mine.empty() || what < 30) {
      const int64_t key = next_key++;
      log.Line("B append " + std::to_string(key));
      uint32_t recno = 0;
      Check(books->Append(BookValues(*books, key), &recno), "append");
      mine.push_back({recno, key, false});
      log.Line("A " + std::to_string(recno));
    } else if (what < 45) {
      Book& b = mine[pick(mine.size())];
      const int64_t key = next_key++;
      log.Line("B setkey " + std::to_string(b.recno) + " " + std::to_string(key));
      Check(books->Update(b.recno, {{key_field, Value::Integer(key)}}), "setkey");
      b.key = key;
      log.Line("A");
    } else if (what < 55) {
      Book& b = mine[pick(mine.size())];
      log.Line(std::string(b.deleted ? "B recall " : "B delete ") + std::to_string(b.recno));
      Check(b.deleted ? books->Recall(b.recno) : books->Delete(b.recno), "delete/recall");
      b.deleted = !b.deleted;
      log.Line("A");
    } else if (what < 62) {
      // A second book with a number in use must be refused, whatever the index went through.
      std::vector<int64_t> live;
      for (const Book& b : mine)
        if (!b.deleted) live.push_back(b.key);
      if (live.empty()) continue;
      const int64_t key = live[pick(live.size())];
      log.Line("B dup " + std::to_string(key));
      uint32_t recno = 0;
      Status st = books->Append(BookValues(*books, key), &recno);
      log.Line(st.ok() ? "A " + std::to_string(recno) : "F");
    } else if (what < 80 || groups.empty()) {
      const int64_t g = next_group++;
      const int m = 2 + static_cast<int>(pick(12));
      std::string sql = "INSERT INTO 貸出返却 (返却済, 利用者番号, 登録番号, 利用回数) VALUES ";
      for (int i = 0; i < m; ++i) {
        sql += (i ? ", " : "") + std::string("(0, ?1, ") + std::to_string(i + 1) + ", 0)";
      }
      log.Line("B group " + std::to_string(g) + " " + std::to_string(m));
      Check(db->Exec(sql, {Value::Integer(g)}), "insert group");
      groups.push_back(g);
      log.Line("A");
    } else if (what < 92) {
      const int64_t g = groups[pick(groups.size())];
      const int64_t v = 1 + static_cast<int64_t>(pick(99999));
      log.Line("B mark " + std::to_string(g) + " " + std::to_string(v));
      Check(db->Exec("UPDATE 貸出返却 SET 利用回数 = ?1 WHERE 利用者番号 = ?2",
                     {Value::Integer(v), Value::Integer(g)}),
            "mark group");
      log.Line("A");
    } else {
      const size_t i = pick(groups.size());
      const int64_t g = groups[i];
      log.Line("B purge " + std::to_string(g));
      Check(db->Exec("DELETE FROM 貸出返却 WHERE 利用者番号 = ?1", {Value::Integer(g)}), "purge");
      groups.erase(groups.begin() + static_cast<long>(i));
      log.Line("A");
    }
  }
  return 0;
}

// --- check ------------------------------------------------------------------------------

struct BookState {
  int64_t key;
  bool deleted;
  bool operator==(const BookState&) const = default;
};
struct GroupState {
  int count;     // live rows; 0 when purged
  int64_t mark;  // 利用回数 of every row
  bool operator==(const GroupState&) const = default;
};

// What one log says: the acknowledged state, and the write in flight at the kill.
struct Model {
  std::map<uint32_t, BookState> books;
  std::map<int64_t, GroupState> groups;
  std::vector<std::string> flight;  // words of the write without an answer; empty if none
  std::vector<std::string> faults;
};

Model Replay(const fs::path& log_path) {
  Model m;
  std::ifstream in(log_path);
  std::string line;
  std::vector<std::string> begun;
  while (std::getline(in, line)) {
    std::istringstream ws(line);
    std::vector<std::string> w;
    for (std::string x; ws >> x;) w.push_back(x);
    if (w.empty()) continue;
    if (w[0] == "B") {
      begun.assign(w.begin() + 1, w.end());
      continue;
    }
    if (begun.empty()) continue;
    const std::string& op = begun[0];
    if (w[0] == "A") {
      if (op == "append") {
        m.books[static_cast<uint32_t>(std::stoul(w.at(1)))] = {std::stoll(begun.at(1)), false};
      } else if (op == "setkey") {
        m.books[static_cast<uint32_t>(std::stoul(begun.at(1)))].key = std::stoll(begun.at(2));
      } else if (op == "delete" || op == "recall") {
        m.books[static_cast<uint32_t>(std::stoul(begun.at(1)))].deleted = op == "delete";
      } else if (op == "dup") {
        m.faults.push_back(log_path.filename().string() + ": a second book with 登録番号 " +
                           begun.at(1) + " was admitted");
        m.books[static_cast<uint32_t>(std::stoul(w.at(1)))] = {std::stoll(begun.at(1)), false};
      } else if (op == "group") {
        m.groups[std::stoll(begun.at(1))] = {std::stoi(begun.at(2)), 0};
      } else if (op == "mark") {
        m.groups[std::stoll(begun.at(1))].mark = std::stoll(begun.at(2));
      } else if (op == "purge") {
        m.groups[std::stoll(begun.at(1))] = {0, 0};
      }
    }
    begun.clear();
  }
  m.flight = begun;
  return m;
}

int CheckAll(const fs::path& folder, const std::vector<fs::path>& logs, bool partial) {
  std::vector<std::string> faults;
  std::unique_ptr<Table> books, loans;
  // Opened as a writer would: this is where a dead writer's half-done change goes back.
  Check(Table::Open(Books(folder), {OpenMode::kShared}, &books), "open books");
  Check(Table::Open(Loans(folder), {OpenMode::kShared}, &loans), "open loans");
  for (Table* t : {books.get(), loans.get()}) {
    // Never cut short, never with an index of another state than its records'.
    if (!t->problem().empty()) faults.push_back(t->problem());
    kv::dbase::MdxCheckReport report;
    Status st = t->CheckIndex(&report);
    if (!st.ok()) {
      std::string what = t->path().filename().string() + ": " + st.ToString();
      for (const std::string& p : report.problems) what += " / " + p;
      faults.push_back(what);
    }
  }
  // The books as they are.
  const int key_field = kv::tables::kTourokuBango;
  std::map<uint32_t, BookState> actual;
  std::map<int64_t, int> live_keys;
  for (uint32_t r = 1; r <= books->RecordCount(); ++r) {
    kv::dbase::Record rec;
    Check(books->Read(r, &rec), "read book");
    Value v = rec.Get(key_field);
    BookState s{v.is_null() ? 0 : v.integer(), rec.deleted()};
    actual[r] = s;
    if (!s.deleted && ++live_keys[s.key] > 1) {
      faults.push_back("登録番号 " + std::to_string(s.key) + " is held by two live books");
    }
  }
  // The groups of loans as they are.
  std::map<int64_t, std::vector<int64_t>> group_marks;
  const int reader_field = loans->FieldIndex("利用者番号");
  const int count_field = loans->FieldIndex("利用回数");
  for (uint32_t r = 1; r <= loans->RecordCount(); ++r) {
    kv::dbase::Record rec;
    Check(loans->Read(r, &rec), "read loan");
    if (rec.deleted()) continue;
    Value g = rec.Get(reader_field), c = rec.Get(count_field);
    group_marks[g.is_null() ? 0 : g.integer()].push_back(c.is_null() ? 0 : c.integer());
  }
  auto group_state = [&](int64_t g) {
    auto it = group_marks.find(g);
    if (it == group_marks.end()) return GroupState{0, 0};
    GroupState s{static_cast<int>(it->second.size()), it->second.front()};
    for (int64_t v : it->second) {
      if (v != s.mark) s.mark = -1;  // rows disagree: a statement applied in part
    }
    return s;
  };

  std::set<uint32_t> claimed;
  std::set<int64_t> groups_claimed;
  long acked = 0, in_flight = 0;
  for (const fs::path& lp : logs) {
    Model m = Replay(lp);
    if (!m.flight.empty()) ++in_flight;
    faults.insert(faults.end(), m.faults.begin(), m.faults.end());
    const std::string name = lp.filename().string();
    const std::vector<std::string>& f = m.flight;
    const std::string op = f.empty() ? "" : f[0];
    for (const auto& [recno, want] : m.books) {
      ++acked;
      claimed.insert(recno);
      auto it = actual.find(recno);
      BookState got = it == actual.end() ? BookState{-1, true} : it->second;
      if (got == want) continue;
      BookState after = want;
      bool in_flight = !f.empty() && op != "append" && op != "dup" && op != "group" &&
                       op != "mark" && op != "purge" &&
                       static_cast<uint32_t>(std::stoul(f.at(1))) == recno;
      if (in_flight && op == "setkey") after.key = std::stoll(f.at(2));
      if (in_flight && (op == "delete" || op == "recall")) after.deleted = op == "delete";
      if (in_flight && got == after) continue;
      faults.push_back(name + ": book " + std::to_string(recno) + " should be " +
                       std::to_string(want.key) + (want.deleted ? " (deleted)" : "") +
                       ", is " + std::to_string(got.key) + (got.deleted ? " (deleted)" : ""));
    }
    // An append in flight may have gone down whole: claim its record, if any.
    if (op == "append" || op == "dup") {
      const int64_t key = std::stoll(f.at(1));
      for (const auto& [recno, s] : actual) {
        if (!claimed.count(recno) && s.key == key && !s.deleted) {
          claimed.insert(recno);
          if (op == "dup") {
            faults.push_back(name + ": a second book with 登録番号 " + f.at(1) + " went down");
          }
          break;
        }
      }
    }
    for (const auto& [g, want] : m.groups) {
      ++acked;
      groups_claimed.insert(g);
      GroupState got = group_state(g);
      if (got == want) continue;
      GroupState after = want;
      const bool in_flight = (op == "mark" || op == "purge") && std::stoll(f.at(1)) == g;
      if (in_flight && op == "mark") after.mark = std::stoll(f.at(2));
      if (in_flight && op == "purge") after = {0, 0};
      if (in_flight && got == after) continue;
      faults.push_back(name + ": group " + std::to_string(g) + " should have " +
                       std::to_string(want.count) + " rows marked " + std::to_string(want.mark) +
                       ", has " + std::to_string(got.count) + " marked " +
                       std::to_string(got.mark));
    }
    if (op == "group") {
      const int64_t g = std::stoll(f.at(1));
      groups_claimed.insert(g);
      GroupState got = group_state(g);
      if (!(got == GroupState{0, 0}) && !(got == GroupState{std::stoi(f.at(2)), 0})) {
        faults.push_back(name + ": the INSERT of group " + f.at(1) + " went down in part (" +
                         std::to_string(got.count) + " of " + f.at(2) + " rows)");
      }
    }
  }
  for (const auto& [recno, s] : actual) {
    if (partial) break;  // the records of the logs not given are not claimed
    if (!claimed.count(recno) && !s.deleted) {
      faults.push_back("book " + std::to_string(recno) + " (" + std::to_string(s.key) +
                       ") was written by nobody");
    }
  }
  for (const auto& [g, marks] : group_marks) {
    if (partial) break;
    if (!groups_claimed.count(g)) {
      faults.push_back("group " + std::to_string(g) + " (" + std::to_string(marks.size()) +
                       " rows) was written by nobody");
    }
  }
  std::printf("checked books=%u loans=%u acknowledged=%ld killed_in_flight=%ld faults=%zu\n",
              books->RecordCount(), loans->RecordCount(), acked, in_flight, faults.size());
  for (const std::string& f : faults) std::printf("FAULT %s\n", f.c_str());
  return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: init|run|check <folder> ...");
  const std::string cmd = argv[1];
  const fs::path folder = argv[2];
  if (cmd == "init") return Init(folder);
  if (cmd == "run" && argc >= 6) {
    return Run(folder, argv[3], std::stoull(argv[4]), std::stoll(argv[5]),
               argc >= 7 ? std::stol(argv[6]) : -1);
  }
  if (cmd == "check") {
    // --partial: only some of the writers' logs are given (the newest, after each kill).
    std::vector<fs::path> logs;
    bool partial = false;
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--partial") {
        partial = true;
      } else {
        logs.emplace_back(argv[i]);
      }
    }
    return CheckAll(folder, logs, partial);
  }
  Die("usage: init|run|check <folder> ...");
}
