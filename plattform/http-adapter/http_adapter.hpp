#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

// HTTP/1.0 und HTTP/1.1 ueber Boost.Beast, nach aussen nur mit eigenen, schlichten
// Typen. Die Schicht kennt keine Anwendung: sie liest Anfragen, laesst sie von
// der Anwendung auf einem Pool fuer blockierende Arbeit beantworten und schreibt
// die Antworten. Gegen feindliche Geraete: Verbindungsgrenze je Gegenstelle,
// Fristen fuer Kopf und Koerper, Urteil ueber den Kopf vor dem Koerper, Plaetze fuer
// grosse und fuer kleine Koerper je Gegenstelle geteilt (adresszaehler.hpp), gezaehlte
// Bytes der Antworten, die auf langsame Leser warten (`Sendestau`), eigene Threads fuer
// diesen Rechner. Eine Anfrage,
// deren Rahmung nicht eindeutig ist, bekommt 400 und die Verbindung endet (RFC 9112,
// 3.2 und 6.1): HTTP/1.1 ohne Host, mehr als ein Host, Transfer-Encoding ausser genau
// "chunked" oder Transfer-Encoding unter HTTP/1.0.
namespace http_adapter {

// Ein Kopffeld, wie es gesendet wurde (Name in seiner Schreibweise).
struct Kopfzeile {
  std::string name;
  std::string wert;
};

// Vergleicht Kopffeldnamen ohne Ruecksicht auf ASCII-Gross- und Kleinschreibung.
bool gleicher_name(std::string_view a, std::string_view b);

// Die Gegenstelle der Verbindung (der Server lauscht nur auf IPv4).
struct Gegenstelle {
  std::string ip;  // Punktschreibweise
  std::uint16_t port = 0;
};

struct Anfrage {
  std::string methode;  // wie gesendet, auch unbekannte Methoden
  std::string ziel;     // das rohe Ziel der Anfragezeile, mit Suchteil
  int version = 11;     // 10 oder 11
  std::vector<Kopfzeile> kopfzeilen;  // in der Reihenfolge der Anfrage
  std::optional<Gegenstelle> gegenstelle;
  // Der Kopf kuendigt einen Koerper an (Content-Length ueber 0 oder chunked); schon beim
  // Urteil gesetzt, wenn noch kein Byte davon gelesen ist.
  bool koerper_folgt = false;
  // Der Koerper wird erst nach dem Urteil ueber den Kopf gelesen, hoechstens bis
  // zur Grenze der Zulassung; was darueber hinausgeht, bleibt ungelesen und setzt das Flag.
  std::string koerper;
  bool koerper_zu_gross = false;

  // Das erste Kopffeld dieses Namens, oder nullptr.
  const std::string* kopf(std::string_view name) const;
};

// Der Koerper einer Antwort: eigener Text oder eine Sicht auf Bytes, die so lange
// leben wie das Programm (eingebettete Dateien werden so ohne Kopie ausgeliefert).
class Inhalt {
 public:
  Inhalt() = default;
  Inhalt(std::string text) : eigen_(std::move(text)) {}  // NOLINT: bewusst implizit
  static Inhalt dauerhaft(std::string_view bytes) {
    Inhalt i;
    i.dauerhaft_ = bytes;
    i.ist_dauerhaft_ = true;
    return i;
  }
  std::string_view daten() const { return ist_dauerhaft_ ? dauerhaft_ : std::string_view(eigen_); }
  std::size_t groesse() const { return daten().size(); }
  // Was der Text im Speicher haelt (dauerhafte Bytes kosten nichts).
  std::size_t eigene_bytes() const { return ist_dauerhaft_ ? 0 : eigen_.size(); }

