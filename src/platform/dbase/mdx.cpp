#include "platform/dbase/mdx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/dbase/bcd.h"
#include "platform/dbase/file.h"
#include "platform/dbase/format.h"
#include "platform/dbase/mdx_expr.h"
#include "platform/text/cp932.h"

namespace kv::dbase {
namespace {

// ---- layout (dbase.md §1.3); the values are part of the file format: do not change ----
namespace mdx {
constexpr int kPage = 512;            // all page numbers in the file count 512-byte pages
constexpr uint32_t kHeaderPages = 4;  // file header and tag table
constexpr int kHeaderBytes = 2048;

// File header.
constexpr int kVersion = 0;
constexpr int kCreated = 1;    // YY MM DD, YY since 1900
constexpr int kTableName = 4;  // 16 bytes
constexpr int kTableNameSize = 16;
constexpr int kBlockPages = 20;  // uint16
constexpr int kBlockBytes = 22;  // uint16
constexpr int kProduction = 24;
constexpr int kTagSlots = 25;
constexpr int kTagEntryLen = 26;
constexpr int kTagsUsed = 28;         // uint16
constexpr int kPageCount = 32;        // uint32: pages in the file, the next allocation point
constexpr int kFreeHead = 36;         // uint32: first page of the free-block list, 0 = none
constexpr int kUpdated = 44;          // YY MM DD
constexpr int kStamp = 48;            // MdxStamp: "KVIX", count, generation, date copy
constexpr char kStampMagic[4] = {'K', 'V', 'I', 'X'};
constexpr int kStampCount = 52;       // uint32
constexpr int kStampGeneration = 56;  // uint32
constexpr int kStampDate = 60;        // YY MM DD: kUpdated as this engine last wrote it
constexpr int kAllocFieldsSize = 32;  // bytes 32..63 are rewritten together
constexpr int kByte529 = 529;         // 0x01 in every real file and in xbase64's; meaning unknown

constexpr uint8_t kVersionValue = 2;
constexpr int kTagSlotCount = 48;
constexpr int kMaxTags = 47;

// Tag table entry (32 bytes from offset 544).
constexpr int kTagTable = 544;
constexpr int kTagEntrySize = 32;
constexpr int kEntHeaderPage = 0;  // uint32
constexpr int kEntName = 4;        // 11 bytes, NUL padded
constexpr int kEntNameSize = 11;
constexpr int kEntKeyFormat = 15;  // 0x10
constexpr int kEntLeft = 16;       // binary search tree of the tags by name, 1-based
constexpr int kEntRight = 17;
constexpr int kEntParent = 18;
constexpr int kEnt19 = 19;  // 0x02 in every real file
constexpr int kEntKeyType = 20;

// Tag header (one block).
constexpr int kRoot = 0;       // uint32 page
constexpr int kKeyFormat = 8;  // 0x10 | 0x08 descending | 0x40 unique
constexpr int kKeyType = 9;
constexpr int kKeyLength = 12;   // uint16
constexpr int kMaxKeys = 14;     // uint16
constexpr int kDateFlag = 16;    // uint16, 1 for D keys (xbase64)
constexpr int kItemLength = 18;  // uint16
constexpr int kSerial = 20;      // bumped on every change, so other engines drop their caches
constexpr int kUniqueByte = 23;  // 0x40 for a unique tag
constexpr int kExpression = 24;
constexpr int kExpressionMax = 220;
constexpr int kHasFilter = 245;
constexpr int kHasKeys = 246;
constexpr int kForExpression = 762;
constexpr int kTagHeadSize = 24;  // the part rewritten on changes

constexpr uint8_t kFormatBase = 0x10;
constexpr uint8_t kFormatDescending = 0x08;
constexpr uint8_t kFormatUnique = 0x40;

// Node.
constexpr int kNodeCount = 0;  // int32
constexpr int kNodeLink = 4;   // uint32: next free block when on the free list
constexpr int kNodeEntries = 8;
}  // namespace mdx

constexpr int kMaxDepth = 32;
constexpr size_t kMaxProblems = 50;

uint16_t Get16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
uint32_t Get32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24);
}
void Put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
void Put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutToday(char* p) {
  Date d = Date::Today();
  p[0] = static_cast<char>(d.year - 1900);
  p[1] = static_cast<char>(d.month);
  p[2] = static_cast<char>(d.day);
}

std::string FileName(const std::filesystem::path& p) { return p.filename().string(); }

std::string ErrnoText(int e) { return std::strerror(e); }

std::string CString(const char* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != '\0') ++n;
  return std::string(p, n);
}

std::string Utf8(std::string_view cp932) {
  std::string out;
  if (!text::DecodeCp932(cp932, &out)) {
    // Names and expressions of files from elsewhere: show what can be shown.
    out.clear();
    for (char c : cp932) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
  }
  return out;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

double DateKeyValue(std::string_view k) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8 && i < k.size(); ++i) {
    bits |= static_cast<uint64_t>(static_cast<uint8_t>(k[i])) << (8 * i);
  }
  return std::bit_cast<double>(bits);
}

// A node taken apart, for the changes that rewrite it.
struct Node {
  bool leaf = true;
  uint32_t link = 0;
  std::vector<std::string> keys;
  std::vector<uint32_t> ptrs;  // leaf: one record number per key; interior: keys + 1 pages
};

// A node's block as read from the file, checked once, searched in place: a search looks at a
// handful of keys of each node it passes, so taking every key out would be most of its work.
struct NodeBlock {
  std::unique_ptr<char[]> bytes;  // block_size bytes
  uint32_t count = 0;             // keys, checked against the tag's maximum
  bool leaf = true;
};

// A view of a NodeBlock with the key layout of its tag; valid while the block stays cached.
class NodeView {
 public:
  NodeView() = default;
  NodeView(const NodeBlock& b, int item_length, int key_length)
      : b_(b.bytes.get()),
        n_(b.count),
        item_(static_cast<size_t>(item_length)),
        klen_(static_cast<size_t>(key_length)),
        leaf_(b.leaf) {}

  bool leaf() const { return leaf_; }
  size_t keys() const { return n_; }
  // Pointers: a leaf has one record number per key; an interior node one child page more.
  size_t ptrs() const { return leaf_ ? n_ : n_ + 1; }
  std::string_view key(size_t i) const {
    return std::string_view(b_ + mdx::kNodeEntries + i * item_ + 4, klen_);
  }
  uint32_t ptr(size_t i) const { return Get32(b_ + mdx::kNodeEntries + i * item_); }
  uint32_t link() const { return Get32(b_ + mdx::kNodeLink); }
  const char* bytes() const { return b_; }

  // Position of the first key not below `key` under `cmp` (a three-way comparison).
  template <typename Cmp>
  size_t LowerBound(std::string_view key, const Cmp& cmp) const {
    size_t lo = 0, hi = n_;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (cmp(this->key(mid), key) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  Node Decode() const {
    Node n;
    n.leaf = leaf_;
    n.link = link();
    n.keys.reserve(n_);
    n.ptrs.reserve(ptrs());
    for (size_t i = 0; i < n_; ++i) n.keys.emplace_back(key(i));
    for (size_t i = 0; i < ptrs(); ++i) n.ptrs.push_back(ptr(i));
    return n;
  }

 private:
  const char* b_ = nullptr;
  size_t n_ = 0;
  size_t item_ = 0;
  size_t klen_ = 0;
  bool leaf_ = true;
};

struct Step {
  uint32_t page = 0;
  size_t idx = 0;  // leaf: entry position; interior: child taken
};

struct Tag {
  MdxTagDef def;
  uint32_t header_page = 0;
  int item_length = 0;
  int max_keys = 0;
  TagFilter filter = TagFilter::kAll;
  // Valid while the lock is held:
  bool head_loaded = false;
  char head[mdx::kTagHeadSize] = {};
  // The tag's interior nodes, kept from one call to the next while the tag's head (root,
  // serial) and the file's allocation fields read under the lock are as they were when the
  // nodes were read (`seen_*`). An interior node only changes when a node below it splits or
  // is dropped, which takes or frees blocks (the allocation fields move) and bumps the serial,
  // so either telling differs; a leaf changes on every entry, with only the one-byte serial to
  // tell, so leaves are kept only while the lock is held (Rep::held).
  std::unordered_map<uint32_t, NodeBlock> interior;
  // The blocks this tag's walks asked for lately, one per slot by page: every walk passes
  // the root and the nodes below it, and a look-up in the maps above misses the processor's
  // cache once thousands of leaves are kept. Good while Rep::node_gen is `gen` (bumped
  // whenever a kept block may go).
  struct Recent {
    uint32_t page = 0;
    uint64_t gen = 0;
    const NodeBlock* block = nullptr;
  };
  static constexpr size_t kRecent = 32;
  std::array<Recent, kRecent> recent{};
  bool seen_valid = false;
  char seen_head[mdx::kTagHeadSize] = {};
  char seen_alloc[8] = {};  // header bytes 32..39: page count and free-list head

  uint32_t root() const { return Get32(head + mdx::kRoot); }

  int Compare(std::string_view a, std::string_view b) const {
    int c = 0;
    switch (def.key_type) {
      case 'N':
        c = bcd::Compare(a, b);
        break;
      case 'D': {
        double x = DateKeyValue(a), y = DateKeyValue(b);
        c = x < y ? -1 : (x > y ? 1 : 0);
        break;
      }
      default: {
        size_t n = std::min(a.size(), b.size());
        c = std::memcmp(a.data(), b.data(), n);
        if (c == 0) c = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        break;
      }
    }
    return def.descending ? -c : c;
  }

  std::string KeyText(std::string_view key) const {
    switch (def.key_type) {
      case 'N':
        return bcd::ToText(key);
      case 'D': {
        Date d;
        return KeyExpression::DateFromKey(key, &d) ? d.Slash() : "(空)";
      }
      default: {
        std::string_view k = key;
        while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
        return "「" + Utf8(k) + "」";
      }
    }
  }
};

int ItemLength(int key_length) { return (key_length + 4 + 3) / 4 * 4; }

Status ValidateDef(const MdxTagDef& d, int block_size, std::string* name_cp932,
                   std::string* expr_cp932, std::string* filter_cp932) {
  std::string what = "索引タグ「" + d.name + "」";
  if (d.name.empty() || !text::EncodeCp932(d.name, name_cp932) || name_cp932->size() > 10) {
    return Status::InvalidArgument(what + "の名前は Shift_JIS で 1〜10 バイトにしてください");
  }
  if (!text::EncodeCp932(d.expression, expr_cp932) || expr_cp932->empty() ||
      expr_cp932->size() >= static_cast<size_t>(mdx::kExpressionMax)) {
    return Status::InvalidArgument(what + "の索引式が長すぎるか空です");
  }
  if (!text::EncodeCp932(d.filter, filter_cp932) ||
      filter_cp932->size() >= static_cast<size_t>(mdx::kExpressionMax)) {
    return Status::InvalidArgument(what + "の条件式が長すぎます");
  }
  bool length_ok = (d.key_type == 'C' && d.key_length >= 1 && d.key_length <= 100) ||
                   (d.key_type == 'N' && d.key_length == bcd::kSize) ||
                   (d.key_type == 'D' && d.key_length == 8);
  if (!length_ok) {
    return Status::InvalidArgument(what + "のキーの型または長さが索引にできません");
  }
  if ((block_size - 12) / ItemLength(d.key_length) < 3) {
    return Status::InvalidArgument(what + "のキーがブロックに対して長すぎます");
  }
  return Status::OK();
}

Status ReadFull(int fd, uint64_t off, char* buf, size_t n, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("索引ファイル「" + FileName(path) +
                             "」を読めません: " + ErrnoText(errno));
    }
    if (r == 0) {
      return Status::Corruption("索引ファイル「" + FileName(path) +
                                "」が途中で終わっています。索引の再作成が必要です");
    }
    done += static_cast<size_t>(r);
  }
  return Status::OK();
}

