#include "platform/report/page_model.h"

namespace kv::report {

std::vector<const PageItem*> Page::ItemsNamed(const std::string& name) const {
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
