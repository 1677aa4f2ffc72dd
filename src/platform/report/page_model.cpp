#include "platform/report/page_model.h"

#include <mutex>
#include <unordered_set>

namespace kv::report {

namespace {

// Every name an item has had, never freed: items point into it, and the names are those of
// the layouts' elements.
struct NamePool {
  std::mutex mutex;
  std::unordered_set<std::string> names;
};

NamePool& Pool() {
  static NamePool* pool = new NamePool();
  return *pool;
}

const std::string* Intern(std::string_view name) {
  NamePool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return &*pool.names.emplace(name).first;
}

}  // namespace

ItemName::ItemName() {
  static const std::string* const empty = Intern({});
  name_ = empty;
}

ItemName::ItemName(std::string_view name) : name_(Intern(name)) {}

std::vector<const PageItem*> Page::ItemsNamed(std::string_view name) const {
  std::vector<const PageItem*> out;
  for (const PageItem& item : items) {
    if (item.name == name) out.push_back(&item);
  }
  return out;
}

std::vector<const PlacedBand*> Page::BandsOfType(BandType type) const {
  std::vector<const PlacedBand*> out;
  for (const PlacedBand& band : bands) {
    if (band.type == type) out.push_back(&band);
  }
  return out;
}

std::vector<int> Page::Records() const {
  std::vector<int> out;
  for (const PlacedBand& band : bands) {
    if (band.type == BandType::kDetail && band.record >= 0) out.push_back(band.record);
  }
  return out;
}

}  // namespace kv::report
