#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-server/erweiterungen.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

// Die Antwort, wie Schichten und Handler sie bauen, und alle ihre Konstruktoren an
// einer Stelle: HTML, Text, JSON, Download, Weiterleitung, die Seite fuer nicht
// Gefundenes und der interne Fehler.
namespace kadu_server {

using Kopfzeile = http_adapter::Kopfzeile;
using Inhalt = http_adapter::Inhalt;

struct Antwort {
  unsigned status = 200;
  std::vector<Kopfzeile> kopfzeilen;
  Inhalt koerper;
  // Anhaenge fuer die Schichten, etwa der Fehlerbericht.
  Erweiterungen erweiterungen;

  // "text/html; charset=utf-8"
  static Antwort html(std::string text, unsigned status = 200);
  // "text/plain; charset=utf-8"
  static Antwort text(std::string text, unsigned status = 200);
  // Ohne Koerper und ohne Content-Type.
  static Antwort leer(unsigned status);

  const std::string* kopf(std::string_view name) const;
  // Ersetzt alle Felder dieses Namens durch eines.
  void kopf_setzen(std::string_view name, std::string wert);
  void kopf_hinzufuegen(std::string name, std::string wert);
};

// Welche Seite die Fehlerseiten-Schicht zu einem Bericht zeigt.
enum class Fehlerfall {
  Allgemein,         // die Fehlerseite mit dem Bericht (anderen Geraeten nur die Fehlernummer)
  DatentraegerVoll,  // die Seite des vollen Datentraegers (507)
  // Der Datentraeger nahm ein Schreiben nicht sicher an: jedem Geraet 503 mit dem Grund
  // und dem Weg zurueck, nie die allgemeine Fehlerseite. NichtBestaetigt: ob es gilt,
  // steht nicht fest (UngesichertText); NichtSicher: es gilt schon
  // (GespeichertNichtSicherText).
  NichtBestaetigt,
  NichtSicher,
};

// Der Fehlertext, den die Fehlerseiten-Schicht als Bericht ablegt und zeigt; haengt an
// einer Antwort. Der Fall kommt aus der Art des Fehlers, nie aus seinem Text.
struct Fehlerbericht {
  std::string text;
  Fehlerfall fall = Fehlerfall::Allgemein;
  // Die Antwort sagt selbst, was geschah: die Schicht legt nur den Bericht ab.
  bool antwort_bleibt = false;
};

// Der Fall eines Fehlers, der sagt, was er ueber den Datentraeger weiss
// (`datentraegerfall()`): die Fehler des Speichers und des Imports.
template <class F>
Fehlerfall fehlerfall_von(const F& fehler) {
  switch (fehler.datentraegerfall()) {
    case kadu_daten::Datentraegerfall::Voll: return Fehlerfall::DatentraegerVoll;
    case kadu_daten::Datentraegerfall::NichtBestaetigt: return Fehlerfall::NichtBestaetigt;
    case kadu_daten::Datentraegerfall::NichtSicher: return Fehlerfall::NichtSicher;
    case kadu_daten::Datentraegerfall::Keiner: break;
  }
  return Fehlerfall::Allgemein;
}
// Ob die Fehlerseiten-Schicht den Fall als Stoerung des Datentraegers behandelt.
constexpr bool datentraeger_stoerung(Fehlerfall fall) { return fall != Fehlerfall::Allgemein; }
// Ob ein Fehler den Datentraeger betrifft: solche zeigt keine Seite in ihrer Meldung
// ("Fehler beim ...: "), sie gehen an die Seite ihres Falls.
template <class F>
bool betrifft_datentraeger(const F& fehler) {
  return datentraeger_stoerung(fehlerfall_von(fehler));
}

// 500, "Interner Fehler", der Text als Fehlerbericht.
Antwort interner_fehler(std::string fehlertext, Fehlerfall fall = Fehlerfall::Allgemein);
// Die Antwort, wie sie ist, mit einem Bericht fuer error.log; ein Fall des Datentraegers
// schreibt ihn nur einmal je Stoerung (siehe fehlerseite.hpp).
Antwort mit_fehlerbericht(Antwort antwort, std::string fehlertext, Fehlerfall fall = Fehlerfall::Allgemein);

// 302 mit Location; ein Ziel, das kein gueltiger Kopfwert ist, gibt keine Location.
Antwort weiterleiten(std::string_view ziel);

// Status und "content-type: application/json"; der Text mit sortierten Schluesseln,
// zwei Leerzeichen je Ebene, nur ASCII (alles andere als \uXXXX) und einem Zeilenende.
Antwort json_antwort(unsigned status, const nlohmann::json& wert);
// {"fehler": text, "ok": false} mit dem Status.
Antwort json_fehler(unsigned status, std::string_view text);

// Status 200 mit Content-Type, "Cache-Control: no-cache" und Content-Disposition;
// ein Name mit Nicht-ASCII bekommt eine ASCII-Ersatzform und filename*=UTF-8''.
// Wuerde der Kopfwert Steuerzeichen enthalten, fehlt Content-Disposition.
Antwort download_antwort(std::string bytes, std::string_view inhaltstyp, std::string_view dateiname);

// Die Seite "Seite nicht gefunden" (404): der Rueckfall des Routers fuer jede
// Methode, und fuer Handler, die zu einer Id im Pfad nichts finden (die Bytes in
// kadu-server/notseiten.cpp).
Antwort nicht_gefunden();
Antwort seite_nicht_gefunden();

}  // namespace kadu_server
