#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kadu-daten/grundlagen/fehler.hpp"
#include "kadu-server/anfrage.hpp"
#include "kadu-server/schichten.hpp"

// Sitzungen im Speicher des Servers, erkannt am Cookie "kadu_sitzung", und ihre
// Flash-Meldungen. Ein Eintrag entsteht erst, wenn eine Anfrage etwas hineinschreibt,
// und gilt nur fuer die Adresse, von der er angelegt wurde: ein kopiertes Cookie ist
// von einer anderen Adresse aus keine Sitzung. Der Speicher kennt die Ids nur als
// ihren SHA-256 (kadu_daten::sitzungsschluessel); die Sitzungen anderer Geraete mit
// bestaetigter PIN legt er im Datenordner ab, so ueberstehen sie einen Neustart.
namespace kadu_server::sitzung {

inline constexpr std::string_view CookieName = "kadu_sitzung";
inline constexpr std::size_t MaxSitzungen = 2000;
// Je Client-Adresse; so verdraengt ein Geraet nur seine eigenen Sitzungen. Nicht
// knapper: hinter einem Router mit NAT teilen sich viele Tablets eine Adresse.
inline constexpr std::size_t MaxSitzungenJeClient = 100;
inline constexpr std::chrono::seconds MaxLeerlauf{86400};
inline constexpr std::string_view KeinZufallText =
    "Das Betriebssystem liefert keine Zufallszahlen; Kadu-Tool kann keine sichere Sitzung anlegen. "
    "Bitte den Rechner neu starten.";

// Schluessel in `daten`, die das Programm benutzt.
inline constexpr std::string_view PinBestaetigt = "netzwerk_pin_bestaetigt";
inline constexpr std::string_view ImportKennung = "schueler_import_kennung";
inline constexpr std::string_view UpdateErgebnis = "update_ergebnis";

// (kategorie, text)
using Flash = std::pair<std::string, std::string>;

using Zeitpunkt = std::chrono::steady_clock::time_point;
// Die monotone Uhr des Speichers; Tests setzen eine eigene ein.
using MonotoneUhr = std::function<Zeitpunkt()>;
// Die Systemuhr fuer die abgelegten Sitzungen, die einen Neustart ueberdauern.
using Wanduhr = std::function<std::chrono::system_clock::time_point()>;

// Wie oft das Beschreiben einer abgelegten Sitzung die Ablage hoechstens neu schreibt:
// ihr Alter stimmt nach einem Neustart so auf eine Minute.
inline constexpr std::chrono::seconds AblageTakt{60};
// Eine abgelegte Zeit, die weiter als das vor der Systemuhr liegt, gilt beim Start als
// abgelaufen: die Uhr ging zurueck (leere Uhrbatterie, keine Netzzeit), und wie alt die
// Sitzung wirklich ist, weiss niemand. Darunter zaehlt sie als eben beschrieben.
inline constexpr std::chrono::seconds AblageZukunftHoechstens{300};

struct SitzungsDaten {
  std::vector<Flash> flash;
  std::map<std::string, std::string, std::less<>> daten;
  Zeitpunkt zuletzt;
  std::string client;  // die Adresse, von der die Sitzung angelegt wurde
  Zeitpunkt abgelegt{};  // `zuletzt`, wie die Ablage es zuletzt schrieb
};

// Wo der Speicher die bestaetigten Sitzungen anderer Geraete ablegt.
struct Sitzungsablage {
  std::filesystem::path datenordner;
  Wanduhr wanduhr = {};  // ohne: die Systemuhr
  // Eine Zeile fuers Protokoll, wenn der Start die Ablage nicht liest; ohne: die Fehlerausgabe.
  std::function<void(const std::string&)> melden = {};
  // Der Zugangsstand, den der Start schon bestimmt hat; ohne: aus den Dateien des Datenordners.
  std::optional<std::string> zugangsstand = {};
};

// Wessen Sitzung ein Schreibzugriff anlegt: die Id und die Adresse des Clients.
struct Sitzungskennung {
  std::string_view id;
  std::string_view client;
};

// Alle Sitzungen hinter einer Sperre; jede Operation haelt sie nur fuer sich.
class Sitzungsspeicher {
 public:
  // Ohne Ablage lebt alles nur im Speicher. Mit Ablage liest der Bau die abgelegten
  // Sitzungen (nur die Bestaetigung der PIN, die Adresse und das Alter; was laenger als
  // MaxLeerlauf nicht beschrieben wurde, was weiter als AblageZukunftHoechstens vor der
  // Uhr liegt und was unter einem anderen Zugangsstand bestaetigt wurde, nicht), und
  // jede Aenderung an ihnen schreibt die Datei neu, bevor die Operation zurueckkehrt.
  explicit Sitzungsspeicher(MonotoneUhr uhr = {}, std::optional<Sitzungsablage> ablage = std::nullopt);
  Sitzungsspeicher(const Sitzungsspeicher&) = delete;
  Sitzungsspeicher& operator=(const Sitzungsspeicher&) = delete;