Status WriteFull(int fd, uint64_t off, const char* buf, size_t n,
                 const std::filesystem::path& path) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, buf + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Status::IOError("索引ファイル「" + FileName(path) +
                             "」に書き込めません: " + ErrnoText(errno));
    }
    done += static_cast<size_t>(r);
  }
  return Status::OK();
}

// Builds the nodes of one tag from entries already in order, filling each node, and places
// them at consecutive blocks from *next_page. Returns the root page.
uint32_t BuildTree(const Tag& t, const std::vector<MdxEntry>& entries, int block_pages,
                   uint32_t* next_page, std::vector<std::pair<uint32_t, Node>>* nodes) {
  struct Piece {
    uint32_t page;
    std::string max_key;
  };
  std::vector<Piece> level;
  auto place = [&](Node n) {
    uint32_t page = *next_page;
    *next_page += static_cast<uint32_t>(block_pages);
    nodes->emplace_back(page, std::move(n));
    return page;
  };
  size_t per = static_cast<size_t>(t.max_keys);
  if (entries.empty()) return place(Node{});
  for (size_t i = 0; i < entries.size(); i += per) {
    Node n;
    for (size_t j = i; j < std::min(entries.size(), i + per); ++j) {
      n.keys.push_back(entries[j].key);
      n.ptrs.push_back(entries[j].recno);
    }
    std::string max_key = n.keys.back();
    level.push_back({place(std::move(n)), std::move(max_key)});
  }
  while (level.size() > 1) {
    std::vector<Piece> up;
    // Groups of up to per + 1 children; a last group of one child (a node without keys)
    // takes one from the group before it.
    std::vector<size_t> starts;
    for (size_t i = 0; i < level.size(); i += per + 1) starts.push_back(i);
    if (starts.size() > 1 && level.size() - starts.back() == 1) --starts.back();
    for (size_t g = 0; g < starts.size(); ++g) {
      Node n;
      n.leaf = false;
      size_t i = starts[g];
      size_t end = g + 1 < starts.size() ? starts[g + 1] : level.size();
      for (size_t j = i; j < end; ++j) {
        n.ptrs.push_back(level[j].page);
        if (j + 1 < end) n.keys.push_back(level[j].max_key);
      }
      std::string max_key = level[end - 1].max_key;
      up.push_back({place(std::move(n)), std::move(max_key)});
    }
    level = std::move(up);
  }
  return level.front().page;
}

std::string SerializeNode(const Tag& t, const Node& n, int block_size) {
  std::string b(static_cast<size_t>(block_size), '\0');
  Put32(&b[mdx::kNodeCount], static_cast<uint32_t>(n.keys.size()));
  Put32(&b[mdx::kNodeLink], n.link);
  size_t off = mdx::kNodeEntries;
  for (size_t i = 0; i < n.keys.size(); ++i) {
    Put32(&b[off], n.ptrs[i]);
    std::memcpy(&b[off + 4], n.keys[i].data(),
                std::min(n.keys[i].size(), static_cast<size_t>(t.item_length - 4)));
    off += static_cast<size_t>(t.item_length);
  }
  if (!n.leaf) Put32(&b[off], n.ptrs.back());
  return b;
}

// Sorts entries in tag order, equal keys by record number; a unique tag keeps the first.
void SortEntries(const Tag& t, std::vector<MdxEntry>* e) {
  std::stable_sort(e->begin(), e->end(), [&](const MdxEntry& a, const MdxEntry& b) {
    int c = t.Compare(a.key, b.key);
    return c != 0 ? c < 0 : a.recno < b.recno;
  });
  if (t.def.unique) {
    auto last = std::unique(e->begin(), e->end(), [&](const MdxEntry& a, const MdxEntry& b) {
      return t.Compare(a.key, b.key) == 0;
    });
    e->erase(last, e->end());
  }
}

}  // namespace

struct MdxFile::Rep {
  std::filesystem::path path;
  int fd = -1;
  MdxOpenOptions options;
  int block_pages = 2;
  int block_size = 1024;
  std::string table_name;  // UTF-8
  std::vector<Tag> tags;

  // Lock state and what is valid while it is held.
  int lock_depth = 0;
  bool lock_write = false;
  bool lock_real = false;  // false when the file system refused locks for a read
  bool alloc_loaded = false;
  char alloc[mdx::kAllocFieldsSize] = {};  // header bytes 32..63
  // Leaves read while the lock is held (interior nodes are kept per tag: Tag::interior).
  std::unordered_map<uint32_t, NodeBlock> held;
  // Bumped whenever a block kept in `held` or a tag's `interior` may be erased (Tag::recent).
  uint64_t node_gen = 1;
  std::string span;  // buffer of LoadHead's one read of the allocation fields and a tag head
  std::unique_ptr<char[]> scratch;  // block_size bytes: a leaf being changed in place
  // A batch's writes held back until its journal is written (io::WriteBehind); reads go
  // through it while it is on.
  std::unique_ptr<io::WriteBehind> behind;

  bool holding() const { return behind && behind->on(); }
  Status ReadAt(uint64_t off, char* buf, size_t n) {
    if (!holding()) return ReadFull(fd, off, buf, n, path);
    size_t got = 0;
    KV_RETURN_IF_ERROR(behind->Read(off, buf, n, &got));
    if (got != n) {
      return Status::Corruption("索引ファイル「" + FileName(path) +
                                "」が途中で終わっています。索引の再作成が必要です");
    }
    return Status::OK();
  }
  Status WriteAt(uint64_t off, const char* buf, size_t n) {
    if (holding()) return behind->Write(off, std::string_view(buf, n));
    return WriteFull(fd, off, buf, n, path);
  }

  ~Rep() {
    if (fd >= 0) ::close(fd);
  }

  std::string Name() const { return "索引ファイル「" + FileName(path) + "」"; }
  Status Corrupt(const std::string& what) const {
    return Status::Corruption(Name() + "が壊れています（" + what + "）。索引の再作成が必要です");
  }

  // ---- locking ----

  Status LockByte(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(format::kLockIndex);
    fl.l_len = 1;
    for (int attempt = 0;; ++attempt) {
      if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return Status::OK();
      int e = errno;
      if (e == EINTR) continue;
      if (e != EAGAIN && e != EACCES) {
        return Status::IOError(Name() + "をロックできません: " + ErrnoText(e));
      }
      if (attempt >= options.lock_retries) {
        return Status::Locked(Name() +
                              "は他のプログラムが更新中です。しばらくしてからやり直してください");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(options.lock_wait_ms));
    }
  }

  Status Acquire(bool write) {
    if (write && options.read_only) {
      return Status::NotSupported(Name() + "は読み取り専用で開いているため変更できません");
    }
    if (lock_depth > 0) {
      if (write && !lock_write) {
        return Status::InvalidArgument(Name() + "の読み取り中には変更できません");
      }
      ++lock_depth;
      return Status::OK();
    }
    Status s = LockByte(write ? F_WRLCK : F_RDLCK);
    lock_real = s.ok();
    // A file system without locks still lets a search go ahead; a change never does.
    if (!s.ok() && (write || s.IsLocked())) return s;
    lock_depth = 1;
    lock_write = write;
    alloc_loaded = false;
    for (Tag& t : tags) t.head_loaded = false;
    held.clear();
    ++node_gen;
    return Status::OK();
  }