 private:
  std::string eigen_;
  std::string_view dauerhaft_;
  bool ist_dauerhaft_ = false;
};

struct Antwort {
  unsigned status = 200;
  // Content-Length, Connection und Transfer-Encoding setzt der Server selbst;
  // gleichnamige Felder hier werden uebergangen.
  std::vector<Kopfzeile> kopfzeilen;
  Inhalt koerper;
};

// Eine Anfrage, die das Urteil ueber ihren Kopf durchlaesst: ihr Koerper wird bis zu
// `koerpergrenze` Bytes gelesen, dann beantwortet `beantworten` sie. Was darueber
// hinausgeht, bleibt ungelesen und setzt `koerper_zu_gross`.
struct Zulassung {
  std::uint64_t koerpergrenze = 0;
  // Bekommt dieselbe Anfrage wie das Urteil (dasselbe Objekt), nun mit ihrem Koerper.
  std::move_only_function<Antwort(const Anfrage&)> beantworten;
  // Die Antwort, wenn in der Wartezeit kein Platz fuer den Koerper frei wurde (503);
  // der Koerper bleibt ungelesen. Fehlt sie, antwortet der Server selbst schlicht.
  std::move_only_function<Antwort(const Anfrage&)> ueberlastet = {};
  // Die Antwort (408), wenn der Koerper nicht in seiner Frist ganz ankam; danach endet
  // die Verbindung. Fehlt sie, antwortet der Server selbst schlicht.
  std::move_only_function<Antwort(const Anfrage&)> zu_langsam = {};
  // Bis zu so vielen Bytes ist der Koerper dieser Anfrage klein (`Einstellungen::
  // koerper_klein_bis` gilt, wenn nichts gesetzt ist): fuer Formulare, die mit der Groesse
  // der Veranstaltung wachsen. Ein kleiner Koerper ueber `koerper_klein_bis` haelt seinen
  // Platz bis zur Antwort, so halten kleine Koerper hoechstens ihre Plaetze mal die
  // groesste dieser Grenzen im Speicher.
  std::optional<std::uint64_t> koerper_klein_bis = {};
};

// Eine Antwort weist die Anfrage ab, ohne dass ein Byte ihres Koerpers gelesen wird.
using Kopfurteil = std::variant<Antwort, Zulassung>;

class Sendestau;  // adresszaehler.hpp

// Was die Anwendung dem Server gibt.
struct Anwendung {
  // Urteilt nach dem Kopf jeder Anfrage, bevor ein Byte ihres Koerpers gelesen und
  // bevor "100 Continue" gesendet wird (die Anfrage hat noch keinen Koerper). Eine
  // Abweisung geht ohne den Koerper hinaus; hatte die Anfrage einen, schliesst der
  // Server danach die Verbindung. Die Anfrage bleibt bis zu ihrer Antwort dasselbe
  // Objekt. Urteil und `beantworten` laufen auf dem Pool fuer blockierende Arbeit und
  // duerfen blockieren; ohne Koerper laufen beide in einem Zug. Bei HEAD laesst der
  // Server den Koerper der Antwort weg.
  std::function<Kopfurteil(const Anfrage&)> kopf_urteilen;
  // Wahr, wenn Urteil und Antwort fuer diese Anfrage nicht blockieren: dann laufen sie
  // gleich auf dem Verbindungsthread, ohne den Weg ueber den Pool und zurueck.
  std::function<bool(const Anfrage&)> ohne_pool;
  // Eine Ausnahme ist aus dem Urteil oder aus `beantworten` entkommen. Die Anwendung
  // schreibt ihren Bericht und gibt die Antwort (Status 500). Fehlt der Rueckruf oder
  // wirft er selbst, sendet der Server eine schlichte 500-Antwort. Laeuft auf dem
  // Thread, auf dem die Ausnahme entkam.
  std::function<Antwort(const Anfrage&, std::exception_ptr)> ausnahme;
  // Kopfzeilen, die der Server seinen eigenen Antworten mitgibt (400 fuer eine
  // unlesbare Anfrage oder eine mit unklarer Rahmung, 431 fuer einen zu grossen Kopf,
  // die schlichte 500).
  std::vector<Kopfzeile> eigene_kopfzeilen;
  // Zaehlt die Bytes jeder Antwort an ein anderes Geraet, die nicht gleich ganz
  // hinausging, bis sie gesendet ist oder das Senden scheitert; die Anwendung fragt ihn,
  // bevor sie eine Antwort baut. Fehlt er, zaehlt der Server nicht.
  std::shared_ptr<Sendestau> sendestau = {};
};

struct Einstellungen {
  unsigned arbeiter = 2;        // Threads fuer Verbindungen
  unsigned blockierend = 32;    // Threads fuer `bearbeiten` der Anfragen anderer Geraete
  // Eigene Threads fuer `bearbeiten` der Anfragen dieses Rechners (die Adressen in
  // `ohne_verbindungsgrenze`): was andere Geraete schicken, belegt sie nie, und dieser
  // Rechner wartet nie hinter ihrer Arbeit.
  unsigned blockierend_eigene = 8;
  std::string threadname = "http";  // Vorsilbe der Threadnamen (hoechstens 15 Bytes je Name)
  std::size_t kopf_hoechstens = 32 * 1024;
  // Anfragezeile und Kopf muessen so schnell ganz da sein: bei einer neuen
  // Verbindung ab der Annahme, sonst ab dem ersten Byte der Anfrage.
  std::chrono::milliseconds kopf_zeitlimit{10'000};
  // Warten zwischen Anfragen und Stille beim Lesen eines grossen Koerpers und beim
  // Schreiben: nimmt ein Leser so lange kein Stueck der Antwort (256 KiB), endet die
  // Verbindung, und die Antwort ist frei.
  std::chrono::milliseconds leerlauf_zeitlimit{75'000};
  // Der ganze Koerper muss in der Grundzeit plus der Zeit fuer die hoechstens zu
  // lesenden Bytes (Grenze der Route, kleiner bei bekannter Laenge) bei der
  // Mindestrate da sein; langsames Tropfen haelt so keine Verbindung beliebig lange.
  // Wer diese Frist oder die Stille ueberschreitet, bekommt 408 (`Zulassung::zu_langsam`).
  std::chrono::milliseconds koerper_grundzeit{10'000};
  std::uint64_t koerper_mindestrate = 64 * 1024;  // Bytes je Sekunde
  // Offene Verbindungen je Gegenstelle; die naechste wird sofort geschlossen.
  // Die Adressen in `ohne_verbindungsgrenze` (dieser Rechner) zaehlen nie.
  unsigned verbindungen_je_geraet = 64;
  std::vector<std::string> ohne_verbindungsgrenze{"127.0.0.1", "::1"};
  // So viele grosse Koerper anderer Geraete haelt der Server hoechstens zugleich im
  // Speicher (0: keine Grenze); weitere warten der Reihe nach bis `koerper_wartezeit` auf
  // einen Platz, dann bekommen sie `Zulassung::ueberlastet`. Die Adressen in
  // `ohne_verbindungsgrenze` zaehlen nicht und warten nie.
  unsigned koerper_gleichzeitig = 8;
  // So viele der Plaetze haelt eine Adresse hoechstens zugleich (0: keine Grenze); ihre
  // weiteren Koerper warten, auch wenn noch Plaetze frei sind. So sperrt ein Geraet mit
  // vielen langsamen Koerpern die anderen nie aus.
  unsigned koerper_je_geraet = 2;
  std::chrono::milliseconds koerper_wartezeit{5'000};
  // Ein Koerper von hoechstens so vielen Bytes (nach Content-Length oder, ohne sie, nach
  // der Grenze der Route) ist klein: das automatische Speichern, die Formulare der
  // Stationen, die PIN; eine Zulassung kann die Grenze fuer ihre Anfrage heben. Bis zu
  // dieser Grenze kostet er nicht mehr, als jede Verbindung ohnehin fuer ihren Kopf
  // puffert, und gibt seinen Platz frei, sobald er ganz gelesen ist, nicht erst nach der
  // Antwort: wartet seine Anfrage auf etwas anderes (das Speichern), hielte sie sonst
  // andere Geraete auf.
  std::uint64_t koerper_klein_bis = 16 * 1024;
  // Kleine Koerper haben eigene Plaetze, so viele, dass die Stationen einer Schule neben
  // vielen langsamen Geraeten speichern, und einen Anteil je Adresse, den erst sehr viele
  // Adressen zusammen ausschoepfen; sie warten wie die grossen.
  unsigned koerper_klein_gleichzeitig = 256;
  unsigned koerper_klein_je_geraet = 4;
  // Stille beim Lesen eines kleinen Koerpers, danach 408; die Frist des ganzen Koerpers
  // gilt daneben.
  std::chrono::milliseconds koerper_klein_stille{3'000};
  // Nur fuer Tests: laeuft, nachdem ein wartender Koerper erfahren hat, dass er keinen
  // Platz bekam, und bevor er abgewiesen wird.
  std::function<void()> nach_vergeblichem_warten = {};
  // Der Sendepuffer des Kerns je Verbindung eines anderen Geraets (SO_SNDBUF, 0: die Wahl
  // des Kerns, bis zu Megabytes je Verbindung). Was darueber hinaus auf den Leser wartet,
  // bleibt beim Server und zaehlt im Sendestau; 64 KiB tragen im Schulnetz mehrere MB/s.
  std::uint32_t sendepuffer = 64 * 1024;
  // Nach einem Koerper ab dieser Groesse und nach einer Antwort ab dieser Groesse, die
  // warten musste, gibt der Server freien Speicher des Heaps an das System zurueck,
  // statt ihn fuer den naechsten zu behalten.
  std::uint64_t speicher_zurueck_ab = 256 * 1024;
};

// Hebt die weiche Grenze offener Dateien auf die harte an, damit viele
// Verbindungen den Server nicht von Deskriptoren abschneiden. Gibt die neue
// weiche Grenze zurueck oder den Fehler des Betriebssystems.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> dateigrenze_anheben();

// Die Autoritaet ("host:port") eines Anfrageziels in absoluter Form
// ("http://host:port/pfad"); nichts fuer ein Ziel, das mit "/" beginnt. Nach
// HTTP/1.1 gilt sie anstelle des Host-Kopfes.
std::optional<std::string_view> ziel_autoritaet(std::string_view ziel);

// Der lauschende Socket: IPv4 auf 0.0.0.0, SO_REUSEADDR (nie SO_REUSEPORT),
// nicht blockierend und close-on-exec.
class Lauscher {
 public:
  // Der Fehler des Betriebssystems kommt unveraendert zurueck (etwa "address in use").
  static std::expected<Lauscher, std::error_code> binden(std::uint16_t port);
  Lauscher(Lauscher&& anderer) noexcept;
  Lauscher& operator=(Lauscher&& anderer) noexcept;
  Lauscher(const Lauscher&) = delete;
  Lauscher& operator=(const Lauscher&) = delete;
  ~Lauscher();

  std::uint16_t port() const { return port_; }
  int abgeben();  // uebergibt den Deskriptor

 private:
  Lauscher(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Bedient den Lauscher, bis `anhalten` gerufen oder das Objekt zerstoert wird.
// Die Annahmeschleife endet nie von selbst: abgewiesene, zurueckgesetzte und
// abgebrochene Verbindungen werden uebergangen, andere Fehler nach einer Sekunde
// erneut versucht.
class Server {
 public:
  Server(Lauscher lauscher, Anwendung anwendung, Einstellungen einstellungen = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  std::uint16_t port() const;
  // Blockiert, bis der Server angehalten wird.
  void warten();
  void anhalten();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http_adapter
