#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kadu-server/antwort.hpp"
#include "kadu-server/url.hpp"

// Die Routentabelle: eine Zeile je Endpunkt mit Name, Regel, Methoden, Zugang,
// Koerpergrenze, Grenze kleiner Koerper, Aufwand und Handler. Aus ihr allein kommen der
// Router, url_for, die Koerpergrenzen, die Geraeteregel und die Grenze schwerer Anfragen.
//
//   Route{.endpunkt = "schueler.schueler_anlegen", .regeln = {"/schueler/neu"},
//         .methoden = {"GET", "POST"}, .handler = schueler_anlegen}
namespace kadu_server {

class Seite;
using SeitenHandler = std::function<Antwort(Seite&)>;

inline constexpr std::uint64_t StandardKoerpergrenze = 2ull * 1024 * 1024;
// Das automatische Speichern eines Felds: ein kleines JSON-Objekt (Teilnahme, Veranstaltung,
// Wert, bisheriger Wert, Messmethode). Was darueber liegt, ist keine Anfrage der Seite.
inline constexpr std::uint64_t AutosaveKoerpergrenze = 4ull * 1024;
// Die Riegenvorschau des Teilnehmerformulars: Geschlecht, Klasse und Geburtsjahr. Ihr
// JSON wird ganz gelesen, und jedes Element kostet ein Vielfaches seiner Bytes.
inline constexpr std::uint64_t VorschauKoerpergrenze = 4ull * 1024;
// Sicherungen, Archive und Importdateien.
inline constexpr std::uint64_t UploadKoerpergrenze = 256ull * 1024 * 1024;
// Die Hintergrundvorlagen der Urkunden.
inline constexpr std::uint64_t VorlagenKoerpergrenze = 20ull * 1024 * 1024;
// Bis hierher ist das Formular einer Riege ein kleiner Koerper (eigene Plaetze neben den
// grossen, die langsame Geraete belegen koennen): Chromium sendet je Zeile gut 139 Bytes
// (Leistung und bisherige Leistung mit Hundertsteln, Marke, Teilnehmer und Messmethode,
// siebenstellige Ids), 500 Zeilen also 70 KB; 256 KiB tragen gut 1800 Zeilen, auch eine
// Riege mit allen 1776 Teilnehmern einer grossen Schule. Kleine Koerper halten damit
// hoechstens 256 Plaetze mal 256 KiB, 64 MiB.
inline constexpr std::uint64_t RiegenformularKleinBis = 256ull * 1024;

inline constexpr std::string_view NurHauptrechnerTitel = "Nur am Hauptrechner";
inline constexpr std::string_view NurHauptrechnerText =
    "Diese Aktion ist nur direkt an diesem Rechner möglich, nicht über ein anderes Gerät im Netzwerk.";

// Wer einen Endpunkt benutzen darf. Der Hauptrechner ist 127.0.0.1 oder ::1.
enum class Geraete {
  alle,
  hauptrechner,
  // GET und HEAD fuer alle, die anderen Methoden nur der Hauptrechner.
  hauptrechner_beim_aendern,
};
// Wie ein anderes Geraet abgewiesen wird; der Handler laeuft dann nicht, der
// Koerper wird nicht gelesen.
enum class Abweisung {
  // Flash "error" mit NurHauptrechnerText und Weiterleitung zur Veranstaltungsliste.
  weiterleitung,
  // 403 mit {"fehler": NurHauptrechnerText, "ok": false}.
  json,
};
struct Zugang {
  Geraete geraete = Geraete::alle;
  Abweisung abweisung = Abweisung::weiterleitung;
};
inline constexpr Zugang FuerAlle{};
inline constexpr Zugang NurHauptrechner{Geraete::hauptrechner, Abweisung::weiterleitung};
inline constexpr Zugang AendernNurHauptrechner{Geraete::hauptrechner_beim_aendern, Abweisung::weiterleitung};
inline constexpr Zugang NurHauptrechnerJson{Geraete::hauptrechner, Abweisung::json};
inline constexpr Zugang AendernNurHauptrechnerJson{Geraete::hauptrechner_beim_aendern, Abweisung::json};

// Was eine Anfrage anderer Geraete den Hauptrechner kostet. Von schweren (PDFs,
// Ausfuhren, Seiten ueber die ganze Veranstaltung) laufen nur wenige zugleich, insgesamt
// und je Geraet (`Lastgrenze`), gezaehlt ab dem Beginn der Arbeit nach dem Koerper;
// darueber antwortet der Verteiler 503, ohne dass der Handler laeuft. Eine schwere Seite
// (GET) nimmt keinen Koerper. Der Hauptrechner zaehlt nie.
enum class Aufwand { leicht, schwer };

struct Route {
  std::string endpunkt;
  // In der Schreibweise der Endpunkte ("/schueler/<int:schueler_id>/bearbeiten",
  // "/static/<path:filename>"); die erste passende baut die URLs.
  std::vector<std::string> regeln;
  // "GET" und "POST"; GET antwortet auch auf HEAD.
  std::vector<std::string> methoden;
  Zugang zugang = FuerAlle;
  std::uint64_t koerpergrenze = StandardKoerpergrenze;
  // Bis zu so vielen Bytes ist ein Koerper der Route klein; ohne Angabe gilt die Grenze
  // des Adapters (16 KiB). Nur fuer Formulare der Stationen, die mit der Veranstaltung wachsen.
  std::optional<std::uint64_t> koerper_klein_bis = {};
  Aufwand aufwand = Aufwand::leicht;
  // Leer, solange es die Seite noch nicht gibt: die Adresse antwortet dann wie eine
  // ohne Route, url_for kennt sie schon.
  SeitenHandler handler = {};
};

enum class Konverter { String, Path, Int };

// Ein Stueck einer Regel: fester Text oder ein Platzhalter mit Namen und Konverter.
struct RegelTeil {
  bool platzhalter = false;
  std::string text;  // der feste Text, oder der Name des Platzhalters
  Konverter konverter = Konverter::String;
  bool operator==(const RegelTeil&) const = default;
};

// Zerlegt eine Regel; eine kaputte Regel ergibt die Meldung.
std::expected<std::vector<RegelTeil>, std::string> regel_zerlegen(std::string_view regel);

// Ob der Zugang diese Methode von diesem Geraet erlaubt.
bool zugang_erlaubt(Zugang zugang, std::string_view methode, bool hauptrechner);

class Routentabelle {
 public:
  // Prueft jede Zeile (lesbare Regeln, Platzhalter als ganze Segmente, nur GET und
  // POST, jeder Endpunkt einmal); ein Fehler ist ein Baufehler und wirft
  // std::logic_error. Die Route der statischen Dateien ("static") haengt die
  // Tabelle selbst hinten an.
  explicit Routentabelle(std::vector<Route> routen);