  // Every change to the file in place goes through here, so that the owner can keep what
  // it overwrites (the table's journal) before it is overwritten.
  MdxWriteObserver* observer = nullptr;
  // `known`: the bytes there now, when this object holds them (a node read or written under
  // this lock, a tag head), which spares the observer a read.
  Status Write(uint64_t off, const char* buf, size_t n, const char* known = nullptr) {
    if (observer && observer->Wants(off, n)) {
      if (!known && n == static_cast<size_t>(block_size) && off % mdx::kPage == 0) {
        const uint32_t page = static_cast<uint32_t>(off / mdx::kPage);
        if (auto it = held.find(page); it != held.end()) known = it->second.bytes.get();
        for (size_t i = 0; !known && i < tags.size(); ++i) {
          if (auto it = tags[i].interior.find(page); it != tags[i].interior.end()) {
            known = it->second.bytes.get();
          }
        }
      }
      if (known) {
        KV_RETURN_IF_ERROR(observer->Save(off, n, std::string_view(known, n)));
        return WriteAt(off, buf, n);
      }
      // The bytes as they are, short where the write would grow the file.
      std::string before(n, '\0');
      size_t done = 0;
      if (holding()) KV_RETURN_IF_ERROR(behind->Read(off, before.data(), n, &done));
      while (!holding() && done < n) {
        ssize_t r = ::pread(fd, before.data() + done, n - done, static_cast<off_t>(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          return Status::IOError("索引ファイル「" + FileName(path) +
                                 "」を読めません: " + ErrnoText(errno));
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
      }
      before.resize(done);
      KV_RETURN_IF_ERROR(observer->Save(off, n, before));
    }
    return WriteAt(off, buf, n);
  }

  // After a failed change: what this object remembers of the file may be ahead of it.
  void Forget() {
    alloc_loaded = false;
    for (Tag& t : tags) {
      t.head_loaded = false;
      t.interior.clear();
      t.seen_valid = false;
    }
    held.clear();
    ++node_gen;
  }

  void Release() {
    if (lock_depth == 0) return;
    if (--lock_depth > 0) return;
    held.clear();
    ++node_gen;
    if (lock_real) LockByte(F_UNLCK);
    lock_real = false;
  }

  // ---- header fields ----

  Status LoadAlloc() {
    if (alloc_loaded) return Status::OK();
    KV_RETURN_IF_ERROR(ReadAt(mdx::kPageCount, alloc, sizeof alloc));
    alloc_loaded = true;
    return Status::OK();
  }
  uint32_t page_count() const { return Get32(alloc + (mdx::kPageCount - mdx::kPageCount)); }
  uint32_t free_head() const { return Get32(alloc + (mdx::kFreeHead - mdx::kPageCount)); }
  void set_page_count(uint32_t v) { Put32(alloc + (mdx::kPageCount - mdx::kPageCount), v); }
  void set_free_head(uint32_t v) { Put32(alloc + (mdx::kFreeHead - mdx::kPageCount), v); }
  // `before`: the fields as the file holds them, when the caller has them.
  Status WriteAlloc(const char* before = nullptr) {
    PutToday(alloc + (mdx::kUpdated - mdx::kPageCount));
    KV_RETURN_IF_ERROR(Write(mdx::kPageCount, alloc, sizeof alloc, before));
    // Our own change, made under the lock: the nodes kept of the tags read in this hold are
    // what the file holds now.
    for (Tag& t : tags) {
      if (t.head_loaded && t.seen_valid) std::memcpy(t.seen_alloc, alloc, sizeof t.seen_alloc);
    }
    return Status::OK();
  }

  // Reads the tag's head under the lock, and with it decides whether the interior nodes kept
  // from earlier calls still hold (Tag::interior). The allocation fields come in the same
  // read when the tag head lies near the file header, as it does in the files written here.
  Status LoadHead(Tag& t) {
    if (t.head_loaded) return Status::OK();
    const uint64_t head_at = static_cast<uint64_t>(t.header_page) * mdx::kPage;
    constexpr uint64_t kSpanMax = 16 * 1024;
    if (!alloc_loaded && head_at + sizeof t.head - mdx::kPageCount <= kSpanMax) {
      span.resize(head_at + sizeof t.head - mdx::kPageCount);
      KV_RETURN_IF_ERROR(ReadAt(mdx::kPageCount, span.data(), span.size()));
      std::memcpy(alloc, span.data(), sizeof alloc);
      std::memcpy(t.head, span.data() + (head_at - mdx::kPageCount), sizeof t.head);
      alloc_loaded = true;
    } else {
      KV_RETURN_IF_ERROR(LoadAlloc());
      KV_RETURN_IF_ERROR(ReadAt(head_at, t.head, sizeof t.head));
    }
    t.head_loaded = true;
    // Without a real lock a change may be half done while we read: nothing is kept then.
    const bool same = lock_real && t.seen_valid &&
                      std::memcmp(t.seen_head, t.head, sizeof t.head) == 0 &&
                      std::memcmp(t.seen_alloc, alloc, sizeof t.seen_alloc) == 0;
    if (!same) {
      t.interior.clear();
      ++node_gen;
    }
    std::memcpy(t.seen_head, t.head, sizeof t.head);
    std::memcpy(t.seen_alloc, alloc, sizeof t.seen_alloc);
    t.seen_valid = lock_real;
    if (t.root() < mdx::kHeaderPages) {
      t.seen_valid = false;
      return Corrupt("タグ「" + t.def.name + "」の根の位置");
    }
    return Status::OK();
  }
  Status WriteHead(Tag& t) {
    t.head[mdx::kSerial] = static_cast<char>(static_cast<uint8_t>(t.head[mdx::kSerial]) + 1);
    // seen_head is the head as the file holds it (read or written under this lock).
    KV_RETURN_IF_ERROR(Write(static_cast<uint64_t>(t.header_page) * mdx::kPage, t.head,
                             sizeof t.head, t.head_loaded && t.seen_valid ? t.seen_head : nullptr));
    std::memcpy(t.seen_head, t.head, sizeof t.head);
    return Status::OK();
  }

  // ---- nodes ----

  // Keeps a checked block of tag `t`: interior nodes with the tag, leaves for this hold.
  NodeView Keep(Tag& t, uint32_t page, NodeBlock block) {
    auto& where = block.leaf ? held : t.interior;
    auto [pos, fresh] = where.insert_or_assign(page, std::move(block));
    (void)fresh;
    Remember(t, page, &pos->second);
    return NodeView(pos->second, t.item_length, t.def.key_length);
  }

  void Remember(Tag& t, uint32_t page, const NodeBlock* b) {
    t.recent[page % Tag::kRecent] = {page, node_gen, b};
  }

  // A block that changed hands (taken from or put on the free list, rewritten): no tag may
  // keep its old content.
  void Drop(uint32_t page) {
    held.erase(page);
    for (Tag& t : tags) t.interior.erase(page);
    ++node_gen;
  }

  // Checks a block read from the file as a node of tag `t`.
  Status Parse(const Tag& t, uint32_t page, NodeBlock* b) const {
    int32_t n = static_cast<int32_t>(Get32(b->bytes.get() + mdx::kNodeCount));
    if (n < 0 || n > t.max_keys) {
      return Corrupt("ページ " + std::to_string(page) + " のキーの数 " + std::to_string(n));
    }
    b->count = static_cast<uint32_t>(n);
    size_t off = mdx::kNodeEntries + b->count * static_cast<size_t>(t.item_length);
    uint32_t right = off + 4 <= static_cast<size_t>(block_size) ? Get32(b->bytes.get() + off) : 0;
    b->leaf = right == 0;
    return Status::OK();
  }

  Status LoadNode(Tag& t, uint32_t page, NodeView* out) {
    if (const Tag::Recent& r = t.recent[page % Tag::kRecent];
        r.block && r.page == page && r.gen == node_gen) {
      *out = NodeView(*r.block, t.item_length, t.def.key_length);
      return Status::OK();
    }
    if (auto it = t.interior.find(page); it != t.interior.end()) {
      Remember(t, page, &it->second);
      *out = NodeView(it->second, t.item_length, t.def.key_length);
      return Status::OK();
    }
    if (auto it = held.find(page); it != held.end()) {
      Remember(t, page, &it->second);
      *out = NodeView(it->second, t.item_length, t.def.key_length);
      return Status::OK();
    }
    if (page < mdx::kHeaderPages) return Corrupt("ノードの位置 " + std::to_string(page));
    NodeBlock b;
    b.bytes.reset(new char[static_cast<size_t>(block_size)]);
    KV_RETURN_IF_ERROR(ReadAt(static_cast<uint64_t>(page) * mdx::kPage, b.bytes.get(),
                              static_cast<size_t>(block_size)));
    KV_RETURN_IF_ERROR(Parse(t, page, &b));
    *out = Keep(t, page, std::move(b));
    return Status::OK();
  }

  Status PutNode(Tag& t, uint32_t page, const Node& n) {
    std::string s = SerializeNode(t, n, block_size);
    NodeBlock b;
    b.bytes.reset(new char[s.size()]);
    std::memcpy(b.bytes.get(), s.data(), s.size());
    return PutBlock(t, page, std::move(b));
  }

  // Writes a block of block_size bytes as node `page` of tag `t`, and keeps it.
  Status PutBlock(Tag& t, uint32_t page, NodeBlock b) {
    KV_RETURN_IF_ERROR(Write(static_cast<uint64_t>(page) * mdx::kPage, b.bytes.get(),
                             static_cast<size_t>(block_size)));
    Drop(page);
    KV_RETURN_IF_ERROR(Parse(t, page, &b));
    Keep(t, page, std::move(b));
    return Status::OK();
  }

  Status Allocate(uint32_t* page) {
    KV_RETURN_IF_ERROR(LoadAlloc());
    uint32_t head = free_head();
    if (head != 0) {
      if (head < mdx::kHeaderPages || head >= page_count()) return Corrupt("空きブロックの一覧");
      char link[8];
      KV_RETURN_IF_ERROR(
          ReadAt(static_cast<uint64_t>(head) * mdx::kPage, link, sizeof link));
      set_free_head(Get32(link + mdx::kNodeLink));
      Drop(head);
      *page = head;
      return Status::OK();
    }
    *page = page_count();
    set_page_count(page_count() + static_cast<uint32_t>(block_pages));
    return Status::OK();
  }

  // Puts blocks that nothing points to any more on the free list.
  Status FreePages(const std::vector<uint32_t>& pages) {
    if (pages.empty()) return Status::OK();
    KV_RETURN_IF_ERROR(LoadAlloc());
    for (uint32_t p : pages) {
      std::string b(static_cast<size_t>(block_size), '\0');
      Put32(&b[mdx::kNodeLink], free_head());
      KV_RETURN_IF_ERROR(
          Write(static_cast<uint64_t>(p) * mdx::kPage, b.data(), b.size()));
      set_free_head(p);
      Drop(p);
    }
    return WriteAlloc();
  }

  // ---- tree walks ----

  // Goes down to the leaf where `key` (nullptr: the smallest key) is or would be, choosing
  // in each node the first key not below it: interior keys are upper bounds of their
  // subtrees, and equal keys may run on into the following nodes.
  Status Descend(Tag& t, const std::string_view* key, std::vector<Step>* path) {
    KV_RETURN_IF_ERROR(LoadHead(t));
    path->clear();
    uint32_t page = t.root();
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      NodeView n;
      KV_RETURN_IF_ERROR(LoadNode(t, page, &n));
      size_t idx = key ? n.LowerBound(*key, [&](std::string_view a,
                                                std::string_view b) { return t.Compare(a, b); })
                       : 0;
      path->push_back({page, idx});
      if (n.leaf()) return Status::OK();
      page = n.ptr(idx);
    }
    return Corrupt("木が深すぎます");
  }

  // Moves from the end of the current leaf to the start of the next one. *more is false
  // (and *path unchanged) at the end of the tag.
  Status NextLeaf(Tag& t, std::vector<Step>* path, bool* more) {
    std::vector<Step> p = *path;
    p.pop_back();
    while (!p.empty()) {
      NodeView n;
      KV_RETURN_IF_ERROR(LoadNode(t, p.back().page, &n));
      if (p.back().idx + 1 < n.ptrs()) {
        ++p.back().idx;
        uint32_t page = n.ptr(p.back().idx);
        for (int depth = 0;; ++depth) {
          if (depth > kMaxDepth) return Corrupt("木が深すぎます");
          NodeView c;
          KV_RETURN_IF_ERROR(LoadNode(t, page, &c));
          p.push_back({page, 0});
          if (p.size() > static_cast<size_t>(kMaxDepth)) return Corrupt("木が深すぎます");
          if (c.leaf()) break;
          page = c.ptr(0);
        }
        *path = std::move(p);
        *more = true;
        return Status::OK();
      }
      p.pop_back();
    }
    *more = false;
    return Status::OK();
  }

  // The tightest upper bound the ancestors give the current leaf; nullopt on the right edge.
  Status UpperBound(Tag& t, const std::vector<Step>& path, std::optional<std::string>* out) {
    out->reset();
    for (size_t l = path.size() - 1; l-- > 0;) {
      NodeView n;
      KV_RETURN_IF_ERROR(LoadNode(t, path[l].page, &n));
      if (path[l].idx < n.keys()) {
        *out = std::string(n.key(path[l].idx));
        return Status::OK();
      }
    }
    return Status::OK();
  }

  // Past the end of a leaf, equal keys can only go on in the next leaf when the bound the
  // ancestors give this leaf is that very key.
  Status MayContinue(Tag& t, const std::vector<Step>& path, std::string_view key, bool* cont) {
    std::optional<std::string> ub;
    KV_RETURN_IF_ERROR(UpperBound(t, path, &ub));
    *cont = ub && t.Compare(*ub, key) == 0;
    return Status::OK();
  }

  Status Visit(Tag& t, const std::string* lo, const std::string* hi,
               const std::function<bool(std::string_view, uint32_t)>& visit) {
    std::vector<Step> path;
    std::string_view lo_view = lo ? std::string_view(*lo) : std::string_view();
    KV_RETURN_IF_ERROR(Descend(t, lo ? &lo_view : nullptr, &path));
    for (;;) {
      NodeView leaf;
      KV_RETURN_IF_ERROR(LoadNode(t, path.back().page, &leaf));
      for (size_t i = path.back().idx; i < leaf.keys(); ++i) {
        if (hi && t.Compare(leaf.key(i), *hi) > 0) return Status::OK();
        if (!visit(leaf.key(i), leaf.ptr(i))) return Status::OK();
      }
      bool more = false;
      KV_RETURN_IF_ERROR(NextLeaf(t, &path, &more));
      if (!more) return Status::OK();
    }
  }

  Status InsertEntry(Tag& t, std::string_view key, uint32_t recno, bool* added) {
    *added = false;
    std::vector<Step> path;
    KV_RETURN_IF_ERROR(Descend(t, &key, &path));
    // Walk over equal keys of lower record numbers (they may run on into later leaves).
    for (;;) {
      NodeView leaf;
      KV_RETURN_IF_ERROR(LoadNode(t, path.back().page, &leaf));
      size_t pos = path.back().idx;
      while (pos < leaf.keys() && t.Compare(leaf.key(pos), key) == 0) {
        if (t.def.unique || leaf.ptr(pos) == recno) return Status::OK();
        if (leaf.ptr(pos) > recno) break;
        ++pos;
      }
      path.back().idx = pos;
      if (pos < leaf.keys()) break;
      bool cont = false, more = false;
      KV_RETURN_IF_ERROR(MayContinue(t, path, key, &cont));
      if (!cont) break;
      KV_RETURN_IF_ERROR(NextLeaf(t, &path, &more));
      if (!more) break;
    }
    KV_RETURN_IF_ERROR(InsertAt(t, path, key, recno));
    *added = true;
    return Status::OK();
  }

  static void Split(Node& n, bool append, Node* left, Node* right, std::string* sep) {
    size_t m = n.keys.size();
    left->leaf = right->leaf = n.leaf;
    if (n.leaf) {
      // Appending at the right edge (rising registration numbers) leaves full nodes behind.
      size_t h = append ? m - 1 : m / 2;
      left->keys.assign(n.keys.begin(), n.keys.begin() + h);
      left->ptrs.assign(n.ptrs.begin(), n.ptrs.begin() + h);
      right->keys.assign(n.keys.begin() + h, n.keys.end());
      right->ptrs.assign(n.ptrs.begin() + h, n.ptrs.end());
      *sep = left->keys.back();
      return;
    }
    // Interior: m keys, m + 1 children; key h goes up. Never leave a node without keys.
    size_t h = append ? m - 2 : m / 2;
    left->keys.assign(n.keys.begin(), n.keys.begin() + h);
    left->ptrs.assign(n.ptrs.begin(), n.ptrs.begin() + h + 1);
    *sep = n.keys[h];
    right->keys.assign(n.keys.begin() + h + 1, n.keys.end());
    right->ptrs.assign(n.ptrs.begin() + h + 1, n.ptrs.end());
  }

  Status InsertAt(Tag& t, std::vector<Step>& path, std::string_view key, uint32_t recno) {
    size_t level = path.size() - 1;
    NodeView cur;
    KV_RETURN_IF_ERROR(LoadNode(t, path[level].page, &cur));
    size_t pos = path[level].idx;
    if (cur.leaf() && cur.keys() < static_cast<size_t>(t.max_keys)) {
      // Room in the leaf: the entries from `pos` on move up one place within the block.
      NodeBlock b;
      b.bytes.reset(new char[static_cast<size_t>(block_size)]);
      char* bytes = b.bytes.get();
      std::memcpy(bytes, cur.bytes(), static_cast<size_t>(block_size));
      const size_t item = static_cast<size_t>(t.item_length);
      char* at = bytes + mdx::kNodeEntries + pos * item;
      std::memmove(at + item, at, (cur.keys() - pos) * item);
      std::memset(at, 0, item);
      Put32(at, recno);
      std::memcpy(at + 4, key.data(), std::min(key.size(), item - 4));
      Put32(bytes + mdx::kNodeCount, static_cast<uint32_t>(cur.keys() + 1));
      // A leaf is told by the zero after its last entry.
      const size_t end = mdx::kNodeEntries + (cur.keys() + 1) * item;
      if (end + 4 <= static_cast<size_t>(block_size)) Put32(bytes + end, 0);
      KV_RETURN_IF_ERROR(PutBlock(t, path[level].page, std::move(b)));
      return WriteHead(t);
    }
    Node node = cur.Decode();
    bool right_edge = true;
    for (size_t l = 0; l < level; ++l) {
      NodeView n;
      KV_RETURN_IF_ERROR(LoadNode(t, path[l].page, &n));
      if (path[l].idx != n.keys()) right_edge = false;
    }
    bool append = right_edge && pos == node.keys.size();
    node.keys.insert(node.keys.begin() + static_cast<long>(pos), std::string(key));
    node.ptrs.insert(node.ptrs.begin() + static_cast<long>(pos), recno);
    if (node.keys.size() <= static_cast<size_t>(t.max_keys)) {
      KV_RETURN_IF_ERROR(PutNode(t, path[level].page, node));
      return WriteHead(t);
    }
    // Split upwards into fresh blocks; the first node that does not overflow (or the tag's
    // root pointer) is the one write that links the new nodes in.
    std::vector<std::pair<uint32_t, Node>> fresh;
    std::vector<uint32_t> old;
    uint32_t new_root = 0;
    for (;;) {
      Node left, right;
      std::string sep;
      Split(node, node.leaf ? append : right_edge, &left, &right, &sep);
      uint32_t pl = 0, pr = 0;
      KV_RETURN_IF_ERROR(Allocate(&pl));
      KV_RETURN_IF_ERROR(Allocate(&pr));
      fresh.emplace_back(pl, std::move(left));
      fresh.emplace_back(pr, std::move(right));
      old.push_back(path[level].page);
      if (level == 0) {
        Node root;
        root.leaf = false;
        root.keys = {sep};
        root.ptrs = {pl, pr};
        KV_RETURN_IF_ERROR(Allocate(&new_root));
        fresh.emplace_back(new_root, std::move(root));
        break;
      }
      --level;
      NodeView p;
      KV_RETURN_IF_ERROR(LoadNode(t, path[level].page, &p));
      node = p.Decode();
      size_t ci = path[level].idx;
      node.ptrs[ci] = pl;
      node.keys.insert(node.keys.begin() + static_cast<long>(ci), sep);
      node.ptrs.insert(node.ptrs.begin() + static_cast<long>(ci) + 1, pr);
      if (node.keys.size() <= static_cast<size_t>(t.max_keys)) break;
    }
    // New nodes first: should a write fail here (a full disk), nothing points to them yet
    // and the header still has them free or past its end.
    for (auto& [page, n] : fresh) KV_RETURN_IF_ERROR(PutNode(t, page, n));
    KV_RETURN_IF_ERROR(WriteAlloc());
    if (new_root != 0) {
      Put32(t.head + mdx::kRoot, new_root);
    } else {
      KV_RETURN_IF_ERROR(PutNode(t, path[level].page, node));
    }
    KV_RETURN_IF_ERROR(WriteHead(t));
    return FreePages(old);
  }

  // Equal keys lie in the order of their record numbers, as InsertEntry (and dBASE) puts
  // them: the entry is sought where that order has it, a leaf whose last entry has the key
  // and a lower number passed over whole (a date shared by hundreds of loans runs through
  // several leaves). A tag whose equal keys lie otherwise (another program's) is then
  // walked entry by entry.
  Status RemoveEntry(Tag& t, std::string_view key, uint32_t recno, bool* removed) {
    KV_RETURN_IF_ERROR(RemoveInOrder(t, key, recno, removed));
    if (*removed) return Status::OK();
    return RemoveAnyOrder(t, key, recno, removed);
  }

  Status RemoveInOrder(Tag& t, std::string_view key, uint32_t recno, bool* removed) {
    *removed = false;
    std::vector<Step> path;
    KV_RETURN_IF_ERROR(Descend(t, &key, &path));
    for (;;) {
      NodeView leaf;
      KV_RETURN_IF_ERROR(LoadNode(t, path.back().page, &leaf));
      size_t pos = path.back().idx;
      const size_t n = leaf.keys();
      const bool passed =
          pos < n && leaf.ptr(n - 1) < recno && t.Compare(leaf.key(n - 1), key) == 0;
      if (!passed) {
        for (; pos < n && t.Compare(leaf.key(pos), key) == 0; ++pos) {
          if (leaf.ptr(pos) == recno) {
            path.back().idx = pos;
            KV_RETURN_IF_ERROR(RemoveAt(t, path));
            *removed = true;
            return Status::OK();
          }
          if (leaf.ptr(pos) > recno) return Status::OK();
        }
        if (pos < n) return Status::OK();
      }
      bool cont = false, more = false;
      KV_RETURN_IF_ERROR(MayContinue(t, path, key, &cont));
      if (!cont) return Status::OK();
      KV_RETURN_IF_ERROR(NextLeaf(t, &path, &more));
      if (!more) return Status::OK();
      path.back().idx = 0;
    }
  }

  Status RemoveAnyOrder(Tag& t, std::string_view key, uint32_t recno, bool* removed) {
    *removed = false;
    std::vector<Step> path;
    KV_RETURN_IF_ERROR(Descend(t, &key, &path));
    for (;;) {
      NodeView leaf;
      KV_RETURN_IF_ERROR(LoadNode(t, path.back().page, &leaf));
      size_t pos = path.back().idx;
      while (pos < leaf.keys() && t.Compare(leaf.key(pos), key) == 0) {
        if (leaf.ptr(pos) == recno) {
          path.back().idx = pos;
          KV_RETURN_IF_ERROR(RemoveAt(t, path));
          *removed = true;
          return Status::OK();
        }
        ++pos;
      }
      if (pos < leaf.keys()) return Status::OK();
      bool cont = false, more = false;
      KV_RETURN_IF_ERROR(MayContinue(t, path, key, &cont));
      if (!cont) return Status::OK();
      KV_RETURN_IF_ERROR(NextLeaf(t, &path, &more));
      if (!more) return Status::OK();
      path.back().idx = 0;
    }
  }

  // Removes the entry at the end of `path`. Nodes left empty are dropped from their parents
  // (nodes are never merged: like dBASE, a tree may hold thin nodes); a root left with one
  // child hands the root over to it.
  Status RemoveAt(Tag& t, const std::vector<Step>& path) {
    size_t level = path.size() - 1;
    NodeView cur;
    KV_RETURN_IF_ERROR(LoadNode(t, path[level].page, &cur));
    if (cur.leaf() && (cur.keys() > 1 || level == 0)) {
      // The leaf keeps entries: the ones after the removed entry move down one place within
      // the block, and the place freed at the end is cleared (its first bytes, zero, tell a
      // leaf), without taking the node apart.
      const uint32_t page = path[level].page;
      const size_t size = static_cast<size_t>(block_size);
      if (!scratch) scratch.reset(new char[size]);
      char* bytes = scratch.get();
      std::memcpy(bytes, cur.bytes(), size);
      const size_t item = static_cast<size_t>(t.item_length);
      const size_t pos = path[level].idx;
      char* at = bytes + mdx::kNodeEntries + pos * item;
      std::memmove(at, at + item, (cur.keys() - pos - 1) * item);
      std::memset(bytes + mdx::kNodeEntries + (cur.keys() - 1) * item, 0, item);
      Put32(bytes + mdx::kNodeCount, static_cast<uint32_t>(cur.keys() - 1));
      auto kept = held.find(page);
      if (kept == held.end() || kept->second.bytes.get() != cur.bytes()) {
        NodeBlock b;
        b.bytes.reset(new char[size]);
        std::memcpy(b.bytes.get(), bytes, size);
        KV_RETURN_IF_ERROR(PutBlock(t, page, std::move(b)));
        return WriteHead(t);
      }
      // The leaf kept for this hold takes the new bytes in place once they are written (the
      // write saves the old ones from it first): still a leaf, one entry fewer.
      KV_RETURN_IF_ERROR(Write(static_cast<uint64_t>(page) * mdx::kPage, bytes, size));
      std::memcpy(kept->second.bytes.get(), bytes, size);
      kept->second.count = cur.keys() - 1;
      return WriteHead(t);
    }
    Node node = cur.Decode();
    node.keys.erase(node.keys.begin() + static_cast<long>(path[level].idx));
    node.ptrs.erase(node.ptrs.begin() + static_cast<long>(path[level].idx));
    if (!node.keys.empty() || level == 0) {
      KV_RETURN_IF_ERROR(PutNode(t, path[level].page, node));
      return WriteHead(t);
    }
    std::vector<uint32_t> old = {path[level].page};
    uint32_t new_root = 0;
    for (;;) {
      --level;
      NodeView p;
      KV_RETURN_IF_ERROR(LoadNode(t, path[level].page, &p));
      node = p.Decode();
      if (node.keys.empty()) {
        if (level == 0) {
          node = Node{};  // the tag is empty now: the root becomes an empty leaf
          break;
        }
        old.push_back(path[level].page);
        continue;
      }
      size_t ci = path[level].idx;
      if (ci < node.keys.size()) {
        node.keys.erase(node.keys.begin() + static_cast<long>(ci));
        node.ptrs.erase(node.ptrs.begin() + static_cast<long>(ci));
      } else {
        node.keys.pop_back();
        node.ptrs.pop_back();
      }
      if (level == 0 && node.keys.empty()) {
        old.push_back(path[0].page);
        new_root = node.ptrs[0];
        for (int depth = 0;; ++depth) {
          if (depth > kMaxDepth) return Corrupt("木が深すぎます");
          NodeView c;
          KV_RETURN_IF_ERROR(LoadNode(t, new_root, &c));
          if (c.leaf() || c.keys() > 0) break;
          old.push_back(new_root);
          new_root = c.ptr(0);
        }
      }
      break;
    }
    if (new_root != 0) {
      Put32(t.head + mdx::kRoot, new_root);
    } else {
      KV_RETURN_IF_ERROR(PutNode(t, path[level].page, node));
    }
    KV_RETURN_IF_ERROR(WriteHead(t));
    return FreePages(old);
  }
};

namespace {

// Holds the index lock for one call, unless the caller holds it already.
class Hold {
 public:
  Hold(MdxFile::Rep* rep, bool write) : rep_(rep) { status_ = rep->Acquire(write); }
  ~Hold() {
    if (status_.ok()) rep_->Release();
  }
  const Status& status() const { return status_; }

