#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <memory>

#include "kadu-server/serverfehler.hpp"
#include "plattform/einbettung/einbettung.hpp"
#include "plattform/schablone/schablone.hpp"

// Die Vorlagen-Umgebung des Programms: alle eingebauten Seitenvorlagen, einmal beim
// Start uebersetzt, mit den Filtern, Funktionen und Ausgaberegeln, auf die sich die
// Vorlagen verlassen. Nach dem Bau wird sie nur noch gelesen; viele Threads rendern
// zugleich ohne Sperre daraus.
//
//   auto u = kadu_server::vorlagen::umgebung(routen);   // einmal beim Start
//   if (!u) ... u.error().text()                   // "Template x.html fehlerhaft: ..."
//   auto html = u->rendere("veranstaltung.html", kontext);
namespace kadu_server {
class Routentabelle;
}

namespace kadu_server::vorlagen {

using Umgebung = schablone::Umgebung;

// Die Umgebung mit allen eingebauten Vorlagen (Ordner "templates", Unterordner als
// Namensteil, etwa "zusatz/selbsttest.html"). Ein Fehler ist ein Baufehler des
// Programms: "Template {} ist kein UTF-8" oder "Template {} fehlerhaft: {}" mit dem
// vollen Fehlertext der Maschine (Art, Einzelheit, Vorlage und Zeile).
// url_for baut mit der gegebenen Routentabelle.
ServerErgebnis<Umgebung> umgebung(std::shared_ptr<const Routentabelle> routen);
// Dasselbe aus gegebenen Dateien; fuer Tests und fuer umgebung() selbst.
ServerErgebnis<Umgebung> umgebung_aus(std::span<const einbettung::Datei> dateien,
                                      std::shared_ptr<const Routentabelle> routen);
// Die eingebauten Vorlagendateien, nach Namen sortiert.
std::span<const einbettung::Datei> eingebaute_vorlagen();

// Der Ausgabeformatierer: undefiniert schreibt nichts, sicherer Text und nicht
// maskierte Vorlagen schreiben den Text, sonst maskiert.
schablone::Ergebnis<void> formatierer(std::string& ausgabe, const schablone::Wert& wert,
                                      const schablone::Renderzustand& zustand);
// Text eines Vorlagenwerts: nichts fuer undefiniert, "None", "True"/"False", sonst
// die Standard-Textform (2.0 als "2.0").
std::optional<std::string> vorlagenwert_als_text(const schablone::Wert& wert);
// & < > " ' werden zu &amp; &lt; &gt; &#34; &#39;; auch fuer handgeschriebenes HTML.
std::string html_maskieren(std::string_view text);

// Die Filter und Funktionen einzeln, wie die Umgebung sie registriert.
schablone::Ergebnis<schablone::Wert> kuerze_vornamen(const schablone::Wert& wert, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> deutsches_datum(const schablone::Wert& wert, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> iso_datum(const schablone::Wert& wert, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> anzahl(const schablone::Wert& wert, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> komma(const schablone::Wert& wert, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> einheit_name(const schablone::Wert& wert, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> url_for(const Routentabelle& routen, const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> altersangabe(const schablone::Argumente& argumente);
schablone::Ergebnis<schablone::Wert> klassenangabe(const schablone::Argumente& argumente);

// Ein lokales Datum mit Uhrzeit (Bruchteile von Sekunden, ohne Zeitzone) fuer
// Vorlagen: druckt sich als "%Y-%m-%d %H:%M:%S" und kennt strftime(format).
class DatumZeit final : public schablone::Objekt {
 public:
  // Nichts bei einem ungueltigen Datum oder einer Uhrzeit ausserhalb des Tages.
  static std::optional<DatumZeit> erstelle(std::chrono::year_month_day datum, std::chrono::nanoseconds tageszeit);
  // Der Zeitpunkt in der lokalen Zeitzone des Rechners.
  static DatumZeit lokal(std::chrono::system_clock::time_point zeitpunkt);
  // Eine schon lokale Zeit, wie die Uhr der Datenablage sie liefert.
  static DatumZeit lokal(std::chrono::local_time<std::chrono::nanoseconds> zeit);

  std::chrono::year_month_day datum() const noexcept { return datum_; }
  std::chrono::nanoseconds tageszeit() const noexcept { return tageszeit_; }

  // Als Vorlagenwert (ein geteiltes Objekt).
  schablone::Wert wert() const;

  // Formatiert mit den strftime-Umwandlungen (%d, %m, %Y, %H, %M, %S, ...); eine
  // unbekannte oder ohne Zeitzone sinnlose Umwandlung (%z, %Z, %s) ergibt nichts.
  std::optional<std::string> formatiere(std::string_view format) const;

  std::string_view typname() const noexcept override;
  schablone::Ergebnis<schablone::Wert> methode(std::string_view name,
                                               const schablone::Argumente& argumente) const override;
  void schreibe_text(std::string& ziel) const override;
  std::optional<std::partial_ordering> vergleiche(const schablone::Objekt& anderes) const override;

 private:
  DatumZeit(std::chrono::year_month_day datum, std::chrono::nanoseconds tageszeit) noexcept
      : datum_(datum), tageszeit_(tageszeit) {}
  std::chrono::year_month_day datum_;
  std::chrono::nanoseconds tageszeit_;
};

}  // namespace kadu_server::vorlagen
