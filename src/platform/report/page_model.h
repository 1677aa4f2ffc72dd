// The page model: what a report run produced, as pages of drawn items placed in
// millimetres from the top-left corner of the paper.
//
// A report is generated once into a Document; the preview, the printer and PDF output all
// paint that same Document, so what the librarian saw is what is printed, and tests read
// the pages (positions, texts, which records landed where) instead of pixels.
//
// Plain values: copy freely; no thread restrictions.
#pragma once

#include <QColor>
#include <QRgb>
#include <QLineF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

class QPainter;

namespace kv::report {

// The Japanese Gothic face every text uses unless a layout names another.
inline constexpr char kGothic[] = "IPAGothic";
inline constexpr char kMincho[] = "IPAMincho";

enum class Align : uint8_t { kLeft, kCenter, kRight };

// How an element's text is set. Layouts write `{.points = 12}`; the face is kGothic unless
// a layout names another (a literal: the page items keep the pointer).
struct Font {
  const char* family = kGothic;
  double points = 10;
  bool bold = false;
};

// Sides of a frame; combine with |.
enum FrameSide : int {
  kFrameNone = 0,
  kFrameTop = 1,
  kFrameBottom = 2,
  kFrameLeft = 4,
  kFrameRight = 8,
  kFrameAll = 15,
};

// Where a band landed on a page.
enum class BandType { kPageHeader, kColumnHeader, kGroupHeader, kDetail, kPageFooter };

// --- The compact parts of a page item ---
//
// A register of every book is some three million items, kept whole while its preview is
// up: an item holds its name, font, colours and line in a few bytes each rather than as
// strings and Qt values of their own.

class PackStore;

// The name of the element an item came from: one shared copy per distinct name in the
// program (names come from layouts, a small set), compared and read as a std::string.
class ItemName {
 public:
  ItemName();
  ItemName(std::string_view name);  // NOLINT: names are written as plain strings
  ItemName(const std::string& name) : ItemName(std::string_view(name)) {}  // NOLINT
  ItemName(const char* name) : ItemName(std::string_view(name)) {}          // NOLINT

  const std::string& str() const { return *name_; }
  const char* c_str() const { return name_->c_str(); }
  operator const std::string&() const { return *name_; }  // NOLINT
  bool empty() const { return name_->empty(); }
  // Interned: the same text is the same pointer.
  friend bool operator==(const ItemName& a, const ItemName& b) { return a.name_ == b.name_; }
  friend bool operator==(const ItemName& a, std::string_view b) { return *a.name_ == b; }

 private:
  const std::string* name_;
};

struct PlacedBand {
  BandType type = BandType::kDetail;
  ItemName name;
  QRectF rect;      // mm on the page
  int column = 0;   // 0-based column of a columnar band; 0 otherwise
  int record = -1;  // 0-based number of the record in the run (detail, group header)
};

// A colour in four bytes and a flag: an invalid colour means none (no outline, no fill).
class ItemColor {
 public:
  ItemColor() = default;
  ItemColor(const QColor& c)  // NOLINT: assigned from QColor and Qt::GlobalColor
      : rgba_(c.isValid() ? c.rgba() : 0), valid_(c.isValid()) {}
  ItemColor(Qt::GlobalColor c) : ItemColor(QColor(c)) {}  // NOLINT
  // Opaque black, the default of every item, made without a QColor: a register builds
  // millions of items.
  static constexpr ItemColor Black() { return ItemColor(0xFF000000u, true); }

  bool isValid() const { return valid_; }
  QColor color() const { return valid_ ? QColor::fromRgba(rgba_) : QColor(); }
  operator QColor() const { return color(); }  // NOLINT
  friend bool operator==(const ItemColor& a, const ItemColor& b) {
    return a.valid_ == b.valid_ && a.rgba_ == b.rgba_;
  }
  friend bool operator==(const ItemColor& a, const QColor& b) { return a.color() == b; }

 private:
  constexpr ItemColor(QRgb rgba, bool valid) : rgba_(rgba), valid_(valid) {}

