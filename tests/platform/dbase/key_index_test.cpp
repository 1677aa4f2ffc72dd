// The in-memory key index against a plain ordered set of the same entries: the same ranges
// after a build and after runs of inserts and erases, past the point where the changes are
// folded into the sorted array, for keys of every kind and for a switch of kind.
#include "platform/dbase/key_index.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kv::dbase {
namespace {

using Entry = KeyIndex::Entry;

// The answer of Range as the set gives it.
std::vector<uint32_t> Expected(const std::set<Entry>& model, const Key* lo, const Key* hi) {
  std::vector<uint32_t> out;
  for (const Entry& e : model) {
    if ((lo && e.first < *lo) || (hi && *hi < e.first)) continue;
    out.push_back(e.second);
  }
  return out;
}

void ExpectSameRanges(const KeyIndex& index, const std::set<Entry>& model,
                      const std::vector<Key>& probes, const std::string& when) {
  std::vector<uint32_t> got;
  index.Range(nullptr, nullptr, &got);
  EXPECT_EQ(got, Expected(model, nullptr, nullptr)) << when << ": everything";
  for (const Key& k : probes) {
    index.Range(&k, &k, &got);
    EXPECT_EQ(got, Expected(model, &k, &k)) << when << ": one key";
    index.Range(&k, nullptr, &got);
    EXPECT_EQ(got, Expected(model, &k, nullptr)) << when << ": from a key";
    index.Range(nullptr, &k, &got);
    EXPECT_EQ(got, Expected(model, nullptr, &k)) << when << ": up to a key";
  }
}

struct Case {
  const char* name;
  // The key of draw `i` of the case's random numbers.
  Key (*key)(uint32_t draw);
};

Key WholeNumber(uint32_t d) { return d % 17 == 0 ? Key::Null() : Key::Number(d % 500); }
Key Negative(uint32_t d) { return Key::Number(static_cast<long double>(d % 300) - 150); }
Key Decimal(uint32_t d) { return Key::Number(static_cast<long double>(d % 400) / 4); }
Key Text(uint32_t d) {
  return d % 13 == 0 ? Key::Text("") : Key::Text("k" + std::to_string(d % 700));
}
Key Large(uint32_t d) {
  return Key::Number(static_cast<long double>(std::numeric_limits<int64_t>::max() - d % 50));
}
// Whole numbers, and now and then a text among them: the index changes its way of keeping
// the keys when one comes.
Key Mixed(uint32_t d) { return d % 997 == 0 ? Key::Text("z") : Key::Number(d % 800); }

class KeyIndexTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeyIndexTest, AnswersAsAnOrderedSetOfTheSameEntries) {
  const Case& c = GetParam();
  std::mt19937 rng(20241115);
  const uint32_t records = 3000;
  std::vector<Key> keys;  // by record number - 1
  for (uint32_t r = 0; r < records; ++r) keys.push_back(c.key(rng()));
  std::vector<Key> probes = {Key::Null(), Key::Number(0), Key::Number(37.25L), Key::Text("k5")};
  for (int i = 0; i < 20; ++i) probes.push_back(c.key(rng()));

  for (bool built : {false, true}) {
    std::unique_ptr<KeyIndex> index = NewMemoryKeyIndex();
    std::set<Entry> model;
    if (built) {
      ASSERT_TRUE(index
                      ->Build(records,
                              [&](uint32_t recno, Key* k) {
                                *k = keys[recno - 1];
                                return Status::OK();
                              })
                      .ok());
    } else {
      std::vector<Entry> entries;
      for (uint32_t r = records; r >= 1; --r) entries.emplace_back(keys[r - 1], r);
      entries.emplace_back(keys[0], 1);  // a repeat is kept once
      index->Reset(entries);
    }
    for (uint32_t r = 1; r <= records; ++r) model.emplace(keys[r - 1], r);
    const std::string how = built ? "built" : "reset";
    ExpectSameRanges(*index, model, probes, how);

    // Records changed, added and deleted as writes do it, well past the fold of the changes.
    uint32_t next = records + 1;
    for (int step = 0; step < 12000; ++step) {
      const uint32_t pick = rng();
      if (pick % 3 == 0) {
        const Entry e(c.key(rng()), next++);
        index->Insert(e.first, e.second);
        model.insert(e);
      } else if (!model.empty()) {
        auto it = model.begin();
        std::advance(it, pick % std::min<size_t>(model.size(), 64));
        const Entry gone = *it;
        index->Erase(gone.first, gone.second);
        model.erase(gone);
        if (pick % 3 == 1) {  // the record's key changed
          const Entry e(c.key(rng()), gone.second);
          index->Insert(e.first, e.second);
          model.insert(e);
        }
      }
      if (step % 2500 == 0) ExpectSameRanges(*index, model, probes, how + " changing");
    }
    // Inserting what is there and erasing what is not change nothing.
    const Entry there = *model.begin();
    index->Insert(there.first, there.second);
    index->Erase(Key::Text("not there"), 1);
    index->Erase(there.first, next + 5);
    ExpectSameRanges(*index, model, probes, how + " changed");
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyIndexTest,
                         ::testing::Values(Case{"WholeNumbers", WholeNumber},
                                           Case{"Negative", Negative}, Case{"Decimal", Decimal},
                                           Case{"Text", Text}, Case{"Large", Large},
                                           Case{"Mixed", Mixed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::dbase
