/*
 * Builds a workbook with one sheet through libxlsxwriter and returns it as bytes. anlegen()
 * creates a temporary file and opens a workbook under its name; the cell, width, filter and pane
 * calls then only change the library's model in memory. abschliessen() lets the library write the
 * file and reads it back through the descriptor kept since creation. Innen owns file, folder name
 * and workbook together, so dropping it at any point cleans up. Library and system failures both
 * end as a Fehler with text.
 */
#include "plattform/xlsx-schreiber/xlsx_schreiber.hpp"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace xlsx_schreiber {

namespace {

Fehler bibliotheksfehler(lxw_error fehler) { return Fehler{lxw_strerror(fehler)}; }
Fehler systemfehler(int nummer) { return Fehler{std::error_code(nummer, std::system_category()).message()}; }

// Die Mappe, solange sie nicht geschlossen ist: lxw_workbook_free verwirft, ohne
// zu schreiben.
struct MappeFrei {
  void operator()(lxw_workbook* mappe) const { lxw_workbook_free(mappe); }
};
using MappeGriff = std::unique_ptr<lxw_workbook, MappeFrei>;

// Die Datei aus mkstemp: offen, solange sie gebraucht wird, und zuletzt entfernt.
class Tempdatei {
 public:
  Tempdatei() = default;
  // A copy would close the same descriptor and unlink the same path twice. Deleting it also leaves
  // the class without a move, so the file stays inside its Innen.
  Tempdatei(const Tempdatei&) = delete;
  Tempdatei& operator=(const Tempdatei&) = delete;
  ~Tempdatei() {
    // 0 is a valid descriptor; only -1 means that nothing was taken over.
    if (fd_ >= 0) ::close(fd_);
    if (!pfad_.empty()) ::unlink(pfad_.c_str());
  }
  // Meant for one call on an empty object: a descriptor held before would be overwritten, not
  // closed.
  void uebernehmen(std::string pfad, int fd) {
    pfad_ = std::move(pfad);
    fd_ = fd;
  }
  const std::string& pfad() const { return pfad_; }
  int fd() const { return fd_; }