  QRgb rgba_ = 0;
  bool valid_ = false;
};

// A line's ends in single precision (a hundredth of a millimetre is far within it).
class ItemLine {
 public:
  ItemLine() = default;
  ItemLine(const QLineF& l)  // NOLINT: assigned from QLineF
      : x1_(static_cast<float>(l.x1())),
        y1_(static_cast<float>(l.y1())),
        x2_(static_cast<float>(l.x2())),
        y2_(static_cast<float>(l.y2())) {}
  double x1() const { return x1_; }
  double y1() const { return y1_; }
  double x2() const { return x2_; }
  double y2() const { return y2_; }
  QPointF p1() const { return {x1_, y1_}; }
  QPointF p2() const { return {x2_, y2_}; }
  operator QLineF() const { return {p1(), p2()}; }  // NOLINT

 private:
  float x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
};

// The font of a text item.
struct ItemFont {
  ItemFont() = default;
  ItemFont(const Font& f)  // NOLINT: assigned from a layout's Font
      : family(f.family), points(static_cast<float>(f.points)), bold(f.bold) {}
  const char* family = kGothic;
  float points = 10;
  bool bold = false;
};

struct PageItem {
  enum class Kind : uint8_t {
    kText,     // text in rect, clipped to it
    kLine,     // line from line.p1() to line.p2()
    kRect,     // rectangle outline and/or fill
    kEllipse,  // ellipse in rect, outline and/or fill
    kBarcode,  // NW7 bars for `text` (start and stop letters included) filling rect
    kDrawing,  // drawn by `draw` into rect (a chart); `text` names it for readers
  };
  // Paints a kDrawing item into the given device rectangle.
  using DrawFn = std::function<void(QPainter& painter, const QRectF& device_rect)>;
  Kind kind = Kind::kText;
  Align align = Align::kLeft;
  bool wrap = false;
  bool shrink_to_fit = false;  // see Element::shrink_to_fit
  int record = -1;             // 0-based record of the band it belongs to, -1 for none
  ItemName name;               // the element it came from ("" for frame rules)
  QRectF rect;                 // mm on the page
  ItemLine line;               // kLine only, mm on the page
  QString text;
  ItemFont font;
  ItemColor color = ItemColor::Black();  // text colour, outline colour (invalid: no outline)
  ItemColor fill;               // background / fill (invalid: none)
  float pen_width = 0.2f;       // mm
  std::shared_ptr<const DrawFn> draw;  // kDrawing only
};

// What the packed pages of a document share: the item shapes, what the items of one element
// have in common from band to band (kind, name, size, font, colours, the line within the
// rect), kept once; and the pages' bytes. Pages refer to shapes by number; numbers and bytes
// stay valid while more are added, for as long as the store.
class PackStore {
 public:
  PackStore() = default;
  PackStore(const PackStore&) = delete;
  PackStore& operator=(const PackStore&) = delete;
  ~PackStore();

  // The number of the shape of `item`, added when new.
  uint32_t Find(const PageItem& item);
  const PageItem& at(uint32_t n) const { return shapes_[n]; }
  size_t size() const { return shapes_.size(); }
  // A lasting copy of `bytes`.
  const char* Keep(std::string_view bytes);
  // Lasting room for `bytes` bytes aligned for any object, never given back before the store
  // goes.
  void* Allocate(size_t bytes);