  const std::vector<Route>& routen() const { return routen_; }
  const Route* route(std::string_view endpunkt) const;

  std::expected<std::string, UrlFehler> baue_url(std::string_view endpunkt, const UrlParameter& parameter) const;
  // "_anchor" wird zum Fragment (unkodiert), alles andere wie bei baue_url.
  std::expected<std::string, UrlFehler> url_for(std::string_view endpunkt, UrlParameter parameter) const;

  struct Treffer {
    const Route* route = nullptr;
    std::vector<std::pair<std::string, std::string>> parameter;  // noch kodiert
  };
  // Nur Zeilen mit Handler; ein fester Teil geht einem Platzhalter vor, der dem Rest.
  Treffer finden(std::string_view pfad) const;
  // Die Grenze der gefundenen Route, sonst StandardKoerpergrenze.
  std::uint64_t koerpergrenze(std::string_view pfad) const;

 private:
  struct Segment {
    enum class Art { Fest, Parameter, Rest };
    Art art;
    std::string text;  // fester Text oder Parametername
  };
  struct Regel {
    std::size_t route;
    std::vector<RegelTeil> teile;
    std::vector<Segment> segmente;
  };

  std::vector<Route> routen_;
  std::vector<Regel> regeln_;
  // Die Regeln mit Handler nach ihrem ersten Segment, wenn es fest ist, sonst in
  // `offener_anfang_`; je in der Reihenfolge der Tabelle. Gleichrangig koennen nur
  // Regeln derselben Gruppe sein.
  std::map<std::string, std::vector<std::size_t>, std::less<>> nach_anfang_;
  std::vector<std::size_t> offener_anfang_;
};

}  // namespace kadu_server
