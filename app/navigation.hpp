#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Welche Navigationen des Hauptfensters zu Aktionen auf dem Desktop werden.
namespace app {

// Die Teile einer absoluten URL, soweit der Navigationshaken sie braucht.
struct Url {
  std::string schema;
  std::optional<std::string> host;  // mit Port, wie geschrieben
  std::string pfad;                 // bei http und https mindestens "/"
  std::optional<std::string> suche;  // ohne "?"
};

// Nichts, wenn der Text keine absolute URL mit Schema ist.
std::optional<Url> zerlege_url(std::string_view text);

enum class Navigationsaktion { Laden, Pdf, Datei, Vorschau, Drucken };

// Die Zeile der Routingtabelle fuer einen Pfad; nur der Pfad zaehlt, Byte fuer Byte.
Navigationsaktion aktion_fuer_pfad(std::string_view pfad);

// Was eine PDF- oder Download-Aktion vom lokalen Server holt: Pfad und, wenn es einen gibt, "?" und Suchteil.
std::string navigationsziel(const Url& url);

// Das eine Ziel, das die naechste passende Navigation zur Webansicht durchlaesst.
class Durchlassziel {
 public:
  void setze(std::string ziel);
  // Leert den Platz und gibt true, wenn er genau dieses Ziel hielt.
  bool nimm(std::string_view ziel);

 private:
  std::mutex sperre_;
  std::optional<std::string> ziel_;
};
Durchlassziel& durchlass_ziel();

struct Navigationsentscheid {
  Navigationsaktion aktion = Navigationsaktion::Laden;  // Laden: die Webansicht laedt die URL
  std::string ziel;                                     // fuer Pdf und Datei
};

// Der Entscheid des Navigationshakens fuer eine URL, die das Hauptfenster laden will.
Navigationsentscheid entscheide_navigation(std::string_view url, Durchlassziel& durchlass);

}  // namespace app
