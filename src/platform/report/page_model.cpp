#include "platform/report/page_model.h"

#include "platform/base/huge_alloc.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <future>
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

// --- Packed items ---

namespace {

void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

uint64_t GetVarint(const char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= uint64_t{b & 0x7Fu} << shift;
    if (b < 0x80) return v;
  }
}

void PutDouble(std::string* out, double d) {
  char b[sizeof d];
  std::memcpy(b, &d, sizeof d);
  out->append(b, sizeof d);
}

double GetDouble(const char*& p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  p += sizeof d;
  return d;
}

// A line item's line where its shape's line lies when the shape's rect is moved to (x, y).
// Packing keeps the line itself where this sum does not give it back exactly.
ItemLine MovedLine(const PageItem& shape, double x, double y) {
  const double dx = x - shape.rect.left(), dy = y - shape.rect.top();
  return QLineF(shape.line.x1() + dx, shape.line.y1() + dy, shape.line.x2() + dx,
                shape.line.y2() + dy);
}

bool SameLine(const ItemLine& a, const ItemLine& b) {
  return a.x1() == b.x1() && a.y1() == b.y1() && a.x2() == b.x2() && a.y2() == b.y2();
}

bool SameFont(const ItemFont& a, const ItemFont& b) {
  return a.family == b.family && a.points == b.points && a.bold == b.bold;
}

}  // namespace

bool PackStore::Fits(uint32_t n, const PageItem& item) const {
  const PageItem& s = shapes_[n];
  if (s.kind != item.kind || s.align != item.align || s.wrap != item.wrap ||
      s.shrink_to_fit != item.shrink_to_fit || !(s.name == item.name) ||
      s.rect.width() != item.rect.width() || s.rect.height() != item.rect.height() ||
      !SameFont(s.font, item.font) || !(s.color == item.color) || !(s.fill == item.fill) ||
      s.pen_width != item.pen_width || s.draw != item.draw) {
    return false;
  }
  // A line item's line is kept with the item when moving the shape's does not give it.
  return s.kind == PageItem::Kind::kLine || SameLine(s.line, item.line);
}

uint32_t PackStore::Find(const PageItem& item) {
  // Bands repeat: the shape that followed the last one the time before is the likely one.
  uint32_t n = last_ < next_.size() ? next_[last_] : UINT32_MAX;
  if (n == UINT32_MAX || !Fits(n, item)) {
    n = UINT32_MAX;
    for (uint32_t i : by_name_[item.name.c_str()]) {
      if (Fits(i, item)) {
        n = i;
        break;
      }
    }
    if (n == UINT32_MAX) {
      n = static_cast<uint32_t>(shapes_.size());
      PageItem& s = shapes_.emplace_back(item);
      s.text.clear();
      s.record = -1;
      next_.push_back(UINT32_MAX);
      by_name_[item.name.c_str()].push_back(n);
    }
  }
  if (last_ < next_.size()) next_[last_] = n;
  last_ = n;
  return n;
}

// Each item: a byte of flags, its shape's number, then what the flags say is given.
namespace {
constexpr unsigned kGivenX = 1;        // x follows; else the shape's x moved as the last item's
constexpr unsigned kGivenY = 2;        // y follows; likewise
constexpr unsigned kRecordNext = 4;    // record: the last one plus one
constexpr unsigned kGivenRecord = 8;   // record follows (zig-zag difference); else the last one
constexpr unsigned kText = 16;         // text follows (length, then characters)
constexpr unsigned kLatin1 = 32;       // its characters a byte each
constexpr unsigned kGivenLine = 64;    // a line's ends follow; else the shape's line moved
}  // namespace

namespace {

constexpr size_t kBlock = size_t{2} << 20;

// A block whose pages have all been touched: the first touch of fresh memory (the system
// clearing it, a fault a page on this kind of machine) is paid on the helper's processor.
char* TouchedBlock() {
  auto* p = static_cast<char*>(HugeAllocate(kBlock));
  for (size_t i = 0; i < kBlock; i += 4096) p[i] = 0;
  return p;
}

}  // namespace

PackStore::~PackStore() {
  if (ready_.valid()) HugeDeallocate(ready_.get(), kBlock);
  for (const auto& [p, n] : blocks_) HugeDeallocate(p, n);
}

char* PackStore::Room(size_t bytes) {
  if (blocks_.empty() || blocks_.back().second - used_ < bytes) {
    const size_t n = std::max(kBlock, bytes);
    char* p = nullptr;
    if (n == kBlock && ready_.valid()) {
      p = ready_.get();
    } else {
      p = static_cast<char*>(HugeAllocate(n));
    }
    blocks_.emplace_back(p, n);
    used_ = 0;
  }
  // A document that has filled half a block is a long one: the next block is made ready
  // while this one fills.
  if (!ready_.valid() && used_ + bytes > kBlock / 2) {
    ready_ = std::async(std::launch::async, TouchedBlock);
  }
  char* at = blocks_.back().first + used_;
  used_ += bytes;
  return at;
}

const char* PackStore::Keep(std::string_view bytes) {
  char* at = Room(bytes.size());
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  return at;
}

void* PackStore::Allocate(size_t bytes) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  used_ = (used_ + kAlign - 1) / kAlign * kAlign;
  if (!blocks_.empty() && used_ > blocks_.back().second) used_ = blocks_.back().second;
  return Room(bytes);
}

void PackedItems::Add(const std::vector<PageItem>& items,
                      const std::shared_ptr<PackStore>& store) {
  if (items.empty()) return;
  // Written into a buffer kept between pages, then kept in the store at its size.
  thread_local std::string out;
  out.clear();
  for (const PageItem& item : items) Append(item, store, &out);
  Close(&out);
}

