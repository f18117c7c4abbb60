/*
 * Serves the results report page, records that the report was printed, and hands out the results
 * table as a CSV or XLSX download. Each handler draws its data from the Seite of the request and
 * turns a failed step into an error answer at once, so a page or download is built only after
 * every step before it succeeded. Both exports start from the same table and differ in how they
 * serialise it. The handlers are local to this translation unit and reach the server through the
 * route list at the end.
 */
#include "kadu-server/seiten/ergebnisbericht.hpp"

#include <filesystem>
#include <system_error>

#include "kadu-daten/auswertung/bericht.hpp"
#include "kadu-daten/auswertung/ergebnisexport.hpp"
#include "kadu-daten/ordner/roter_faden.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

using schablone::Abbildung;
using schablone::Wert;

constexpr std::string_view CsvTyp = "text/csv; charset=utf-8";
constexpr std::string_view XlsxTyp = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// Shared by both places where the XLSX export can fail, so the message names the export whether
// the temp folder or the workbook was the cause.
constexpr std::string_view ExcelFehler = "Excel-Export: ";

// Evaluates the event afresh on each request and condenses the result to counts for the template;
// nothing is kept for the next call.
Antwort ergebnisbericht_uebersicht(Seite& seite) {
  auto g = seite.grundlage();
  if (!g) return seite.fehler(g.error());
  auto v = kadu_daten::werte_veranstaltung_aus(g->db, g->wertung());
  if (!v) return seite.fehler(v.error());
  const auto z = kadu_daten::berichtszahlen(v->schueler, v->auswertung);
  // Refers into g, so g has to stay alive until the template has been rendered.
  const auto& einstellungen = g->veranstaltung.einstellungen;
  return seite.rendere("ergebnisbericht.html",
                       {
                           {"bericht", Wert(Abbildung{
                                           {"teilnehmer_weiblich", Wert(z.teilnehmer_weiblich)},
                                           {"teilnehmer_maennlich", Wert(z.teilnehmer_maennlich)},
                                           {"teilnehmer_gesamt", Wert(z.teilnehmer_gesamt)},
                                           {"urkunden_teilnahme", Wert(z.urkunden_teilnahme)},
                                           {"urkunden_sieger", Wert(z.urkunden_sieger)},
                                           {"urkunden_ehren", Wert(z.urkunden_ehren)},
                                           {"urkunden_gesamt", Wert(z.urkunden_gesamt)},
                                       })},
                           {"veranstalter", Wert(einstellungen.veranstalter)},
                           {"veranstaltungsdatum", Wert(einstellungen.datum)},
                           {"wettkampfbezeichnung", Wert(einstellungen.veranstaltungstyp)},
                           {"version", Wert(programmversion())},
                       });
}

// Stores the time under the key bericht_erstellt_am for the open event. Success is a 204 without a
// body, so the calling page stays as it is. Because it changes stored data, its route accepts POST
// only.
Antwort ergebnisbericht_gedruckt_markieren(Seite& seite) {
  auto v = seite.veranstaltung();
  if (!v) return seite.fehler(v.error());
  if (auto gesetzt = kadu_daten::setze_roter_faden_zeitpunkt(seite.zustand().datenablage, **v, "bericht_erstellt_am");
      !gesetzt) {
    return seite.fehler(gesetzt.error());
  }
  return Antwort::leer(204);
}

// First half of both exports. It passes the data error on unchanged and leaves it to the caller to
// make an answer of it.
kadu_daten::Ergebnis<kadu_daten::ExportTabelle> tabelle_der_anfrage(Seite& seite) {
  auto g = seite.grundlage();
  if (!g) return std::unexpected(g.error());
  return kadu_daten::export_tabelle(g->db, g->wertung());
}

// "kadu-ergebnisse_%Y-%m-%d_%H-%M-%S" und die Endung, nach der Uhr der Ablage.
std::string dateiname(const Seite& seite, std::string_view endung) {
  // The time is joined with hyphens, 14:07:09 becoming 14-07-09, because Windows does not allow a
  // colon in file names. The ending must bring its own dot.
  return kadu_daten::zeit_text(seite.zustand().datenablage.jetzt(), "kadu-ergebnisse_%Y-%m-%d_%H-%M-%S") +
         std::string(endung);
}

// Once the table exists there is no further error exit here, unlike in the XLSX export, which also
// depends on the file system.
Antwort ergebnis_export_csv(Seite& seite) {
  auto tabelle = tabelle_der_anfrage(seite);
  if (!tabelle) return seite.fehler(tabelle.error());
  std::string koerper = kadu_daten::csv_text(*tabelle);
  return download_antwort(std::move(koerper), CsvTyp, dateiname(seite, ".csv"));
}

Antwort ergebnis_export_xlsx(Seite& seite) {
  auto tabelle = tabelle_der_anfrage(seite);
  if (!tabelle) return seite.fehler(tabelle.error());
  // TMPDIR wie fuer jedes Programm; die Mappe bekommt darunter eine eigene Datei.
  std::error_code fehler;
  // The overload with an error code reports a missing or unusable temp folder through fehler
  // instead of throwing, so it can be answered like the other failures.
  const auto temp_ordner = std::filesystem::temp_directory_path(fehler);
  if (fehler) return interner_fehler(std::string(ExcelFehler) + fehler.message());
  auto bytes = kadu_daten::xlsx_bytes(*tabelle, temp_ordner);
  if (!bytes) return interner_fehler(std::string(ExcelFehler) + bytes.error().text);
  return download_antwort(std::move(*bytes), XlsxTyp, dateiname(seite, ".xlsx"));
}

}  // namespace

// The endpoint names of the exports start with ergebnisbericht_export, the handlers with
// ergebnis_export, so search for both when renaming. The three routes that evaluate results are
// marked schwer; the print mark only stores a time and keeps the default.
std::vector<Route> ergebnisbericht_routen() {
  return {
      {.endpunkt = "ergebnisbericht.ergebnisbericht_uebersicht",
       .regeln = {"/ergebnisbericht"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = ergebnisbericht_uebersicht},
      {.endpunkt = "ergebnisbericht.ergebnisbericht_gedruckt_markieren",
       .regeln = {"/ergebnisbericht/gedruckt-markieren"},
       .methoden = {"POST"},
       .handler = ergebnisbericht_gedruckt_markieren},
      // GET antwortet auch auf HEAD.
      {.endpunkt = "ergebnisbericht.ergebnisbericht_export_xlsx",
       .regeln = {"/ergebnisbericht/export.xlsx"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = ergebnis_export_xlsx},
      {.endpunkt = "ergebnisbericht.ergebnisbericht_export_csv",
       .regeln = {"/ergebnisbericht/export.csv"},
       .methoden = {"GET"},
       .aufwand = Aufwand::schwer,
       .handler = ergebnis_export_csv},
  };
}

}  // namespace kadu_server::seiten
