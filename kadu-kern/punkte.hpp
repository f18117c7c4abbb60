#pragma once

#include "kadu-kern/modell.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Punkte im Wertungssystem "wettkampf": eine feste Formel je Disziplin, deren
// Konstanten zwei eingebaute Tabellen halten (Laeufe; Spruenge und Wuerfe).
namespace kadu_kern {

// Die Sicht auf eine Disziplin, die die Formeln brauchen; sie leiht ihre Texte
// und lebt nur fuer den Aufruf.
struct Wertungsdisziplin {
  std::optional<std::string_view> kennwert;  // "50m", "800m", "80g", "7,26kg"; bei Spruengen keiner
  std::string_view name;                     // "Sprint", "Weitsprung", "Kugelstoß", ...
  Kategorie kategorie{};
  bool maennlich = false;  // die Disziplin der Jungen ("m"), sonst der Maedchen ("w")
};

struct Laufzeile {
  std::string_view name;
  std::string_view distanz;  // verglichen mit dem Kennwert
  bool maennlich;
  double strecke;   // Meter
  double zuschlag;  // Sekunden auf eine handgestoppte Zeit
  double a;
  double c;
};

struct Sprungwurfzeile {
  std::string_view name;
  std::optional<std::string_view> gewicht;  // verglichen mit dem Kennwert
  bool maennlich;
  double a;
  double c;
};

struct Formelkonstanten {
  double a;
  double c;
};

std::span<const Laufzeile> lauftabelle();
std::span<const Sprungwurfzeile> sprungwurftabelle();

// Punkte einer Leistung (Sekunden bei Laeufen, Meter sonst); nichts, wenn keine
// Formel zur Disziplin passt. Eine Leistung von 0 oder weniger gibt 0 Punkte.
std::optional<std::int64_t> wettkampf_punkte(const Wertungsdisziplin& disziplin, bool elektronisch,
                                             double leistung);

// Das Wurfgeraet zu einem Gewicht: "80g" Schlagballwurf, "200g" Ballwurf, "1kg"
// Schleuderball, "3kg" bis "7,26kg" Kugelstoß; sonst nichts. Genauer Vergleich.
std::optional<std::string_view> geraet_aus_gewicht(std::optional<std::string_view> gewicht);

// Die Konstanten einer Zeile der Sprung- und Wurftabelle; ohne Gewicht nur die
// Zeilen ohne Gewicht (Weitsprung, Hochsprung).
std::optional<Formelkonstanten> punktetabelle_zeile(std::string_view name,
                                                    std::optional<std::string_view> gewicht,
                                                    bool maennlich);

// Umkehrung von wettkampf_punkte bei Handzeitnahme: eine Leistung mit hoechstens
// `nachkommastellen` Stellen, die genau `punkte` ergibt, oder ein Fehlertext.
std::expected<double, std::string> leistung_fuer_punkte(const Wertungsdisziplin& disziplin,
                                                        std::int64_t punkte,
                                                        std::uint32_t nachkommastellen);

}  // namespace kadu_kern