 private:
  MdxFile::Rep* rep_;
  Status status_;
};

Status WriteNewFile(const std::filesystem::path& path, const std::string& image) {
  std::string tmpl = (path.parent_path() / (path.filename().string() + ".tmpXXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  std::string shown = "索引ファイル「" + FileName(path) + "」";
  if (fd < 0) return Status::IOError(shown + "を作れません: " + ErrnoText(errno));
  ::fchmod(fd, 0644);
  Status s = WriteFull(fd, 0, image.data(), image.size(), path);
  if (s.ok() && ::fsync(fd) != 0)
    s = Status::IOError(shown + "を書き込めません: " + ErrnoText(errno));
  ::close(fd);
  if (s.ok() && ::rename(name.data(), path.c_str()) != 0) {
    s = Status::IOError(shown + "を置き換えられません: " + ErrnoText(errno));
  }
  if (!s.ok()) {
    ::unlink(name.data());
    return s;
  }
  int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::OK();
}

}  // namespace

// ---- MdxFile ----

MdxFile::MdxFile(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
MdxFile::~MdxFile() = default;

const std::filesystem::path& MdxFile::path() const { return rep_->path; }
int MdxFile::block_size() const { return rep_->block_size; }
int MdxFile::tag_count() const { return static_cast<int>(rep_->tags.size()); }
const MdxTagDef& MdxFile::tag(int i) const { return rep_->tags[static_cast<size_t>(i)].def; }
bool MdxFile::locked() const { return rep_->lock_depth > 0 && rep_->lock_write; }

int MdxFile::FindTag(std::string_view name) const {
  for (size_t i = 0; i < rep_->tags.size(); ++i) {
    if (EqualsNoCase(rep_->tags[i].def.name, name)) return static_cast<int>(i);
  }
  return -1;
}

int MdxFile::CompareKeys(int tag, std::string_view a, std::string_view b) const {
  return rep_->tags[static_cast<size_t>(tag)].Compare(a, b);
}

std::string MdxFile::KeyText(int tag, std::string_view key) const {
  return rep_->tags[static_cast<size_t>(tag)].KeyText(key);
}

Status MdxFile::Open(const std::filesystem::path& path, const MdxOpenOptions& options,
                     std::unique_ptr<MdxFile>* out) {
  auto rep = std::make_unique<Rep>();
  rep->path = path;
  rep->options = options;
  rep->fd = ::open(path.c_str(), (options.read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (rep->fd < 0) {
    int e = errno;
    if (e == ENOENT) return Status::NotFound(rep->Name() + "がありません");
    return Status::IOError(rep->Name() + "を開けません: " + ErrnoText(e));
  }
  char h[mdx::kHeaderBytes];
  KV_RETURN_IF_ERROR(ReadFull(rep->fd, 0, h, sizeof h, path));
  int bp = Get16(h + mdx::kBlockPages);
  if (bp < 1 || bp > 32 || Get16(h + mdx::kBlockBytes) != bp * mdx::kPage) {
    return rep->Corrupt("ブロックの大きさ");
  }
  rep->block_pages = bp;
  rep->block_size = bp * mdx::kPage;
  rep->table_name = Utf8(CString(h + mdx::kTableName, mdx::kTableNameSize));
  int used = Get16(h + mdx::kTagsUsed);
  if (used > mdx::kMaxTags || static_cast<uint8_t>(h[mdx::kTagEntryLen]) != mdx::kTagEntrySize) {
    return rep->Corrupt("タグの一覧");
  }
  std::string block(static_cast<size_t>(rep->block_size), '\0');
  for (int i = 0; i < used; ++i) {
    const char* e = h + mdx::kTagTable + i * mdx::kTagEntrySize;
    Tag t;
    t.header_page = Get32(e + mdx::kEntHeaderPage);
    t.def.name = Utf8(CString(e + mdx::kEntName, mdx::kEntNameSize));
    if (t.header_page < mdx::kHeaderPages) return rep->Corrupt("タグ「" + t.def.name + "」の位置");
    KV_RETURN_IF_ERROR(ReadFull(rep->fd, static_cast<uint64_t>(t.header_page) * mdx::kPage,
                                block.data(), block.size(), path));
    const char* th = block.data();
    uint8_t fmt = static_cast<uint8_t>(th[mdx::kKeyFormat]);
    char type = th[mdx::kKeyType];
    if (type == 'F') type = 'N';
    t.def.key_type = type;
    t.def.key_length = Get16(th + mdx::kKeyLength);
    t.item_length = Get16(th + mdx::kItemLength);
    t.max_keys = Get16(th + mdx::kMaxKeys);
    t.def.unique = (fmt & mdx::kFormatUnique) != 0 || th[mdx::kUniqueByte] != 0;
    t.def.descending = (fmt & mdx::kFormatDescending) != 0;
    t.def.expression = Utf8(CString(th + mdx::kExpression, mdx::kExpressionMax));
    if (rep->block_size >= 1024 && th[mdx::kHasFilter] != 0) {
      t.def.filter = Utf8(CString(th + mdx::kForExpression, mdx::kExpressionMax));
    }
    t.filter = ParseTagFilter(t.def.filter);
    bool type_ok = (type == 'C' && t.def.key_length >= 1) ||
                   (type == 'N' && t.def.key_length == bcd::kSize) ||
                   (type == 'D' && t.def.key_length == 8);
    if (!type_ok || t.item_length < t.def.key_length + 4 ||
        mdx::kNodeEntries + t.item_length + 4 > rep->block_size) {
      return rep->Corrupt("タグ「" + t.def.name + "」のキーの型と長さ");
    }
    int fit = (rep->block_size - mdx::kNodeEntries - 4) / t.item_length;
    if (t.max_keys < 1 || t.max_keys > fit) t.max_keys = fit;
    rep->tags.push_back(std::move(t));
  }
  out->reset(new MdxFile(std::move(rep)));
  return Status::OK();
}

Status MdxFile::Create(const std::filesystem::path& path, const std::vector<MdxTagDef>& defs,
                       const std::vector<std::vector<MdxEntry>>& entries,
                       const MdxCreateOptions& options) {
  std::string shown = "索引ファイル「" + FileName(path) + "」";
  if (options.block_pages < 2 || options.block_pages > 32) {
    return Status::InvalidArgument(shown + "のブロックの大きさは 2〜32 ページです");
  }
  if (defs.size() > static_cast<size_t>(mdx::kMaxTags)) {
    return Status::InvalidArgument(shown + "のタグは 47 個までです");
  }
  const int bp = options.block_pages, bs = bp * mdx::kPage;
  std::vector<Tag> tags;
  std::vector<std::string> names, exprs, filters;
  for (const MdxTagDef& d : defs) {
    std::string n, e, f;
    KV_RETURN_IF_ERROR(ValidateDef(d, bs, &n, &e, &f));
    for (const std::string& other : names) {
      if (EqualsNoCase(other, n)) {
        return Status::InvalidArgument(shown + "に同じ名前のタグ「" + d.name + "」が二つあります");
      }
    }
    names.push_back(n);
    exprs.push_back(e);
    filters.push_back(f);
    Tag t;
    t.def = d;
    t.item_length = ItemLength(d.key_length);
    t.max_keys = (bs - 12) / t.item_length;
    t.filter = ParseTagFilter(d.filter);
    tags.push_back(std::move(t));
  }

  uint32_t next = mdx::kHeaderPages;
  for (Tag& t : tags) {
    t.header_page = next;
    next += static_cast<uint32_t>(bp);
  }
  std::vector<std::pair<uint32_t, Node>> nodes;
  std::vector<size_t> node_tag;  // tag of each of `nodes`, for its key layout
  std::vector<uint32_t> roots;
  for (size_t i = 0; i < tags.size(); ++i) {
    std::vector<MdxEntry> e = i < entries.size() ? entries[i] : std::vector<MdxEntry>{};
    for (const MdxEntry& x : e) {
      if (x.key.size() != static_cast<size_t>(tags[i].def.key_length) || x.recno == 0) {
        return Status::InvalidArgument(shown + "のタグ「" + tags[i].def.name +
                                       "」に長さの合わないキーがあります");
      }
    }
    SortEntries(tags[i], &e);
    roots.push_back(BuildTree(tags[i], e, bp, &next, &nodes));
    node_tag.resize(nodes.size(), i);
  }

  std::string image(static_cast<size_t>(next) * mdx::kPage, '\0');
  char* h = image.data();
  h[mdx::kVersion] = static_cast<char>(mdx::kVersionValue);
  PutToday(h + mdx::kCreated);
  std::string tname;
  text::EncodeCp932(options.table_name, &tname);
  tname = std::string(text::CutCp932(tname, mdx::kTableNameSize));
  std::memcpy(h + mdx::kTableName, tname.data(), tname.size());
  Put16(h + mdx::kBlockPages, static_cast<uint16_t>(bp));
  Put16(h + mdx::kBlockBytes, static_cast<uint16_t>(bs));
  h[mdx::kProduction] = 1;
  h[mdx::kTagSlots] = static_cast<char>(mdx::kTagSlotCount);
  h[mdx::kTagEntryLen] = static_cast<char>(mdx::kTagEntrySize);
  Put16(h + mdx::kTagsUsed, static_cast<uint16_t>(tags.size()));
  Put32(h + mdx::kPageCount, next);
  PutToday(h + mdx::kUpdated);
  if (options.stamped) {
    std::memcpy(h + mdx::kStamp, mdx::kStampMagic, sizeof mdx::kStampMagic);
    Put32(h + mdx::kStampCount, options.stamp_count);
    Put32(h + mdx::kStampGeneration, options.stamp_generation);
    std::memcpy(h + mdx::kStampDate, h + mdx::kUpdated, 3);
  }
  h[mdx::kByte529] = 1;

  for (size_t i = 0; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    char* e = h + mdx::kTagTable + i * mdx::kTagEntrySize;
    Put32(e + mdx::kEntHeaderPage, t.header_page);
    std::memcpy(e + mdx::kEntName, names[i].data(), names[i].size());
    e[mdx::kEntKeyFormat] = static_cast<char>(mdx::kFormatBase);
    e[mdx::kEnt19] = 0x02;
    e[mdx::kEntKeyType] = t.def.key_type;
    // The tag table is also a binary search tree by name, filled in tag order.
    if (i > 0) {
      size_t at = 0;
      for (;;) {
        char* a = h + mdx::kTagTable + at * mdx::kTagEntrySize;
        int side = names[i] < names[at] ? mdx::kEntLeft : mdx::kEntRight;
        uint8_t child = static_cast<uint8_t>(a[side]);
        if (child == 0) {
          a[side] = static_cast<char>(i + 1);
          e[mdx::kEntParent] = static_cast<char>(at + 1);
          break;
        }
        at = child - 1u;
      }
    }

    char* th = h + static_cast<size_t>(t.header_page) * mdx::kPage;
    Put32(th + mdx::kRoot, roots[i]);
    uint8_t fmt = mdx::kFormatBase;
    if (t.def.unique) fmt |= mdx::kFormatUnique;
    if (t.def.descending) fmt |= mdx::kFormatDescending;
    th[mdx::kKeyFormat] = static_cast<char>(fmt);
    th[mdx::kKeyType] = t.def.key_type;
    Put16(th + mdx::kKeyLength, static_cast<uint16_t>(t.def.key_length));
    Put16(th + mdx::kMaxKeys, static_cast<uint16_t>(t.max_keys));
    Put16(th + mdx::kDateFlag, t.def.key_type == 'D' ? 1 : 0);
    Put16(th + mdx::kItemLength, static_cast<uint16_t>(t.item_length));
    if (t.def.unique) th[mdx::kUniqueByte] = static_cast<char>(mdx::kFormatUnique);
    std::memcpy(th + mdx::kExpression, exprs[i].data(), exprs[i].size());
    th[mdx::kHasFilter] = filters[i].empty() ? 0 : 1;
    th[mdx::kHasKeys] = 1;
    std::memcpy(th + mdx::kForExpression, filters[i].data(), filters[i].size());
  }
  for (size_t k = 0; k < nodes.size(); ++k) {
    std::string b = SerializeNode(tags[node_tag[k]], nodes[k].second, bs);
    std::memcpy(&image[static_cast<size_t>(nodes[k].first) * mdx::kPage], b.data(), b.size());
  }
  return WriteNewFile(path, image);
}

Status MdxFile::Find(int tag, std::string_view key, std::vector<uint32_t>* recnos) {
  recnos->clear();
  Hold hold(rep_.get(), false);
  KV_RETURN_IF_ERROR(hold.status());
  Tag& t = rep_->tags[static_cast<size_t>(tag)];
  std::vector<Step> path;
  KV_RETURN_IF_ERROR(rep_->Descend(t, &key, &path));
  for (;;) {
    NodeView leaf;
    KV_RETURN_IF_ERROR(rep_->LoadNode(t, path.back().page, &leaf));
    size_t pos = path.back().idx;
    for (; pos < leaf.keys(); ++pos) {
      if (t.Compare(leaf.key(pos), key) != 0) return Status::OK();
      recnos->push_back(leaf.ptr(pos));
    }
    bool cont = false, more = false;
    KV_RETURN_IF_ERROR(rep_->MayContinue(t, path, key, &cont));
    if (!cont) return Status::OK();
    KV_RETURN_IF_ERROR(rep_->NextLeaf(t, &path, &more));
    if (!more) return Status::OK();
  }
}

Status MdxFile::Scan(int tag, const std::string* lo, const std::string* hi,
                     const std::function<bool(std::string_view, uint32_t)>& visit) {
  Hold hold(rep_.get(), false);
  KV_RETURN_IF_ERROR(hold.status());
  return rep_->Visit(rep_->tags[static_cast<size_t>(tag)], lo, hi, visit);
}

Status MdxFile::Depth(int tag, int* depth) {
  Hold hold(rep_.get(), false);
  KV_RETURN_IF_ERROR(hold.status());
  std::vector<Step> path;
  KV_RETURN_IF_ERROR(rep_->Descend(rep_->tags[static_cast<size_t>(tag)], nullptr, &path));
  *depth = static_cast<int>(path.size());
  return Status::OK();
}

Status MdxFile::Insert(int tag, std::string_view key, uint32_t recno, bool* added) {
  bool dummy = false;
  if (!added) added = &dummy;
  *added = false;
  Tag& t = rep_->tags[static_cast<size_t>(tag)];
  if (key.size() != static_cast<size_t>(t.def.key_length) || recno == 0) {
    return Status::InvalidArgument(rep_->Name() + "のタグ「" + t.def.name +
                                   "」に長さの合わないキーは入れられません");
  }
  Hold hold(rep_.get(), true);
  KV_RETURN_IF_ERROR(hold.status());
  Status s = rep_->InsertEntry(t, key, recno, added);
  if (!s.ok()) rep_->Forget();
  return s;
}

Status MdxFile::Remove(int tag, std::string_view key, uint32_t recno, bool* removed) {
  bool dummy = false;
  if (!removed) removed = &dummy;
  *removed = false;
  Tag& t = rep_->tags[static_cast<size_t>(tag)];
  if (key.size() != static_cast<size_t>(t.def.key_length)) return Status::OK();
  Hold hold(rep_.get(), true);
  KV_RETURN_IF_ERROR(hold.status());
  Status s = rep_->RemoveEntry(t, key, recno, removed);
  if (!s.ok()) rep_->Forget();
  return s;
}

Status MdxFile::Lock() { return rep_->Acquire(true); }

namespace {

MdxStamp StampOf(const char* alloc) {  // header bytes 32..63
  const char* s = alloc + (mdx::kStamp - mdx::kPageCount);
  MdxStamp out;
  out.ours = std::memcmp(s, mdx::kStampMagic, sizeof mdx::kStampMagic) == 0 &&
             std::memcmp(alloc + (mdx::kStampDate - mdx::kPageCount),
                         alloc + (mdx::kUpdated - mdx::kPageCount), 3) == 0;
  out.count = Get32(alloc + (mdx::kStampCount - mdx::kPageCount));
  out.generation = Get32(alloc + (mdx::kStampGeneration - mdx::kPageCount));
  return out;
}

}  // namespace

Status MdxFile::ReadStamp(MdxStamp* out) {
  char alloc[mdx::kAllocFieldsSize];
  KV_RETURN_IF_ERROR(rep_->ReadAt(mdx::kPageCount, alloc, sizeof alloc));
  *out = StampOf(alloc);
  return Status::OK();
}

Status MdxFile::WriteStamp(uint32_t count, uint32_t generation) {
  Rep& r = *rep_;
  if (r.lock_depth == 0 || !r.lock_write) {
    return Status::InvalidArgument(r.Name() + "の変更にはロックが必要です");
  }
  KV_RETURN_IF_ERROR(r.LoadAlloc());
  // What the fields hold now, under the lock, is what the journal wants kept: no read of
  // them again.
  char before[mdx::kAllocFieldsSize];
  std::memcpy(before, r.alloc, sizeof before);
  auto at = [&r](int header_offset) { return r.alloc + (header_offset - mdx::kPageCount); };
  std::memcpy(at(mdx::kStamp), mdx::kStampMagic, sizeof mdx::kStampMagic);
  Put32(at(mdx::kStampCount), count);
  Put32(at(mdx::kStampGeneration), generation);
  // WriteAlloc dates the file today; the copy says the date is ours.
  PutToday(at(mdx::kStampDate));
  return r.WriteAlloc(before);
}

Status MdxFile::StampedBytes(uint64_t* offset, std::string* out) {
  Rep& r = *rep_;
  if (r.lock_depth == 0) return Status::InvalidArgument(r.Name() + "の読み取りにはロックが必要です");
  // The write that stamps changes the tags too: a tag's head comes in the same read.
  if (!r.alloc_loaded && !r.tags.empty()) KV_RETURN_IF_ERROR(r.LoadHead(r.tags[0]));
  KV_RETURN_IF_ERROR(r.LoadAlloc());
  *offset = mdx::kPageCount;
  out->assign(r.alloc, sizeof r.alloc);
  return Status::OK();
}

Status MdxFile::LockShared() { return rep_->Acquire(false); }

void MdxFile::SetObserver(MdxWriteObserver* observer) { rep_->observer = observer; }

void MdxFile::Forget() { rep_->Forget(); }

Status MdxFile::HoldWrites() {
  Rep& r = *rep_;
  if (!r.behind) r.behind = std::make_unique<io::WriteBehind>(r.fd, r.path);
  return r.behind->Start();
}

Status MdxFile::WriteHeld() { return rep_->behind ? rep_->behind->Flush() : Status::OK(); }

Status MdxFile::StopHolding() { return rep_->behind ? rep_->behind->Stop() : Status::OK(); }

void MdxFile::DropHeld() {
  if (!rep_->behind || !rep_->behind->on()) return;
  rep_->behind->Drop();
  rep_->Forget();  // what it keeps of the file may hold the dropped writes
}

size_t MdxFile::held_bytes() const { return rep_->behind ? rep_->behind->held_bytes() : 0; }

Status MdxFile::Unlock() {
  rep_->Release();
  return Status::OK();
}

Status MdxFile::Rebuild(const std::vector<std::vector<MdxEntry>>& entries) {
  if (rep_->options.read_only) {
    return Status::NotSupported(rep_->Name() + "は読み取り専用で開いているため作り直せません");
  }
  if (rep_->lock_depth > 0) {
    return Status::InvalidArgument(rep_->Name() + "はロック中には作り直せません");
  }
  std::vector<MdxTagDef> defs;
  for (const Tag& t : rep_->tags) defs.push_back(t.def);
  MdxCreateOptions co;
  co.block_pages = std::max(2, rep_->block_pages);
  co.table_name = rep_->table_name;
  KV_RETURN_IF_ERROR(Create(rep_->path, defs, entries, co));
  std::unique_ptr<MdxFile> fresh;
  KV_RETURN_IF_ERROR(Open(rep_->path, rep_->options, &fresh));
  MdxWriteObserver* observer = rep_->observer;
  rep_ = std::move(fresh->rep_);
  rep_->observer = observer;
  return Status::OK();
}

Status MdxFile::Check(const std::vector<const std::vector<MdxEntry>*>* expected,
                      MdxCheckReport* report) {
  *report = MdxCheckReport{};
  Hold hold(rep_.get(), false);
  KV_RETURN_IF_ERROR(hold.status());
  Rep& r = *rep_;
  KV_RETURN_IF_ERROR(r.LoadAlloc());
  const uint32_t pages = r.page_count();
  report->pages = pages;
  auto problem = [&](std::string p) {
    if (report->problems.size() < kMaxProblems) report->problems.push_back(std::move(p));
  };
  struct stat st {};
  uint32_t present = pages;  // pages the file really has, of those the header counts
  if (::fstat(r.fd, &st) == 0 &&
      static_cast<uint64_t>(st.st_size) < static_cast<uint64_t>(pages) * mdx::kPage) {
    problem("ファイルがヘッダーのページ数より短くなっています");
    present = static_cast<uint32_t>(st.st_size / mdx::kPage);
  }
  // Owner of each page: 0 nobody, 1 header, 2 tag header, 3 node, 4 free list.
  std::vector<int8_t> owner(present, 0);
  auto claim = [&](uint32_t page, int8_t what, const std::string& whose) {
    if (page < mdx::kHeaderPages || page + static_cast<uint64_t>(r.block_pages) > present) {
      problem(whose + "のページ " + std::to_string(page) + " がファイルの外を指しています");
      return false;
    }
    for (int i = 0; i < r.block_pages; ++i) {
      if (owner[page + i] != 0) {
        problem(whose + "のページ " + std::to_string(page) + " は他でも使われています");
        return false;
      }
    }
    for (int i = 0; i < r.block_pages; ++i) owner[page + i] = what;
    return true;
  };
  for (uint32_t p = 0; p < mdx::kHeaderPages && p < present; ++p) owner[p] = 1;
  for (Tag& t : r.tags) claim(t.header_page, 2, "タグ「" + t.def.name + "」の見出し");

  for (size_t ti = 0; ti < r.tags.size(); ++ti) {
    Tag& t = r.tags[ti];
    MdxCheckReport::Tag stats;
    std::string whose = "タグ「" + t.def.name + "」";
    Status hs = r.LoadHead(t);
    if (!hs.ok()) {
      problem(whose + "の見出しが読めません: " + hs.message());
      report->tags.push_back(stats);
      continue;
    }
    std::vector<MdxEntry> actual;
    int leaf_depth = 0;
    // Depth-first walk with the bounds each node's keys must keep.
    std::function<void(uint32_t, int, const std::string*, const std::string*)> walk =
        [&](uint32_t page, int depth, const std::string* lo, const std::string* hi) {
          if (depth > kMaxDepth) {
            problem(whose + "の木が深すぎます");
            return;
          }
          if (!claim(page, 3, whose)) return;
          NodeView n;
          Status s = r.LoadNode(t, page, &n);
          if (!s.ok()) {
            problem(whose + "のページ " + std::to_string(page) + ": " + s.message());
            return;
          }
          Node node = n.Decode();  // children load into the cache while we go through it
          ++stats.nodes;
          std::string at = whose + "のページ " + std::to_string(page);
          for (size_t i = 0; i < node.keys.size(); ++i) {
            if (i > 0 && t.Compare(node.keys[i - 1], node.keys[i]) > 0) {
              problem(at + " のキーが順に並んでいません");
            }
            if ((lo && t.Compare(node.keys[i], *lo) < 0) ||
                (hi && t.Compare(node.keys[i], *hi) > 0)) {
              problem(at + " のキー " + t.KeyText(node.keys[i]) +
                      " が親ノードの範囲の外にあります");
            }
          }
          if (node.leaf) {
            if (leaf_depth == 0) leaf_depth = depth;
            if (leaf_depth != depth) problem(at + " の深さが他の葉と違います");
            if (node.keys.empty() && depth > 1) problem(at + " は空の葉です");
            for (size_t i = 0; i < node.keys.size(); ++i) {
              if (node.ptrs[i] == 0) problem(at + " にレコード番号 0 があります");
              actual.push_back({node.keys[i], node.ptrs[i]});
            }
            return;
          }
          for (size_t i = 0; i < node.ptrs.size(); ++i) {
            const std::string* clo = i > 0 ? &node.keys[i - 1] : lo;
            const std::string* chi = i < node.keys.size() ? &node.keys[i] : hi;
            walk(node.ptrs[i], depth + 1, clo, chi);
          }
        };
    walk(t.root(), 1, nullptr, nullptr);
    stats.depth = leaf_depth;
    stats.keys = actual.size();
    if (t.def.unique) {
      for (size_t i = 1; i < actual.size(); ++i) {
        if (t.Compare(actual[i - 1].key, actual[i].key) == 0) {
          problem(whose + "は重複を許さないのにキー " + t.KeyText(actual[i].key) +
                  " が二つあります");
        }
      }
    }
    report->tags.push_back(stats);

    const std::vector<MdxEntry>* want =
        expected && ti < expected->size() ? (*expected)[ti] : nullptr;
    if (!want) continue;
    auto less = [&](const MdxEntry& a, const MdxEntry& b) {
      int c = t.Compare(a.key, b.key);
      return c != 0 ? c < 0 : a.recno < b.recno;
    };
    std::vector<MdxEntry> exp = *want;
    std::stable_sort(exp.begin(), exp.end(), less);
    std::stable_sort(actual.begin(), actual.end(), less);
    if (t.def.unique) {
      // One entry per distinct key, naming one of the records that hold it.
      size_t a = 0;
      for (size_t i = 0; i < exp.size();) {
        size_t j = i;
        while (j < exp.size() && t.Compare(exp[j].key, exp[i].key) == 0) ++j;
        while (a < actual.size() && t.Compare(actual[a].key, exp[i].key) < 0) {
          problem(whose + "に余分なキー " + t.KeyText(actual[a].key) + "（レコード " +
                  std::to_string(actual[a].recno) + "）があります");
          ++a;
        }
        if (a < actual.size() && t.Compare(actual[a].key, exp[i].key) == 0) {
          bool named = false;
          for (size_t k = i; k < j; ++k) named = named || exp[k].recno == actual[a].recno;
          if (!named) {
            problem(whose + "のキー " + t.KeyText(exp[i].key) + " がレコード " +
                    std::to_string(actual[a].recno) + " を指しています（正しくはレコード " +
                    std::to_string(exp[i].recno) + "）");
          }
          ++a;
        } else {
          problem(whose + "にレコード " + std::to_string(exp[i].recno) + " のキー " +
                  t.KeyText(exp[i].key) + " がありません");
        }
        i = j;
      }
      for (; a < actual.size(); ++a) {
        problem(whose + "に余分なキー " + t.KeyText(actual[a].key) + "（レコード " +
                std::to_string(actual[a].recno) + "）があります");
      }
    } else {
      size_t a = 0, e = 0;
      while (a < actual.size() || e < exp.size()) {
        bool take_a = e == exp.size() || (a < actual.size() && less(actual[a], exp[e]));
        bool take_e = a == actual.size() || (e < exp.size() && less(exp[e], actual[a]));
        if (take_a) {
          problem(whose + "に余分なキー " + t.KeyText(actual[a].key) + "（レコード " +
                  std::to_string(actual[a].recno) + "）があります");
          ++a;
        } else if (take_e) {
          problem(whose + "にレコード " + std::to_string(exp[e].recno) + " のキー " +
                  t.KeyText(exp[e].key) + " がありません");
          ++e;
        } else {
          ++a;
          ++e;
        }
      }
    }
  }

  // The free list, then every block must belong to something.
  uint32_t f = r.free_head();
  while (f != 0) {
    if (!claim(f, 4, "空きブロックの一覧")) break;
    ++report->free_blocks;
    char link[8];
    Status s = r.ReadAt(static_cast<uint64_t>(f) * mdx::kPage, link, sizeof link);
    if (!s.ok()) {
      problem("空きブロックの一覧が読めません: " + s.message());
      break;
    }
    f = Get32(link + mdx::kNodeLink);
  }
  uint32_t lost = 0;
  for (uint32_t p = mdx::kHeaderPages; p < present; ++p) lost += owner[p] == 0 ? 1 : 0;
  if (lost > 0) {
    problem("どこにも使われていないページが " + std::to_string(lost) + " あります");
  }
  if (report->problems.empty()) return Status::OK();
  return Status::Corruption(r.Name() + "に問題があります: " + report->problems.front() +
                            (report->problems.size() > 1
                                 ? "（ほか " + std::to_string(report->problems.size() - 1) + " 件）"
                                 : ""));
}

}  // namespace kv::dbase