 private:
  bool Fits(uint32_t n, const PageItem& item) const;
  // `bytes` bytes at the end of the last block, or of a new one.
  char* Room(size_t bytes);
  std::vector<PageItem> shapes_;  // text empty, rect of the first such item
  std::vector<uint32_t> next_;    // the shape that followed each one last time
  uint32_t last_ = UINT32_MAX;
  std::unordered_map<const char*, std::vector<uint32_t>> by_name_;  // names are interned
  // Pages' bytes one after another in big blocks, which take fresh memory a few page faults
  // a block rather than one per 4 KB (see HugeAllocate).
  std::vector<std::pair<char*, size_t>> blocks_;
  size_t used_ = 0;  // of the last block
  std::future<char*> ready_;  // the block after the last one, being made ready
};

// The items of a finished page in a few bytes each: a shape number, the position when it is
// not where the item before would put it, the record and the text. A register of every book
// is some three million items, kept whole while its preview is up; packed they take a
// twentieth of the memory.
class PackedItems {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  // Adds `items` after those there are, against `store` (the one every page of a document
  // shares).
  void Add(const std::vector<PageItem>& items, const std::shared_ptr<PackStore>& store);
  // Adds one item after those there are, as a report makes it: its bytes wait in *pending (a
  // buffer the caller keeps from page to page, empty before the first item) until Close
  // keeps them; until then the item is not among those there are.
  void Append(const PageItem& item, const std::shared_ptr<PackStore>& store,
              std::string* pending);
  // Keeps the items appended since the last Close (and empties *pending).
  void Close(std::string* pending);
  // Calls fn with each item in order, made again one at a time.
  void ForEach(const std::function<void(const PageItem&)>& fn) const;

 private:
  std::shared_ptr<PackStore> store_;
  std::string_view bytes_;  // in the store
  size_t count_ = 0;
  size_t appended_ = 0;  // items in the caller's pending buffer
  // Where the last item added stood: its record, and how far from its shape.
  int64_t last_record_ = -1;
  double dx_ = 0, dy_ = 0;
};

// Memory of a page's lists: from the document's store when it has one (a report's pages, a
// few thousand of them, then take no fresh memory of their own), the heap otherwise.
template <class T>
struct PageAllocator {
  using value_type = T;
  // A page's list keeps the memory it was made in, whatever it is assigned or swapped with.
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  PageAllocator() = default;
  explicit PageAllocator(std::shared_ptr<PackStore> s) : store(std::move(s)) {}
  template <class U>
  PageAllocator(const PageAllocator<U>& other) : store(other.store) {}  // NOLINT
  T* allocate(size_t n);
  void deallocate(T* p, size_t n) {
    if (!store) std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const PageAllocator<U>& other) const { return store == other.store; }
  std::shared_ptr<PackStore> store;
};

template <class T>
T* PageAllocator<T>::allocate(size_t n) {
  if (!store) return std::allocator<T>().allocate(n);
  static_assert(alignof(T) <= alignof(std::max_align_t));
  return static_cast<T*>(store->Allocate(n * sizeof(T)));
}

struct Page {
  QSizeF size;  // mm: 210 x 297 portrait, 297 x 210 landscape
  std::vector<PlacedBand, PageAllocator<PlacedBand>> bands;
  // The items of a page being made or made by hand. A report packs a page once it is
  // whole: its items are then in `packed`, drawn before these.
  std::vector<PageItem> items;
  PackedItems packed;

  // Moves `items` into `packed`.
  void Pack(const std::shared_ptr<PackStore>& store);
  // Calls fn with every item in drawing order.
  void ForEachItem(const std::function<void(const PageItem&)>& fn) const;
  size_t ItemCount() const { return packed.size() + items.size(); }
  // Every item in drawing order. For a packed page they are made on the first call and kept
  // with the page (for inspection: the preview and the printer draw with ForEachItem).
  const std::vector<PageItem>& Items() const;

  // The items made by element `name`, in order (see Items).
  std::vector<const PageItem*> ItemsNamed(std::string_view name) const;
  // The bands of that type, in order.
  std::vector<const PlacedBand*> BandsOfType(BandType type) const;
  // The records that have a detail band on this page, in order.
  std::vector<int> Records() const;

 private:
  mutable std::shared_ptr<const std::vector<PageItem>> unpacked_;
};

struct Document {
  QString title;
  bool landscape = false;
  std::vector<Page> pages;
  // Records the run went through (detail bands printed).
  int record_count = 0;

  bool empty() const { return pages.empty(); }
};

}  // namespace kv::report