  bool vorhanden(std::string_view id) const;
  // Ob die Sitzung besteht und von dieser Adresse angelegt wurde.
  bool vorhanden(std::string_view id, std::string_view client) const;
  std::size_t anzahl() const;

  // Beendet die Sitzungen aller anderen Geraete, auch in der Ablage; die des
  // Hauptrechners bleiben. Fuer eine neue oder entfernte PIN, die Netzwerksperre und
  // einen neuen Stand des Schalters: ab jetzt wird unter `neuer_stand` bestaetigt (dem
  // Zugangsstand, der jetzt gilt, auch wenn seine Datei nicht geschrieben werden konnte).
  // Der Fehler ist der der Ablage; im Speicher sind die Sitzungen dann trotzdem fort, und
  // eine Ablage unter dem alten Stand laesst beim Start niemanden herein.
  kadu_daten::Ergebnis<void> geraete_abmelden(std::string neuer_stand);

  // Schreibt die Ablage, wenn ihr letztes Schreiben scheiterte, sonst nichts: fuer den
  // Nachtrag, der es wiederholt, bis die Platte sie nimmt.
  kadu_daten::Ergebnis<void> ablage_nachholen() { return ablegen(); }

  // Der Zugangsstand (kadu_daten::zugangsstand), unter dem jetzt bestaetigt wird: zuerst
  // der der Dateien (ohne Ablage leer), nach einer Abmeldung deren neuer. Die PIN-Seite
  // liest ihn, bevor sie die PIN prueft, und legt ihn als Wert von PinBestaetigt ab.
  std::string zugangsstand() const;
  // Ob die Sitzung die PIN unter dem Zugangsstand bestaetigt hat, der jetzt gilt.
  bool pin_bestaetigt(std::string_view id) const;

  // Schreibzugriffe: erst veraltete Eintraege entfernen; fuer einen neuen Eintrag den
  // am laengsten nicht beschriebenen derselben Adresse, wenn sie schon
  // MaxSitzungenJeClient hat, sonst bei vollem Speicher den aeltesten ueberhaupt; dabei
  // jeweils einen ungeschuetzten vor einem geschuetzten (PIN bestaetigt oder vom
  // Hauptrechner); dann den Eintrag anlegen und `zuletzt` setzen.
  void flash(Sitzungskennung kennung, std::string_view kategorie, std::string text);
  void setzen(Sitzungskennung kennung, std::string_view schluessel, std::string wert);
  // Der Eintrag lebt unter der neuen Id weiter, unter der alten gibt es keinen mehr.
  void umbenennen(std::string_view alte_id, const std::string& neue_id);

  // Lesezugriffe: kein Aufraeumen, kein Anlegen, `zuletzt` bleibt.
  std::optional<std::string> wert(std::string_view id, std::string_view schluessel) const;
  void entfernen(std::string_view id, std::string_view schluessel);
  // Nimmt die ganze Flash-Liste heraus (eine leere bleibt); leer ohne Eintrag.
  std::vector<Flash> flash_nehmen(std::string_view id);

 private:
  // Unter sperre_ zu rufen; nichts, wenn sich die Id nicht abbilden laesst.
  SitzungsDaten* beschreiben(Sitzungskennung kennung);
  // Merkt unter sperre_, dass die Ablage nicht mehr stimmt.
  void ablage_veraltet() { ablage_faellig_ = ablage_.has_value(); }
  // Ohne sperre_ zu rufen: schreibt die Ablage, wenn sie nicht mehr stimmt; der Fehler
  // ist der des Schreibens (dann bleibt sie faellig fuer die naechste Aenderung).
  kadu_daten::Ergebnis<void> ablegen();

