#pragma once

#include "kadu-daten/auswertung/auswertung.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Die Zahlen der Uebersicht einer Veranstaltung am Sportfesttag: Teilnehmer,
// Stand der Riegen und der Erfassung, Urkunden gesamt und je Klasse.
namespace kadu_daten {

// Eine Klasse der Uebersicht; alle Prozente von schueler_anzahl.
struct Klassenzeile {
  std::string klasse;
  std::int64_t schueler_anzahl = 0;
  std::int64_t ehren = 0;
  std::int64_t sieger = 0;
  std::int64_t teilnahme = 0;
  std::int64_t unvollstaendig = 0;  // unvollstaendig oder nicht einstufbar
  std::int64_t eingestuft = 0;
  std::int64_t eingestuft_prozent = 0;
  std::int64_t ehren_prozent = 0;
  std::int64_t sieger_prozent = 0;
  std::int64_t teilnahme_prozent = 0;
  std::int64_t unvollstaendig_prozent = 0;

  bool operator==(const Klassenzeile&) const = default;
};

// Die Urkundenzaehler einer Klasse, bevor ihre Zeile entsteht.
struct Klassenzaehler {
  std::string klasse;
  std::int64_t ehren = 0;
  std::int64_t sieger = 0;
  std::int64_t teilnahme = 0;
  std::int64_t unvollstaendig = 0;
};

// In der Reihenfolge, in der die Seite sie bekommt.
struct Dashboarddaten {
  std::int64_t schueler_gesamt = 0;
  std::int64_t riegen_gesamt = 0;
  std::int64_t riegen_fertig = 0;
  std::int64_t riegen_teilweise = 0;
  std::int64_t riegen_offen = 0;
  std::int64_t riegen_fertig_prozent = 0;
  std::int64_t riegen_teilweise_prozent = 0;
  std::int64_t riegen_offen_prozent = 0;
  std::int64_t teilnahmen_gesamt = 0;
  std::int64_t teilnahmen_erfasst = 0;
  std::int64_t teilnahmen_prozent = 0;
  std::int64_t urkunden_ehren = 0;
  std::int64_t urkunden_sieger = 0;
  std::int64_t urkunden_teilnahme = 0;
  std::int64_t urkunden_unvollstaendig = 0;
  std::int64_t urkunden_eingestuft_gesamt = 0;
  std::int64_t urkunden_eingestuft_prozent = 0;
  std::int64_t urkunden_ehren_prozent = 0;
  std::int64_t urkunden_sieger_prozent = 0;
  std::int64_t urkunden_teilnahme_prozent = 0;
  std::int64_t urkunden_unvollstaendig_prozent = 0;
  std::vector<Klassenzeile> klassen;  // natuerlich nach Klasse
};

// Teilnahmen einer Riege und wie viele davon einen Wert haben.
struct Riegenstand {
  std::size_t teilnahmen = 0;
  std::size_t erfasst = 0;
};
using Riegenstaende = std::unordered_map<std::int64_t, Riegenstand>;

// Die Teilnahmen je riege_id, auch die einer Riege, die es nicht mehr gibt.
Riegenstaende riegenstaende(std::span<const Teilnahme> teilnahmen);
// Wie viele Riegen diesen Stand haben; "gruen" zaehlt "hellgruen" mit.
std::int64_t riegen_mit_status(std::span<const Riege> riegen, const Riegenstaende& staende,
                               kadu_kern::Riegenstatus status);

// Die Zeilen der Zaehler in ihrer Reihenfolge; die Teilnehmerzahl zaehlt Klassen
// Byte fuer Byte ("5a", "5A" und "5a " sind drei).
std::vector<Klassenzeile> klassen_statistik(std::span<const Klassenzaehler> zaehler,
                                            std::span<const Schueler> schueler);

// Alle Zahlen aus den geladenen Zeilen und der Auswertung derselben Teilnehmer.
Dashboarddaten dashboard_daten(std::span<const Schueler> schueler, std::span<const Riege> riegen,
                               std::span<const Teilnahme> teilnahmen, const kadu_kern::Auswertung& auswertung);

// Laedt die Teilnehmer (sortiert), Riegen und Teilnahmen, wertet aus und zaehlt.
Ergebnis<Dashboarddaten> berechne_dashboard(Verbindung& verbindung, const Wertungsgrundlage& grundlage);

}  // namespace kadu_daten
