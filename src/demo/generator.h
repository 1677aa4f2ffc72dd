// The demo data folder: the four library tables and Kiravel.ini filled with plausible data
// of a Japanese school library, for trying the programs out and for the benchmarks.
//
// What comes out, for a seed and a "today":
// - 図書: registration numbers 1..books, registered over the years up to today, mostly
//   fiction and picture books, non-fiction over every NDC class; titles, authors and
//   series with readings in half-width katakana; a few withdrawn, missing and
//   reference-only books (these are never lent).
// - 利用者: reader numbers from 800001; pupils in the classes 11-69 / 10-60 (six grades
//   of up to ten classes, at most 40 to a class), then staff (71), former pupils (72),
//   others (73). Names in kanji, readings in hiragana. A pupil's HRNO is the class code
//   and the number in the class ("3105"), unique in the school; pupils above the first
//   grade have last year's in 旧HRNO.
// - 貸出返却: the loans of the last three school years up to today, in date order; a
//   book has at most one open loan; loans still out past their due date are overdue.
//   A loan that finds no book free on its day is left out, so a tiny collection with
//   many loans gets fewer loans than asked.
// - 貸出予約: reservations of books now on loan, and a few flagged for their notice.
// - Kiravel.ini: school name, address, loan period, the names of the classes in use.
//
// The same options give the same data byte for byte; only the dates the engine stamps in
// the headers of each table and production index (the day of writing) differ from one day
// to the next.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/base/status.h"
#include "platform/dbase/value.h"

namespace kv::demo {

struct Options {
  int books = 500;
  int readers = 120;
  int loans = 2000;
  uint64_t seed = 1;
  Date today;  // REQUIRES: valid
};

struct Summary {
  int books = 0;
  int withdrawn = 0;
  int missing = 0;
  int readers = 0;
  int classes = 0;
  int loans = 0;
  int open_loans = 0;
  int overdue = 0;
  int reservations = 0;
};

// Writes the tables and Kiravel.ini into `folder`, which must exist and hold none of
// them. On failure the files written so far are left; the caller writes into a fresh
// folder and moves it into place only on success.
Status Generate(const std::filesystem::path& folder, const Options& options, Summary* summary);

}  // namespace kv::demo
