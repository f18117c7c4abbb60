#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// Die eine Update-Pruefung des Programms. Der Abruf kann bis zu seiner Frist haengen
// (ein Uplink, der Pakete verwirft); liefe er auf den Threads der Anfragen, legten
// Telefone, die immer wieder pruefen, die Stationen still. Darum laeuft hoechstens eine
// Pruefung zugleich, auf einem eigenen Thread, und ihr Ergebnis gilt fuer alle, die
// waehrenddessen und eine Minute danach fragen.
namespace kadu_server {

struct UpdateErgebnis {
  std::string status;  // "aktuell", "neuer", "unbekannt", "fehler"; "laeuft", solange geprueft wird
  std::string installiert;
  std::optional<std::string> verfuegbar;
  std::string meldung;
  bool operator==(const UpdateErgebnis&) const = default;
};

// So lange nach ihrem Ende gilt eine Pruefung fuer jeden, der fragt.
inline constexpr std::chrono::seconds UpdateErgebnisGiltFuer{60};

// Die Pruefung laeuft noch; wer nicht wartet, bekommt das.
struct UpdateLaeuft {
  bool operator==(const UpdateLaeuft&) const = default;
};
// Die Pruefung endete ohne Ergebnis (eine Ausnahme); die Beschreibung der Ausnahme.
struct UpdateAbgebrochen {
  std::string beschreibung;
  bool operator==(const UpdateAbgebrochen&) const = default;
};
using Updatestand = std::variant<UpdateErgebnis, UpdateLaeuft, UpdateAbgebrochen>;

class Updatepruefung {
 public:
  // Die monotone Uhr der Minute; Tests setzen eine eigene ein.
  using Uhr = std::function<std::chrono::steady_clock::time_point()>;
  // Die Pruefung selbst; blockiert, hoechstens bis zur Frist des Abrufs.
  using Pruefen = std::function<UpdateErgebnis()>;
  enum class Warten {
    nein,               // eine laufende Pruefung gibt UpdateLaeuft
    auf_das_ergebnis,   // bis die laufende Pruefung endet
  };

  explicit Updatepruefung(Uhr uhr = {});
  Updatepruefung(const Updatepruefung&) = delete;
  Updatepruefung& operator=(const Updatepruefung&) = delete;
  // Wartet auf eine laufende Pruefung.
  ~Updatepruefung();

  // Ein Ergebnis, das vor weniger als UpdateErgebnisGiltFuer endete, kommt sofort zurueck.
  // Sonst beginnt, wenn keine laeuft, eine Pruefung mit `pruefen` auf dem eigenen Thread;
  // dann gibt `warten` an, ob der Aufruf auf ihren Ausgang wartet. Ein Abbruch gilt nur
  // fuer die, die auf ihn warteten: wer danach fragt, loest eine neue Pruefung aus.
  Updatestand anfragen(const Pruefen& pruefen, Warten warten);

 private:
  struct Innen;
  std::unique_ptr<Innen> innen_;
};

}  // namespace kadu_server