 private:
  std::string pfad_;
  int fd_ = -1;
};

Ergebnis<void> pruefe(lxw_error fehler) {
  if (fehler != LXW_NO_ERROR) return std::unexpected(bibliotheksfehler(fehler));
  return {};
}

// Compares in 64 bits before the callers narrow to the library's types. lxw_col_t has 16 bits, so
// column 65536 would otherwise wrap to 0 and land in column A.
Ergebnis<void> pruefe_zelle(std::uint64_t zeile, std::uint64_t spalte) {
  if (zeile >= ZeilenMax || spalte >= SpaltenMax) {
    return std::unexpected(bibliotheksfehler(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  }
  return {};
}

// Reads from the start to the end of the file in pieces of up to 64 KiB. A read interrupted by a
// signal is repeated, any other failure discards what was collected.
Ergebnis<std::string> lies_ganz(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(systemfehler(errno));
  std::string bytes;
  char puffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemfehler(errno));
    }
    if (n == 0) return bytes;
    bytes.append(puffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Lives on the heap behind a unique_ptr, so moving an Arbeitsmappe does not move temp_ordner. That
// matters because a short string keeps its characters inside the object, and the library's pointer
// to them would dangle.
struct Arbeitsmappe::Innen {
  Tempdatei datei;
  std::string temp_ordner;  // die Bibliothek behaelt nur den Zeiger
  MappeGriff mappe;
  lxw_worksheet* blatt = nullptr;  // gehoert der Mappe
  std::vector<lxw_format*> formate;  // gehoeren der Mappe
};

Arbeitsmappe::Arbeitsmappe(std::unique_ptr<Innen> innen) : innen_(std::move(innen)) {}
Arbeitsmappe::Arbeitsmappe(Arbeitsmappe&&) noexcept = default;
Arbeitsmappe& Arbeitsmappe::operator=(Arbeitsmappe&&) noexcept = default;
// Erst die Mappe verwerfen, dann die Datei entfernen (Reihenfolge der Mitglieder).
Arbeitsmappe::~Arbeitsmappe() = default;

Ergebnis<Arbeitsmappe> Arbeitsmappe::anlegen(const std::filesystem::path& temp_ordner, std::string_view blattname) {
  auto innen = std::make_unique<Innen>();
  innen->temp_ordner = temp_ordner.string();
  std::string muster = (temp_ordner / "xlsx-XXXXXX.xlsx").string();
  // The 5 is the length of ".xlsx": mkostemps replaces the six X before this suffix, directly in
  // muster, which afterwards holds the real name.
  const int fd = ::mkostemps(muster.data(), 5, O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemfehler(errno));
  // Taken over at once, so each early return below closes and removes the file.
  innen->datei.uebernehmen(std::move(muster), fd);

  lxw_workbook_options optionen{};
  // Without constant memory the library keeps the rows, so cells may be written in any order.
  optionen.constant_memory = LXW_FALSE;
  optionen.tmpdir = innen->temp_ordner.data();
  optionen.use_zip64 = LXW_FALSE;
  innen->mappe.reset(workbook_new_opt(innen->datei.pfad().c_str(), &optionen));
  if (!innen->mappe) return std::unexpected(bibliotheksfehler(LXW_ERROR_MEMORY_MALLOC_FAILED));
  // A string_view need not end in a zero byte, but the library expects a C string.
  const std::string name(blattname);
  innen->blatt = workbook_add_worksheet(innen->mappe.get(), name.c_str());
  if (innen->blatt == nullptr) {
    // Der Grund (Name zu lang, verbotene Zeichen) steht nur im Rueckgabewert hiervon.
    return std::unexpected(bibliotheksfehler(workbook_validate_sheet_name(innen->mappe.get(), name.c_str())));
  }
  return Arbeitsmappe(std::move(innen));
}

// Hands out an index into formate instead of the library's pointer, which keeps libxlsxwriter out
// of the header. Entries are only appended, so a number stays valid: the first format is 0, the
// second 1.
Ergebnis<Format> Arbeitsmappe::fettes_format() {
  lxw_format* format = workbook_add_format(innen_->mappe.get());
  if (format == nullptr) return std::unexpected(bibliotheksfehler(LXW_ERROR_MEMORY_MALLOC_FAILED));
  format_set_bold(format);
  innen_->formate.push_back(format);
  return Format{innen_->formate.size() - 1};
}

Ergebnis<void> Arbeitsmappe::text(std::uint64_t zeile, std::uint64_t spalte, const std::string& text,
                                  std::optional<Format> format) {
  if (auto ok = pruefe_zelle(zeile, spalte); !ok) return ok;
  // A missing format and a number beyond the list both fall back to the default format.
  lxw_format* f = format && format->nummer < innen_->formate.size() ? innen_->formate[format->nummer] : nullptr;
  return pruefe(worksheet_write_string(innen_->blatt, static_cast<lxw_row_t>(zeile), static_cast<lxw_col_t>(spalte),
                                       text.c_str(), f));
}

Ergebnis<void> Arbeitsmappe::zahl(std::uint64_t zeile, std::uint64_t spalte, double zahl) {
  if (auto ok = pruefe_zelle(zeile, spalte); !ok) return ok;
  return pruefe(worksheet_write_number(innen_->blatt, static_cast<lxw_row_t>(zeile), static_cast<lxw_col_t>(spalte),
                                       zahl, nullptr));
}

Ergebnis<void> Arbeitsmappe::spaltenbreite(std::uint64_t spalte, double breite) {
  // Row 0 is always in range, so only the column decides here.
  if (auto ok = pruefe_zelle(0, spalte); !ok) return ok;
  const auto s = static_cast<lxw_col_t>(spalte);
  return pruefe(worksheet_set_column(innen_->blatt, s, s, breite, nullptr));
}

Ergebnis<void> Arbeitsmappe::autofilter(std::uint64_t erste_zeile, std::uint64_t erste_spalte,
                                        std::uint64_t letzte_zeile, std::uint64_t letzte_spalte) {
  if (auto ok = pruefe_zelle(erste_zeile, erste_spalte); !ok) return ok;
  if (auto ok = pruefe_zelle(letzte_zeile, letzte_spalte); !ok) return ok;
  return pruefe(worksheet_autofilter(innen_->blatt, static_cast<lxw_row_t>(erste_zeile),
                                     static_cast<lxw_col_t>(erste_spalte), static_cast<lxw_row_t>(letzte_zeile),
                                     static_cast<lxw_col_t>(letzte_spalte)));
}

// The position names the first cell that scrolls: (1, 0) holds row 1 of the sheet in place and no
// column. The library call returns nothing, so only the range check can fail.
Ergebnis<void> Arbeitsmappe::fixieren(std::uint64_t zeile, std::uint64_t spalte) {
  if (auto ok = pruefe_zelle(zeile, spalte); !ok) return ok;
  worksheet_freeze_panes(innen_->blatt, static_cast<lxw_row_t>(zeile), static_cast<lxw_col_t>(spalte));
  return {};
}

Ergebnis<std::string> Arbeitsmappe::abschliessen() && {
  // workbook_close gibt die Mappe in jedem Fall frei.
  const lxw_error fehler = workbook_close(innen_->mappe.release());
  // From here the local owns the state, so file and descriptor go on each return path. The object
  // itself is empty afterwards and takes no further calls.
  auto innen = std::move(innen_);
  if (fehler != LXW_NO_ERROR) return std::unexpected(bibliotheksfehler(fehler));
  // Die Bibliothek schreibt ueber denselben Namen: der Deskriptor aus mkstemp
  // sieht die fertige Datei.
  return lies_ganz(innen->datei.fd());
}

}  // namespace xlsx_schreiber
