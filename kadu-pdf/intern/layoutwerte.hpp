#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "kadu-daten/grundlagen/json_text.hpp"

// Lesen des Urkundenlayouts: fehlende Elemente haben keine Eigenschaften, fehlende
// oder falsch getypte Zahlen ihre Vorgabe; nichts davon ist ein Fehler.
namespace kadu_pdf::intern {

using kadu_daten::JsonWert;

// Millimeter in PDF-Punkte, in einfacher Genauigkeit gerechnet (72 / 25,4).
inline constexpr float MmZuPt = 2.8346457f;
inline double pt(double mm) { return static_cast<double>(static_cast<float>(mm) * MmZuPt); }

// Das Mitglied `typ` des Layouts (welchen Typs auch immer), sonst nullptr.
const JsonWert* typobjekt(const JsonWert* layout, std::string_view typ);
// Das Element `name` eines Typobjekts, nur wenn es ein Objekt ist, sonst nullptr.
const JsonWert* element(const JsonWert* typobjekt, std::string_view name);

bool hat(const JsonWert* element, std::string_view eigenschaft);
bool ist_zahl(const JsonWert* element, std::string_view eigenschaft);
// Jede JSON-Zahl als double, sonst die Vorgabe.
double zahl(const JsonWert* element, std::string_view eigenschaft, double vorgabe = 0);
// Wahr sind true, jede Zahl ausser 0 und ein nicht leerer Text.
bool flag(const JsonWert* element, std::string_view eigenschaft);

enum class Ausrichtung { Links, Mitte, Rechts };
// "rechtsbuendig" vor "zentriert"; ohne beide (und ohne Element) die Vorgabe.
Ausrichtung ausrichtung(const JsonWert* element, Ausrichtung vorgabe);

struct Seitengroesse {
  double breite_mm = 0;
  double hoehe_mm = 0;
};
Seitengroesse seitengroesse(const JsonWert* typobjekt);

}  // namespace kadu_pdf::intern
