#pragma once

#include "kadu-daten/datenbank/disziplinen.hpp"
#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-daten/datenbank/riegen.hpp"
#include "kadu-daten/riegen/riegenplanung.hpp"
#include "kadu-daten/datenbank/schueler.hpp"
#include "kadu-daten/datenbank/verbindung.hpp"
#include "kadu-daten/erfassung/speichern.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

// Riegenbildung: aus dem Plan werden Riegen und Teilnahmen, danach werden alle
// Riegen nach den Kriterien neu nummeriert und Teilnehmer ohne Nummer nummeriert.
// Eine Bildung fuegt nur hinzu, und nie eine zweite Teilnahme eines Teilnehmers in
// einer Disziplin: wer schon eine hat, behaelt sie, auch wenn seine Gruppe heute
// eine andere ist (eine Klasse geaendert, andere Kriterien).
namespace kadu_daten {

__extension__ using Ganzzahl128 = __int128;

struct Riegenbildungsergebnis {
  // "{Name} ({Jungen|Mädchen}, {Bereich})" je Disziplin ohne Teilnehmer, nach id.
  std::vector<std::string> disziplinen_ohne_teilnehmer;
  std::int64_t neue_riegen = 0;
  std::int64_t neue_teilnahmen = 0;
  std::int64_t nummerierte_teilnehmer = 0;  // Teilnehmer, die eben ihre Nummer bekamen
  // Teilnehmer, die in mindestens einer Disziplin ihre Riege behielten, obwohl der
  // Plan sie heute in eine andere Gruppe setzt.
  std::int64_t behaltene_teilnehmer = 0;
  // Riegen, die schon eine Nummer hatten und jetzt eine andere tragen (neue zaehlen nicht).
  std::int64_t umnummerierte_riegen = 0;

  bool operator==(const Riegenbildungsergebnis&) const = default;
};

// Der Satz fuer die Meldung einer Aenderung, die Riegen neu nummeriert hat: gedruckte
// Riegenblaetter tragen dann alte Nummern. Nichts, wenn keine Nummer sich geaendert hat.
std::optional<std::string> riegennummern_hinweis(const Riegenbildungsergebnis& ergebnis);

// Ein Teil des Nummerierungsschluessels einer Riege. Jede Zahl ordnet vor jedem
// Text, Texte Byte fuer Byte; ein Schluessel, der Anfang eines anderen ist, zuerst.
using Schluesselteil = std::variant<Ganzzahl128, std::string>;
using Nummerierungsschluessel = std::vector<Schluesselteil>;

// Die Arbeitskopie einer Bildung: Riegen je Disziplin (aufsteigende id) und
// Teilnehmer je Riege (aufsteigende Teilnahme-id), fortgeschrieben beim Einfuegen.
struct Riegenindex {
  struct Eintrag {
    std::string klasse;
    std::int64_t id = 0;
    std::optional<std::string> kriterien;
  };
  struct Riegenangabe {
    std::int64_t disziplin_id = 0;
    std::string klasse;
  };
  std::unordered_map<std::int64_t, std::vector<Eintrag>> riegen_je_disziplin;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> schueler_je_riege;
  std::unordered_map<std::int64_t, Riegenangabe> riegen_nach_id;
  // Je Disziplin und Teilnehmer die Riege seiner ersten Teilnahme dort.
  std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, std::int64_t>> riege_je_disziplin_und_schueler;

  // Die Riege, in der der Teilnehmer in der Disziplin schon steht, oder nichts.
  const Riegenangabe* riege_des_teilnehmers(std::int64_t disziplin_id, std::int64_t schueler_id) const;
};

// Wahr genau fuer die Kriterien, die nur aus dem Wort "klasse" bestehen.
bool nur_klasse(const Riegenkriterien& kriterien);

// Bildet die Riegen in einer Transaktion ab "BEGIN IMMEDIATE": findet oder legt je
// Disziplin und Gruppe eine Riege an (eine neue nur, wenn jemand in sie kommt),
// ergaenzt die Teilnahmen der Teilnehmer, die in der Disziplin noch keine haben, traegt die
// Kriterien in Riegen ohne sie nach, nummeriert alle Riegen neu und gibt jedem
// Teilnehmer ohne Nummer eine (vergebe_nummern). Ein Absturz laesst so nie Riegen
// mit Teilnehmern ohne Nummer stehen.
Ergebnis<Riegenbildungsergebnis> bilde_riegen(Verbindung& verbindung, const Riegenkriterien& kriterien,
                                              std::int64_t jahr, kadu_kern::Wertungssystem wertungssystem);

// Loescht alle Teilnahmen (mit ihren Ergebnissen) und alle Riegen und schreibt,
// wenn es Riegen gab, den Verlaufseintrag "riegen_loeschen" mit dem Schnappschuss
// davor, alles in einer Transaktion: ohne Eintrag, der es rueckgaengig macht, bleibt
// nichts geloescht. Gibt die Zahl der Riegen.
Ergebnis<std::int64_t> loesche_riegen(Verbindung& verbindung, const Aenderungsquelle& quelle);

// Die gespeicherte Form der Kriterien: ein JSON-Array in ASCII, ["a", "b"],
// Zeichen ausserhalb von ASCII als \u mit vier kleinen Hex-Ziffern.
std::string kriterien_als_json(const Riegenkriterien& kriterien);

Nummerierungsschluessel riegen_sortierschluessel(const Riege& riege, const Disziplin& disziplin,
                                                 const Riegenkriterien& kriterien, bool nur_klasse);

// Die ASCII-Ziffern des Textes als eine Zahl ("Klasse 7c2" ergibt 72); ohne
// Ziffern oder bei Ueberlauf 0.
Ganzzahl128 klassenziffern(std::string_view text);

// Schritte der Bildung, auf der Arbeitskopie.
// Alle Riegen und "SELECT riege_id, schueler_id FROM teilnahme ORDER BY id".
Ergebnis<Riegenindex> lade_riegenindex(Verbindung& verbindung);
std::optional<std::int64_t> finde_riege(const Riegenindex& index, std::int64_t disziplin_id, std::string_view schluessel);
Ergebnis<std::int64_t> lege_riege_an(Verbindung& verbindung, Riegenindex& index, std::int64_t disziplin_id,
                                     std::string_view schluessel, const std::optional<std::string>& kriterien);
Ergebnis<std::int64_t> lege_teilnahme_an(Verbindung& verbindung, Riegenindex& index, std::int64_t riege_id,
                                         std::span<const Schueler* const> mitglieder);

}  // namespace kadu_daten
