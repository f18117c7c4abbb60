// Die Ergebnisausfuhr bei 2000 Teilnehmern: die Tabelle (Auswertung eingeschlossen),
// ihr CSV-Text und die Arbeitsmappe. Die Mappe wird mit einer schlichten Schleife
// ueber libxlsxwriter verglichen, die dieselben Zellen mit denselben Aufrufen in eine
// temporaere Datei schreibt und sie zuruecklieest: das Verhaeltnis ist der Aufschlag
// der Schicht um die Bibliothek.

#include "bench/auswertung.hpp"
#include "bench/bench_hilfen.hpp"

#include "kadu-daten/auswertung/ergebnisexport.hpp"

#include <xlsxwriter.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>

namespace {

using bench::pruefe;

// Odd for a single middle run; main lowers it to 1 for the short run before anything is timed.
int Runden = 15;

// Runs f once untimed, then converts the median from microseconds: 2500 µs become 2.5 ms.
double median_ms(const std::function<void()>& f) {
  f();
  return bench::median_mikrosekunden(f, Runden) / 1000.0;
}

// Dieselben Zellen wie xlsx_bytes, ohne jede Pruefung darum herum.
std::string schlichte_mappe(const kadu_daten::ExportTabelle& tabelle, const std::filesystem::path& ordner) {
  // mkstemps replaces the six X and needs the length of what follows them, 5 for ".xlsx". The
  // descriptor only reserves the name and is closed again, since the library opens the file by its
  // path.
  std::string pfad = (ordner / "roh-XXXXXX.xlsx").string();
  const int fd = ::mkstemps(pfad.data(), 5);
  if (fd < 0) bench::abbruch("mkstemps");
  ::close(fd);
  // The options hold a bare pointer into this string, so it must live until workbook_close has
  // used the folder for its temporary files.
  std::string temp = ordner.string();
  lxw_workbook_options optionen{};
  optionen.tmpdir = temp.data();
  lxw_workbook* mappe = workbook_new_opt(pfad.c_str(), &optionen);
  lxw_worksheet* blatt = workbook_add_worksheet(mappe, "Ergebnisse");
  lxw_format* fett = workbook_add_format(mappe);
  format_set_bold(fett);
  for (std::size_t c = 0; c < tabelle.kopfzeile.size(); ++c) {
    const auto s = static_cast<lxw_col_t>(c);
    worksheet_write_string(blatt, 0, s, tabelle.kopfzeile[c].c_str(), fett);
    worksheet_set_column(blatt, s, s, kadu_daten::spaltenbreite(tabelle.kopfzeile[c]), nullptr);
  }
  for (std::size_t i = 0; i < tabelle.zeilen.size(); ++i) {
    // Row 0 holds the header, so entry i goes to row i + 1.
    const auto z = static_cast<lxw_row_t>(i + 1);
    for (std::size_t c = 0; c < tabelle.zeilen[i].size(); ++c) {
      const auto& zelle = tabelle.zeilen[i][c];
      // A cell that is neither text nor number writes nothing and stays empty in the sheet.
      if (const auto* t = std::get_if<kadu_daten::ExportText>(&zelle)) {
        worksheet_write_string(blatt, z, static_cast<lxw_col_t>(c), t->text.c_str(), nullptr);
      } else if (const auto* n = std::get_if<kadu_daten::ExportZahl>(&zelle)) {
        worksheet_write_number(blatt, z, static_cast<lxw_col_t>(c), n->zahl, nullptr);
      }
    }
  }
  // Both ends are inclusive: with 8000 entries the filter spans rows 0 to 8000. The last column is
  // size() - 1, so the header must not be empty.
  worksheet_autofilter(blatt, 0, 0, static_cast<lxw_row_t>(tabelle.zeilen.size()),
                       static_cast<lxw_col_t>(tabelle.kopfzeile.size() - 1));
  worksheet_freeze_panes(blatt, 1, 0);
  // The file is only written here, so it cannot be read earlier. The call also frees the workbook,
  // after which blatt and fett must not be used.
  if (workbook_close(mappe) != LXW_NO_ERROR) bench::abbruch("workbook_close");
  std::ifstream datei(pfad, std::ios::binary);
  // The extra parentheses around the first iterator stop the line from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  ::unlink(pfad.c_str());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const auto lauf = bench::lauf_aus(argc, argv);
  if (lauf.kurz) Runden = 1;
  const int n = lauf.waehle(50, 2000);
  auto v = bench::neue_veranstaltung(n);
  auto db = pruefe(kadu_daten::oeffne_datenbank(v->pfade.datenbank, bench::Schluessel), "oeffnen");
  const kadu_kern::Wertungsmodus modus{.sprint_messgenauigkeit = "zehntel"};
  std::printf("Ergebnisausfuhr: %d Teilnehmer mit je 4 Teilnahmen, Median aus %d Laeufen\n\n", n, Runden);

  // Filled by the first measurement and then the input of the other three, so export_tabelle has
  // to run first. Each run assigns the table anew, and the last one stays.
  kadu_daten::ExportTabelle tabelle;
  const double tabelle_ms =
      median_ms([&] { tabelle = pruefe(kadu_daten::export_tabelle(db, v->grundlage(modus)), "export_tabelle"); });
  std::size_t csv_groesse = 0;
  const double csv_ms = median_ms([&] { csv_groesse = kadu_daten::csv_text(tabelle).size(); });
  std::size_t mappe_groesse = 0;
  // The lambda checks the result in every run, so a failed export ends the program instead of
  // being timed as a fast one.
  const double mappe_ms = median_ms([&] {
    auto bytes = kadu_daten::xlsx_bytes(tabelle, v->ordner);
    if (!bytes) bench::abbruch("xlsx_bytes: " + bytes.error().text);
    mappe_groesse = bytes->size();
  });
  std::size_t roh_groesse = 0;
  const double roh_ms = median_ms([&] { roh_groesse = schlichte_mappe(tabelle, v->ordner).size(); });

  std::printf("  export_tabelle (%zu Zeilen, %zu Spalten): %8.3f ms\n", tabelle.zeilen.size(),
              tabelle.kopfzeile.size(), tabelle_ms);
  std::printf("  CSV-Text (%zu Bytes):                    %8.3f ms\n", csv_groesse, csv_ms);
  std::printf("  Arbeitsmappe (%zu Bytes):                %8.3f ms\n", mappe_groesse, mappe_ms);
  std::printf("  schlichte Schleife (%zu Bytes):          %8.3f ms\n\n", roh_groesse, roh_ms);
  bench::verhaeltnis_zeile("Ausfuhr: Arbeitsmappe (" + std::to_string(n) + " Teilnehmer)", mappe_ms, roh_ms, "ms",
                           1.5);
  return 0;
}