void PackedItems::Append(const PageItem& item, const std::shared_ptr<PackStore>& store,
                         std::string* pending) {
  if (!store_) store_ = store;
  // Items added after some were kept: the kept bytes go first.
  if (appended_ == 0) pending->assign(bytes_);
  std::string& out = *pending;
  const uint32_t n = store_->Find(item);
  const PageItem& shape = store_->at(n);
  unsigned flags = 0;
  const double x = item.rect.left(), y = item.rect.top();
  // Items of one band move from their shapes by the same distance.
  if (shape.rect.left() + dx_ != x) flags |= kGivenX;
  if (shape.rect.top() + dy_ != y) flags |= kGivenY;
  const bool given_line =
      item.kind == PageItem::Kind::kLine && !SameLine(MovedLine(shape, x, y), item.line);
  if (given_line) flags |= kGivenLine;
  if (item.record == last_record_ + 1) {
    flags |= kRecordNext;
  } else if (item.record != last_record_) {
    flags |= kGivenRecord;
  }
  bool latin1 = true;
  if (!item.text.isEmpty()) {
    flags |= kText;
    for (QChar c : item.text) {
      if (c.unicode() > 0xFF) {
        latin1 = false;
        break;
      }
    }
    if (latin1) flags |= kLatin1;
  }
  out.push_back(static_cast<char>(flags));
  PutVarint(&out, n);
  if (flags & kGivenX) {
    PutDouble(&out, x);
    dx_ = x - shape.rect.left();
  }
  if (flags & kGivenY) {
    PutDouble(&out, y);
    dy_ = y - shape.rect.top();
  }
  if (flags & kGivenLine) {
    for (double v : {item.line.x1(), item.line.y1(), item.line.x2(), item.line.y2()}) {
      const auto f = static_cast<float>(v);
      char b[sizeof f];
      std::memcpy(b, &f, sizeof f);
      out.append(b, sizeof f);
    }
  }
  if (flags & kGivenRecord) {
    const int64_t d = int64_t{item.record} - last_record_;
    PutVarint(&out, d >= 0 ? uint64_t(d) << 1 : (uint64_t(-(d + 1)) << 1) | 1);
  }
  last_record_ = item.record;
  if (flags & kText) {
    const qsizetype len = item.text.size();
    PutVarint(&out, uint64_t(len));
    if (latin1) {
      const size_t at = out.size();
      out.resize(at + size_t(len));
      char* o = out.data() + at;
      for (QChar c : item.text) *o++ = static_cast<char>(c.unicode());
    } else {
      out.append(reinterpret_cast<const char*>(item.text.constData()), size_t(len) * 2);
    }
  }
  ++appended_;
}

void PackedItems::Close(std::string* pending) {
  if (appended_ > 0) {
    bytes_ = std::string_view(store_->Keep(*pending), pending->size());
    count_ += appended_;
    appended_ = 0;
  }
  pending->clear();
}

void PackedItems::ForEach(const std::function<void(const PageItem&)>& fn) const {
  const char* p = bytes_.data();
  int64_t record = -1;
  double dx = 0, dy = 0;
  for (size_t i = 0; i < count_; ++i) {
    const auto flags = static_cast<unsigned char>(*p++);
    const PageItem& shape = store_->at(static_cast<uint32_t>(GetVarint(p)));
    PageItem item = shape;
    double x = shape.rect.left() + dx, y = shape.rect.top() + dy;
    if (flags & kGivenX) {
      x = GetDouble(p);
      dx = x - shape.rect.left();
    }
    if (flags & kGivenY) {
      y = GetDouble(p);
      dy = y - shape.rect.top();
    }
    item.rect = QRectF(x, y, shape.rect.width(), shape.rect.height());
    if (flags & kGivenLine) {
      float f[4];
      std::memcpy(f, p, sizeof f);
      p += sizeof f;
      item.line = QLineF(f[0], f[1], f[2], f[3]);
    } else if (item.kind == PageItem::Kind::kLine) {
      item.line = MovedLine(shape, x, y);
    }
    if (flags & kRecordNext) {
      ++record;
    } else if (flags & kGivenRecord) {
      const uint64_t z = GetVarint(p);
      record += (z & 1) ? -int64_t(z >> 1) - 1 : int64_t(z >> 1);
    }
    item.record = static_cast<int>(record);
    if (flags & kText) {
      const auto len = static_cast<qsizetype>(GetVarint(p));
      if (flags & kLatin1) {
        item.text = QString::fromLatin1(p, len);
        p += len;
      } else {
        item.text = QString(reinterpret_cast<const QChar*>(p), len);
        p += len * 2;
      }
    }
    fn(item);
  }
}

void Page::Pack(const std::shared_ptr<PackStore>& store) {
  packed.Add(items, store);
  items.clear();
  unpacked_.reset();
}

void Page::ForEachItem(const std::function<void(const PageItem&)>& fn) const {
  packed.ForEach(fn);
  for (const PageItem& item : items) fn(item);
}

const std::vector<PageItem>& Page::Items() const {
  if (packed.empty()) return items;
  if (!unpacked_ || unpacked_->size() != ItemCount()) {
    auto all = std::make_shared<std::vector<PageItem>>();
    all->reserve(ItemCount());
    ForEachItem([&](const PageItem& item) { all->push_back(item); });
    unpacked_ = std::move(all);
  }
  return *unpacked_;
}

std::vector<const PageItem*> Page::ItemsNamed(std::string_view name) const {
  std::vector<const PageItem*> out;
  for (const PageItem& item : Items()) {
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
