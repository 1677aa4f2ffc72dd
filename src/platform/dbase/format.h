// Byte layout of dBASE III/IV tables and the lock offsets shared with other dBASE IV
// engines. The values are part of the file format and the locking protocol: do not change.
#pragma once

#include <cstdint>

namespace kv::dbase::format {

constexpr int kHeaderSize = 32;        // fixed part of the header
constexpr int kFieldDescSize = 32;     // one field descriptor
constexpr char kHeaderTerminator = 0x0D;
constexpr char kEofMark = 0x1A;
constexpr char kLiveFlag = ' ';
constexpr char kDeletedFlag = '*';

// Offsets in the fixed header.
constexpr int kVersion = 0;
constexpr int kUpdateDate = 1;  // Y-1900, M, D
constexpr int kRecordCount = 4;
constexpr int kHeaderLength = 8;
constexpr int kRecordLength = 10;
// Bytes 20..23 lie in the area dBASE keeps for multi-user use, which the real files seen
// leave zero (one uses bytes 16..19): the generation of the production index's last change
// (MdxStamp in mdx.h). Another program may zero or use them: a generation that disagrees
// with the index's stamp is a reason to compare the tags with the records, no more.
constexpr int kIndexGeneration = 20;
constexpr int kProductionIndex = 28;
constexpr int kLanguageDriver = 29;

// Offsets in a field descriptor.
constexpr int kFieldName = 0;  // 11 bytes, NUL padded
constexpr int kFieldType = 11;
constexpr int kFieldLength = 16;
constexpr int kFieldDecimals = 17;
constexpr int kFieldIndexed = 31;

constexpr uint8_t kLanguageDriverCp932 = 0x13;

// Lock offsets (dBASE IV / "BDE compatible"): far beyond any real file, they guard nothing
// by themselves and are only a protocol between programs. Record n is locked at one byte
// below the header byte, counting down.
constexpr uint64_t kLockHeader = 0xEFFFFFFEull;
constexpr uint64_t kLockAppend = 0xEFFFFFFFull;
constexpr uint64_t kLockFileStart = 0x40000000ull;
constexpr uint64_t kLockFileLength = 0xB0000000ull;
constexpr uint64_t LockRecordOffset(uint32_t recno) { return kLockHeader - recno; }
// The production index (.MDX) is locked at the same header byte of its own file.
constexpr uint64_t kLockIndex = 0xEFFFFFFEull;

}  // namespace kv::dbase::format