  MonotoneUhr uhr_;
  std::optional<Sitzungsablage> ablage_;
  mutable std::mutex sperre_;
  // Nach dem Schluessel der Id, nie nach der Id selbst.
  std::unordered_map<std::string, SitzungsDaten> eintraege_;
  std::string zugangsstand_;
  bool ablage_faellig_ = false;
  // Haelt das Schreiben der Datei in der Reihenfolge der Staende, ohne sperre_ ueber
  // die Ein- und Ausgabe zu halten.
  std::mutex ablage_sperre_;
};

bool sitzung_vorhanden(const Sitzungsspeicher& speicher, std::string_view id);

// Der Griff einer Anfrage auf ihre Sitzung: Id und Speicher. Eine Sitzung heisst
// noch nicht, dass es einen Eintrag gibt.
class Sitzung {
 public:
  Sitzung(std::string id, std::shared_ptr<Sitzungsspeicher> speicher, std::string client)
      : id_(std::move(id)), speicher_(std::move(speicher)), client_(std::move(client)) {}

  const std::string& id() const { return id_; }
  const std::shared_ptr<Sitzungsspeicher>& speicher() const { return speicher_; }
  const std::string& client() const { return client_; }

  void flash(std::string_view kategorie, std::string text) const {
    speicher_->flash({id_, client_}, kategorie, std::move(text));
  }
  void flash(std::string_view kategorie, std::string_view text) const { flash(kategorie, std::string(text)); }
  void flash(std::string_view kategorie, const char* text) const { flash(kategorie, std::string(text)); }
  void setzen(std::string_view schluessel, std::string wert) const {
    speicher_->setzen({id_, client_}, schluessel, std::move(wert));
  }
  std::optional<std::string> wert(std::string_view schluessel) const { return speicher_->wert(id_, schluessel); }
  bool pin_bestaetigt() const { return speicher_->pin_bestaetigt(id_); }
  void entfernen(std::string_view schluessel) const { speicher_->entfernen(id_, schluessel); }
  std::vector<Flash> flash_nehmen() const { return speicher_->flash_nehmen(id_); }

  // Dieselbe Sitzung unter einer frischen Id; die alte Id gilt nicht mehr. Fuer den
  // Moment, in dem eine Sitzung mehr darf (die PIN): eine Id, die jemand vorher
  // kannte oder untergeschoben hat, bekommt die Bestaetigung so nicht mit.
  std::expected<Sitzung, std::error_code> erneuert() const;

 private:
  std::string id_;
  std::shared_ptr<Sitzungsspeicher> speicher_;
  std::string client_;
};

// Anhang einer Antwort: die Sitzung lebt unter dieser Id weiter (Sitzung::erneuert);
// die Sitzungsschicht schickt das Cookie dafuer.
struct NeueSitzung {
  std::string id;
};

// Die Id aus dem ersten passenden Stueck aller Cookie-Kopfzeilen, ungeprueft.
std::optional<std::string> cookie_kandidat(const Anfrage& anfrage);
// Genau 64 Hex-Ziffern (auch Grossbuchstaben).
bool ist_sitzungs_id(std::string_view id);

// Zufallsbytes des Betriebssystems; Tests setzen eine versagende Quelle ein.
using Zufallsquelle = std::function<std::expected<std::vector<std::uint8_t>, std::error_code>(std::size_t)>;
// 32 Zufallsbytes als 64 Hex-Ziffern in Kleinbuchstaben.
std::expected<std::string, std::error_code> neue_sitzungs_id(const Zufallsquelle& zufall);

// Schicht 3: ihr Tor gibt jeder Anfrage am Kopf ihre Sitzung (die Tore danach lesen
// sie schon), ihre Huelle setzt das Cookie, wenn eine neue Sitzung etwas gespeichert
// hat oder die Antwort eine NeueSitzung traegt.
Schicht sitzung_zuordnen(std::shared_ptr<Sitzungsspeicher> speicher, Zufallsquelle zufall = {});

}  // namespace kadu_server::sitzung
